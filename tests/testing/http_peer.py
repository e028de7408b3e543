#!/usr/bin/python3
# HTTP peer of the tests: Python's standard http.server on a free loopback port. GET serves
# the files of --root as the standard handler does; POST is answered by a handler of our own.
# Every request is kept byte for byte (request line, header lines, blank line and the body it
# announced) as NNNNNN.req in the spool folder, written before the answer goes out, so a
# client that got its answer finds the file at once.
#
# POST answers 200 with the body "OK - message accepted"; a path of the form
# /status/NNN[/text] answers status NNN with the body "text" instead.
import argparse
import http.server
import os
import socket
import threading
import time
import urllib.parse


class RecordingReader:
    """Wraps the request stream and keeps every byte read from it."""

    def __init__(self, raw):
        self.raw = raw
        self.seen = bytearray()

    def readline(self, *args):
        line = self.raw.readline(*args)
        self.seen += line
        return line

    def read(self, *args):
        data = self.raw.read(*args)
        self.seen += data
        return data

    def __getattr__(self, name):
        return getattr(self.raw, name)


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    spool = None
    counter = 0
    lock = threading.Lock()

    def setup(self):
        super().setup()
        self.rfile = RecordingReader(self.rfile)

    def log_message(self, fmt, *args):
        pass

    def keep(self):
        with Handler.lock:
            Handler.counter += 1
            base = os.path.join(Handler.spool, "%06d" % Handler.counter)
        with open(base + ".tmp", "wb") as f:
            f.write(bytes(self.rfile.seen))
        os.rename(base + ".tmp", base + ".req")

    def do_GET(self):
        self.keep()
        super().do_GET()

    def do_HEAD(self):
        self.keep()
        super().do_HEAD()

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length > 0:
            self.rfile.read(length)
        self.keep()
        status, text = 200, "OK - message accepted"
        parts = urllib.parse.urlsplit(self.path).path.split("/")
        if len(parts) >= 3 and parts[1] == "status" and parts[2].isdigit():
            status = int(parts[2])
            text = urllib.parse.unquote(parts[3]) if len(parts) > 3 else ""
        body = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--spool", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--ipv6", action="store_true")
    parser.add_argument("--lifetime", type=float, default=900.0)
    args = parser.parse_args()
    Handler.spool = args.spool

    class Server(http.server.ThreadingHTTPServer):
        address_family = socket.AF_INET6 if args.ipv6 else socket.AF_INET
        daemon_threads = True

    def handler(*a, **kw):
        return Handler(*a, directory=args.root, **kw)

    server = Server(("::1" if args.ipv6 else "127.0.0.1", 0), handler)
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d\n" % server.server_address[1])
    os.rename(tmp, args.port_file)

    # Never outlive the test: stop when the parent has gone or the lifetime is over.
    parent = os.getppid()

    def watchdog():
        deadline = time.monotonic() + args.lifetime
        while time.monotonic() < deadline and os.getppid() == parent:
            time.sleep(0.2)
        os._exit(0)

    threading.Thread(target=watchdog, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
