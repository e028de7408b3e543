#!/usr/bin/python3
"""Loads the report pages of a running monitor in headless Chromium, as a person would, and
prints what it saw, one "key<TAB>value" line per finding (and as JSON into the screenshot
folder): per page its address, title, console errors and broken images,
and the results of the logon, auto-refresh and test-alert steps, and of one command run in
the virtual command session when a user is given. Screenshots go to --shots.

It speaks the browser's DevTools protocol over a WebSocket written here with the standard
library only. Everything is bounded in time; the browser is ended however the run ends.

Usage: browser_pages.py --port PORT [--password PASSWORD] --shots DIR [--chromium PATH]
                        [--rexec-user USER --rexec-password PASSWORD]
"""
import argparse
import base64
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request

STEP_SECONDS = 20


class WebSocket:
    """A client WebSocket (RFC 6455) for one DevTools target: text frames only."""

    def __init__(self, url, timeout):
        assert url.startswith("ws://")
        hostport, _, path = url[5:].partition("/")
        host, _, port = hostport.partition(":")
        self.sock = socket.create_connection((host, int(port)), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        request = ("GET /%s HTTP/1.1\r\nHost: %s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (path, hostport, key))
        self.sock.sendall(request.encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise IOError("the browser closed the WebSocket handshake")
            head += chunk
            if len(head) > 65536:
                raise IOError("handshake answer too long")
        status, _, rest = head.partition(b"\r\n\r\n")
        if b" 101 " not in status.split(b"\r\n")[0]:
            raise IOError("handshake refused: " + status.decode(errors="replace"))
        self.buffer = rest

    def send(self, text):
        data = text.encode()
        header = bytes([0x81])
        if len(data) < 126:
            header += bytes([0x80 | len(data)])
        elif len(data) < 65536:
            header += bytes([0x80 | 126]) + struct.pack(">H", len(data))
        else:
            header += bytes([0x80 | 127]) + struct.pack(">Q", len(data))
        mask = os.urandom(4)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(data))
        self.sock.sendall(header + mask + masked)

    def _read(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                raise IOError("the browser closed the WebSocket")
            self.buffer += chunk
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def receive(self):
        message = b""
        while True:
            b0, b1 = self._read(2)
            length = b1 & 0x7F
            if length == 126:
                length = struct.unpack(">H", self._read(2))[0]
            elif length == 127:
                length = struct.unpack(">Q", self._read(8))[0]
            if b1 & 0x80:
                mask = self._read(4)
                payload = bytes(b ^ mask[i % 4] for i, b in enumerate(self._read(length)))
            else:
                payload = self._read(length)
            opcode = b0 & 0x0F
            if opcode == 8:
                raise IOError("the browser closed the WebSocket")
            if opcode in (9, 10):
                continue  # ping and pong carry nothing for us
            message += payload
            if b0 & 0x80:
                return message.decode()


class Browser:
    def __init__(self, chromium, profile):
        self.process = subprocess.Popen(
            [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--user-data-dir=" + profile, "--remote-debugging-port=0", "--remote-debugging-address=127.0.0.1",
             "--hide-scrollbars", "--window-size=1100,900", "about:blank"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        port_file = os.path.join(profile, "DevToolsActivePort")
        deadline = time.time() + STEP_SECONDS
        while not (os.path.exists(port_file) and open(port_file).read().count("\n") >= 1):
            if time.time() > deadline or self.process.poll() is not None:
                raise IOError("chromium did not open its DevTools port")
            time.sleep(0.05)
        port = int(open(port_file).read().split("\n")[0])
        targets = []
        while not targets:
            with urllib.request.urlopen("http://127.0.0.1:%d/json/list" % port, timeout=STEP_SECONDS) as r:
                targets = [t for t in json.load(r) if t.get("type") == "page"]
            if not targets:
                if time.time() > deadline:
                    raise IOError("chromium shows no page")
                time.sleep(0.05)
        self.ws = WebSocket(targets[0]["webSocketDebuggerUrl"], STEP_SECONDS)
        self.next_id = 0
        self.events = []
        self.console_errors = []
        for domain in ("Page.enable", "Runtime.enable", "Log.enable", "Network.enable"):
            self.call(domain)

    def close(self):
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.process.wait(timeout=STEP_SECONDS)

    def _note(self, message):
        method = message.get("method")
        params = message.get("params", {})
        if method == "Runtime.consoleAPICalled" and params.get("type") in ("error", "assert"):
            self.console_errors.append(" ".join(str(a.get("value", a.get("description", ""))) for a in params["args"]))
        elif method == "Runtime.exceptionThrown":
            details = params.get("exceptionDetails", {})
            self.console_errors.append(details.get("exception", {}).get("description", details.get("text", "")))
        elif method == "Log.entryAdded" and params.get("entry", {}).get("level") == "error":
            entry = params["entry"]
            self.console_errors.append(entry.get("text", "") + " " + entry.get("url", ""))
        self.events.append(message)

    def call(self, method, **params):
        self.next_id += 1
        ident = self.next_id
        self.ws.send(json.dumps({"id": ident, "method": method, "params": params}))
        deadline = time.time() + STEP_SECONDS
        while time.time() < deadline:
            message = json.loads(self.ws.receive())
            if message.get("id") == ident:
                if "error" in message:
                    raise IOError("%s: %s" % (method, message["error"]))
                return message.get("result", {})
            self._note(message)
        raise IOError(method + " had no answer")

    def wait_load(self, seconds=STEP_SECONDS):
        """Waits for the next page load; False when none came in time."""
        deadline = time.time() + seconds
        for i, message in enumerate(self.events):
            if message.get("method") == "Page.loadEventFired":
                del self.events[: i + 1]
                return True
        self.events.clear()
        self.ws.sock.settimeout(0.5)
        try:
            while time.time() < deadline:
                try:
                    message = json.loads(self.ws.receive())
                except socket.timeout:
                    continue
                self._note(message)
                if message.get("method") == "Page.loadEventFired":
                    self.events.clear()
                    return True
        finally:
            self.ws.sock.settimeout(STEP_SECONDS)
        return False

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in result:
            raise IOError("script failed: " + json.dumps(result["exceptionDetails"]))
        return result.get("result", {}).get("value")

    def open(self, url):
        self.events.clear()
        self.call("Page.navigate", url=url)
        return self.wait_load()

    def settle(self):
        """Waits until every image of the page has loaded or failed."""
        self.evaluate("Promise.all(Array.from(document.images).map(i => i.complete ? 0 : "
                      "new Promise(r => { i.onload = r; i.onerror = r; })))")

    def screenshot(self, path, width=1100):
        self.call("Emulation.setDeviceMetricsOverride", width=width, height=900, deviceScaleFactor=1,
                  mobile=width < 600)
        self.settle()
        metrics = self.call("Page.getLayoutMetrics")
        size = metrics.get("cssContentSize", metrics.get("contentSize"))
        shot = self.call("Page.captureScreenshot", format="png", captureBeyondViewport=True,
                         clip={"x": 0, "y": 0, "width": width, "height": min(size["height"], 4000), "scale": 1})
        with open(path, "wb") as f:
            f.write(base64.b64decode(shot["data"]))
        self.call("Emulation.clearDeviceMetricsOverride")

    def page_report(self, name, shots):
        self.settle()
        report = {
            "url": self.evaluate("location.href"),
            "title": self.evaluate("document.title"),
            "text": self.evaluate("document.body ? document.body.innerText : ''"),
            "images": self.evaluate("document.images.length"),
            "brokenImages": self.evaluate(
                "Array.from(document.images).filter(i => !i.complete || i.naturalWidth === 0).map(i => i.src)"),
            "consoleErrors": list(self.console_errors),
        }
        self.console_errors.clear()
        self.screenshot(os.path.join(shots, name + ".png"))
        return report


def run(args):
    base = "http://127.0.0.1:%d" % args.port
    profile = tempfile.mkdtemp(prefix="vlzt-chromium-")
    browser = None
    results = {"pages": {}}
    try:
        browser = Browser(args.chromium, profile)
        # Logon: the status page asked for first leads to the logon form, which posts back to it.
        browser.open(base + "/LogStatus.htm")
        form = "(() => { const f = document.forms['LogonForm']; return f ? f.getAttribute('action') : null })()"
        results["logonForm"] = browser.evaluate(form)
        if results["logonForm"] is None:
            # No logon configured: the logon page is still shown, for its screenshot.
            browser.open(base + "/ZTLogon.sgp?/LogStatus.htm")
        results["pages"]["logon"] = browser.page_report("logon", args.shots)
        if results["logonForm"] is not None:
            browser.evaluate("document.forms['LogonForm'].elements['hPassword'].value = %s" % json.dumps(args.password))
            browser.evaluate("document.forms['LogonForm'].elements['btnLogon'].click()")
            results["logonLoaded"] = browser.wait_load()
            results["afterLogon"] = {"url": browser.evaluate("location.href"),
                                     "title": browser.evaluate("document.title")}

        for name, path in (("home", "/ZTHome.htm"), ("status", "/LogStatus.htm"), ("recent-errors", "/LogErrors.sgp"),
                           ("config-check", "/ZTConfigCheck.htm")):
            browser.open(base + path)
            results["pages"][name] = browser.page_report(name, args.shots)
            if name == "status":
                browser.screenshot(os.path.join(args.shots, "status-phone.png"), width=390)

        # Auto refresh: ticking the box submits the form once the refresh time has passed.
        browser.open(base + "/LogStatus.htm")
        browser.evaluate("document.forms['RefreshForm'].elements['AutoRefresh'].click()")
        results["refreshLoaded"] = browser.wait_load(STEP_SECONDS)
        results["afterRefresh"] = {
            "url": browser.evaluate("location.href"),
            "checked": browser.evaluate("document.forms['RefreshForm'].elements['AutoRefresh'].checked"),
        }
        browser.evaluate("document.forms['RefreshForm'].elements['AutoRefresh'].click()")  # stop it again

        # The test alert: level 5 chosen in the select box, then the button.
        browser.open(base + "/ZTConfigCheck.htm")
        browser.evaluate("document.forms['VerifyConfig'].elements['hAlertLevel'].value = '16'")
        browser.evaluate("document.forms['VerifyConfig'].elements['hTriggerAlert'].click()")
        results["alertLoaded"] = browser.wait_load()
        results["afterAlert"] = browser.page_report("config-check-alert", args.shots)

        # The virtual command session: a logon of a local user and one command from the form.
        if args.rexec_user:
            browser.open(base + "/ZTRExec.htm")
            fill = ("(() => { const f = document.forms['RExecForm'];"
                    " f.elements['hUserID'].value = %s; f.elements['hPassword'].value = %s;"
                    " f.elements['hCommands'].value = 'echo hello'; f.elements['hTimeout'].value = '20';"
                    " f.elements['RunBtn'].click(); })()")
            browser.evaluate(fill % (json.dumps(args.rexec_user), json.dumps(args.rexec_password)))
            results["rexecLoaded"] = browser.wait_load()
            results["rexec"] = browser.page_report("rexec", args.shots)
            results["rexec"]["result"] = browser.evaluate(
                "(() => { const f = document.forms['RExecForm']; return f ? "
                "f.elements['hResults'].closest('tr').previousElementSibling.innerText : null })()")
            results["rexec"]["logoff"] = browser.evaluate(
                "(() => { const b = document.forms['RExecForm'].elements['LogoffBtn']; return b ? b.value : null })()")
            results["rexec"]["results"] = browser.evaluate(
                "(() => { const f = document.forms['RExecForm']; return f ? f.elements['hResults'].value : null })()")
    finally:
        if browser:
            browser.close()
        shutil.rmtree(profile, ignore_errors=True)
    return results


def flatten(value, prefix=""):
    """Lines "a.b.c<TAB>value" for every leaf; lists and other values as JSON, texts on one line."""
    if isinstance(value, dict):
        for key, inner in value.items():
            yield from flatten(inner, prefix + "." + key if prefix else key)
    elif isinstance(value, str):
        yield prefix, value.replace("\t", " ").replace("\r", " ").replace("\n", " ")
    else:
        yield prefix, json.dumps(value)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--password", default="")
    parser.add_argument("--shots", required=True)
    parser.add_argument("--chromium", default="/usr/bin/chromium")
    parser.add_argument("--rexec-user", default="")
    parser.add_argument("--rexec-password", default="")
    args = parser.parse_args()
    os.makedirs(args.shots, exist_ok=True)
    def on_alarm(signum, frame):
        raise TimeoutError("the browser run took longer than 240 s")
    signal.signal(signal.SIGALRM, on_alarm)
    signal.alarm(240)  # the whole run, however the browser behaves
    try:
        results = run(args)
    except Exception as e:  # reported to the test, which fails with it
        results = {"error": "%s: %s" % (type(e).__name__, e)}
    with open(os.path.join(args.shots, "browser-results.json"), "w") as f:
        json.dump(results, f, indent=1)
    for key, value in flatten(results):
        sys.stdout.write("%s\t%s\n" % (key, value))


if __name__ == "__main__":
    main()
