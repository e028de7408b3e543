// tools/vlconsole.cpp
// vlconsole: a console of the monitor service for a terminal. It registers with the service's
// web server port and prints the alerts, start and stop notices and, when asked, the run-time
// activity lines the service pushes to its own listening port; it also fetches files of the
// service's home folder.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "console/console_message.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/messenger.h"
#include "platform/text.h"
#include "support/vlZTIP.h"

using namespace vlzt;

namespace {

// Printed to standard output by --help and -h, which end the program with status 0 wherever they
// stand among the arguments, provided no earlier argument was already rejected.
constexpr const char* kUsage = R"(Usage:
  vlconsole [--activity] [--json] [--listen PORT] [--any-sender] HOST[:PORT]
  vlconsole --get NAME [--output FILE] HOST[:PORT]

Registers this program as a console of the monitor service on HOST and prints every alert
and notice the service sends, as it arrives, until Ctrl-C: one line with the time, the server
and the title, then the text on the next line. PORT is the service's web server port (80 when
not given); an IPv6 address is written in brackets: [::1]:8080.

  --activity     also receive the service's run-time activity lines, one line each (turned
                 off again when vlconsole ends)
  --json         print every message as one JSON object on one line, for scripts
  --listen PORT  the port this console listens on for the service (default: a free port);
                 the service must be able to connect to it
  --any-sender   accept messages from any address (default: only from HOST's addresses)
  --get NAME     fetch the file NAME of the service's home folder and exit
  --output FILE  with --get: write the file to FILE instead of standard output
  --help         this text

The service forgets a console when it can no longer reach it, and sends run-time activity
lines only while console support (EnableConsoleSupport) and web reports are on. Control
characters in messages are shown as ^X.
Exit status: 0 on success, 1 on failure, 2 on a usage error.
)";

// Passed to vlZTIP_Connect for every request, so each of registration, activity switching and
// --get gets this many connection attempts.
constexpr int32_t kConnectAttempts = 3;
// The wait of each single read in Exchange, not of the whole reply: a reply that keeps arriving in
// pieces may take longer than this in all.
constexpr int32_t kReplySeconds = 15;
// A total deadline for one pushed message in ReadPushed, shared by all of its reads.
constexpr int32_t kPushSeconds = 10;
// The wait of each read during a --get transfer; this much silence from the service abandons the
// file.
constexpr int32_t kFileSeconds = 30;
// The size limit handed to ExamineConsoleMessage, for replies and pushed messages alike.
constexpr size_t kMaxPushedMessage = 16u << 20;
// The receive buffer size; each vlZTIP_Receive call asks for at most this many bytes.
constexpr int32_t kChunk = 65536;

// Set once by the signal thread and polled by the accept loop in Watch.
std::atomic<bool> g_stop{false};
// The listening handle while Watch holds it open, 0 before and after, so the signal thread aborts
// only a listener that is still open.
std::atomic<uint32_t> g_listener{0};

// Returns exit status 1, so callers can end with `return Fail(...)`.
int Fail(const std::string& message) {
  std::fprintf(stderr, "vlconsole: %s\n", message.c_str());
  return 1;
}

// Returns exit status 2, the status the usage text gives for usage errors.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "vlconsole: %s\nType \"vlconsole --help\" for the usage.\n", message.c_str());
  return 2;
}

// Codes not listed here, such as the -20 that Exchange uses for a malformed reply, are shown as
// "error -20".
std::string ErrorText(int32_t code) {
  switch (code) {
    case -5: return "the service closed the connection";
    case -6: return "the connection was reset";
    case -7: return "the host name cannot be resolved";
    case -8: return "the connection was refused (is the web server on, and is this its port?)";
    case -9: return "no answer in time";
    case -10: return "the host is unreachable";
    case -11: return "no reply in time";
    case -12: return "the port is in use";
    case -17: return "the service took nothing in time";
    case -19: return "permission denied for the port";
    default: return "error " + std::to_string(code);
  }
}

// A text made safe for one output line: control characters (line breaks too) as ^X, bytes
// that are no printable UTF-8 as '?'.
std::string OneLine(std::string_view text) {
  // Only line feed and tab are rewritten here; every other byte of PrintableMessageText's result
  // is copied unchanged.
  std::string out;
  for (char c : platform::PrintableMessageText(text)) {
    if (c == '\n') out += "^J";
    else if (c == '\t') out += "^I";
    else out += c;
  }
  return out;
}

// The byte length of the valid UTF-8 sequence starting at `at`, or 0. ASCII also gives 0, so
// callers must handle bytes below 0x80 first.
size_t Utf8Length(std::string_view text, size_t at) {
  const unsigned char c = static_cast<unsigned char>(text[at]);
  // Lead bytes F0–F4 give 4, E0–EF give 3 and C2–DF give 2; 80–C1 give 0. F5–FF would fall into
  // the 3-byte case, which the next check undoes.
  size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
  // Rejects lead bytes above F4 and sequences cut short by the end of the text; the second byte is
  // only read after this check.
  if (n == 0 || c > 0xF4 || at + n > text.size()) return 0;
  for (size_t i = 1; i < n; ++i)
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 0;
  // Limits on the second byte reject overlong forms (E0 80–9F, F0 80–8F), surrogates (ED A0–BF)
  // and code points above U+10FFFF (F4 90 and up). For example, ED A0 80 gives 0.
  const unsigned char d = static_cast<unsigned char>(text[at + 1]);
  if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d > 0x9F) || (c == 0xF0 && d < 0x90) || (c == 0xF4 && d > 0x8F))
    return 0;
  return n;
}

// A JSON string. The service's texts are single bytes of its code page: a byte that does not
// start valid UTF-8 is taken as the character of that number.
std::string Json(std::string_view text) {
  // Builds the JSON string in one pass, with a quote added at each end.
  std::string out = "\"";
  char escape[8];
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else if (size_t n = Utf8Length(text, i); n > 0) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
      ++i;
    }
  }
  return out + "\"";
}

// Local time as "YYYY-MM-DD HH:MM:SS", 19 characters, well within the buffer.
std::string NowText() {
  std::tm tm = platform::LocalTime(platform::CurrentTime());
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

// A host to connect to; the port stays 80 when the text names none.
struct Target {
  std::string host;
  uint32_t port = 80;
};

std::optional<uint32_t> PortNumber(std::string_view text) {
  // 65535 is the upper bound passed to ParseConsoleNumber; an empty or missing result makes every
  // caller reject the text.
  std::optional<uint32_t> port = ParseConsoleNumber(text, 65535);
  return port;
}

// HOST, HOST:PORT, [IPv6] or [IPv6]:PORT; a bare IPv6 address has several colons.
std::optional<Target> ParseTarget(const std::string& text) {
  Target t;
  // A bracketed host is read up to the first ']'.
  if (!text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    // A missing ']' or empty brackets ("[]") are rejected.
    if (close == std::string::npos || close == 1) return std::nullopt;
    t.host = text.substr(1, close - 1);
    // "[::1]" alone gives host "::1" with port 80.
    if (close + 1 == text.size()) return t;
    // After ']' only ":PORT" may follow, so "[::1]x" is rejected.
    if (text[close + 1] != ':') return std::nullopt;
    std::optional<uint32_t> port = PortNumber(std::string_view(text).substr(close + 2));
    if (!port) return std::nullopt;
    t.port = *port;
    return t;
  }
  size_t colon = text.find(':');
  // Exactly one colon means HOST:PORT ("box:8080" gives box and 8080). Two or more colons
  // ("fe80::1") take the whole text as the host with port 80.
  if (colon != std::string::npos && text.find(':', colon + 1) == std::string::npos) {
    std::optional<uint32_t> port = PortNumber(std::string_view(text).substr(colon + 1));
    if (!port) return std::nullopt;
    t.host = text.substr(0, colon);
    t.port = *port;
  } else {
    t.host = text;
  }
  // ":8080" leaves an empty host and is rejected.
  if (t.host.empty()) return std::nullopt;
  return t;
}

// Sends one request to the service and reads its reply message; `rest` receives what came
// after the message (the bytes of a file). 0, or the vlZTIP code of the failure; -5 when the
// service closed without a whole reply.
int32_t Exchange(const Target& target, int32_t request, const std::string& body, ConsoleMessage& reply,
                 uint32_t* keepOpen = nullptr, std::string* rest = nullptr) {
  std::string message;
  GenerateOutboundConsoleMessage(message, request, body);
  uint32_t connection = 0;
  // Each request opens its own connection; nothing is kept between requests except through
  // `keepOpen`.
  int32_t rc = vlZTIP_Connect(&connection, target.host.c_str(), target.port, kConnectAttempts, "", 0);
  if (rc != 0) return rc;
  rc = vlZTIP_SendText(&connection, message.c_str(), 1);
  std::string received;
  std::vector<char> chunk(kChunk);
  // Reads until ExamineConsoleMessage reports a length that `received` already covers. A failed
  // read ends the loop with that read's code.
  while (rc == 0) {
    size_t length = 0;
    ConsoleMessageState state = ExamineConsoleMessage(received, kMaxPushedMessage, &length);
    if (state == ConsoleMessageState::kMalformed) {
      // A malformed start ends the exchange with -20, which ErrorText shows as a plain error
      // number.
      rc = -20;
      break;
    }
    // A length of 0 means the message size is not known yet, so another read follows.
    if (length > 0 && received.size() >= length) break;
    int32_t count = 0;
    rc = vlZTIP_Receive(&connection, chunk.data(), kChunk, &count, kReplySeconds, 0);
    if (rc == 0) received.append(chunk.data(), static_cast<size_t>(count));
  }
  if (rc == 0 && !ParseConsoleMessage(received, reply)) rc = -20;
  // Bytes past the reply's length came in the same reads, for example the start of a file after a
  // "file follows" reply. std::min keeps substr in range.
  if (rc == 0 && rest) *rest = received.substr(std::min(received.size(), reply.length));
  // The open connection goes to the caller, who must close it. On any failure, or when `keepOpen`
  // is null, it is closed here.
  if (rc == 0 && keepOpen) {
    *keepOpen = connection;
    return 0;
  }
  vlZTIP_Close(&connection);
  return rc;
}

// The meaning of a reply that is not "done".
std::string RefusalText(const ConsoleMessage& reply) {
  // Every text from the service is passed through OneLine before it reaches the terminal.
  switch (reply.type) {
    case kConsoleAccessDenied:
      return "the service refused this console: its address is not in the web access list";
    case kConsoleRefused:
      return "the service could not register this console: " + OneLine(reply.body);
    case kConsoleNotSupported:
      return "the service does not support this request: " + OneLine(reply.body);
    default:
      return "unexpected reply of type " + std::to_string(reply.type) + ": " + OneLine(reply.body);
  }
}

// --get: the file's bytes go to `output` (standard output when empty).
int GetFile(const Target& target, const std::string& name, const std::string& output) {
  ConsoleMessage reply;
  uint32_t connection = 0;
  std::string first;
  // The connection stays open for the file bytes, and `first` holds those bytes that arrived
  // together with the reply.
  int32_t rc = Exchange(target, kConsoleRequestGetFile, name, reply, &connection, &first);
  // -5 here means the service closed without any whole reply, which the hint about console support
  // points at.
  if (rc == -5) return Fail("the service gave no reply (is console support on?)");
  if (rc != 0) return Fail("cannot reach " + target.host + ":" + std::to_string(target.port) + ": " + ErrorText(rc));
  if (reply.type == kConsoleFileNotFound) {
    vlZTIP_Close(&connection);
    return Fail("the file " + OneLine(name) + " was not found in the service's home folder");
  }
  if (reply.type != kConsoleFileFollows) {
    vlZTIP_Close(&connection);
    return Fail(RefusalText(reply));
  }
  // The file is written under a private temporary name next to its place and renamed into
  // it once whole, so an interrupted transfer leaves nothing behind.
  int fd = STDOUT_FILENO;
  std::string temp;
  platform::UniqueFd file;
  if (!output.empty()) {
    size_t slash = output.rfind('/');
    // The folder of the output: "out.bin" gives ".", "/x" keeps "/" itself, and "a/b/c" gives
    // "a/b".
    std::string dir = slash == std::string::npos ? "." : output.substr(0, slash == 0 ? 1 : slash);
    std::string base = slash == std::string::npos ? output : output.substr(slash + 1);
    // The temporary file is a hidden name beside the output, for example "a/b/.c.XXXXXX". mkostemp
    // replaces the six X characters.
    std::string p = dir + "/." + base + ".XXXXXX";
    // mkostemp rewrites its argument in place, so it needs a writable, NUL-terminated buffer
    // rather than the string's data.
    std::vector<char> pattern(p.begin(), p.end());
    pattern.push_back('\0');
    file.reset(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!file) {
      vlZTIP_Close(&connection);
      return Fail("cannot create a file next to " + output + ": " + std::strerror(errno));
    }
    // After mkostemp the buffer holds the name actually created, which abandon and rename use.
    temp = pattern.data();
    fd = file.get();
  }
  // Closes the connection and removes the temporary file. Nothing written to standard output can
  // be taken back.
  auto abandon = [&](const std::string& why) {
    vlZTIP_Close(&connection);
    if (!temp.empty()) ::unlink(temp.c_str());
    return Fail(why);
  };
  // The bytes that came with the reply go first, so the file keeps its order.
  if (!platform::WriteFull(fd, first.data(), first.size()))
    return abandon(std::string("cannot write: ") + std::strerror(errno));
  std::vector<char> chunk(kChunk);
  for (;;) {
    int32_t count = 0;
    rc = vlZTIP_Receive(&connection, chunk.data(), kChunk, &count, kFileSeconds, 0);
    // The transfer has no length of its own: the service closing the connection (-5) marks the end
    // of the file, and is the only way out of this loop besides an error.
    if (rc == -5) break;
    // Any other failure, including kFileSeconds of silence, abandons the file.
    if (rc != 0) return abandon("the transfer of " + OneLine(name) + " broke off: " + ErrorText(rc));
    if (!platform::WriteFull(fd, chunk.data(), static_cast<size_t>(count)))
      return abandon(std::string("cannot write: ") + std::strerror(errno));
  }
  vlZTIP_Close(&connection);
  if (!temp.empty()) {
    // fsync comes before rename so the renamed file holds its data. The temporary file lives in
    // the output's folder so that rename replaces the output in one step.
    if (::fsync(fd) != 0 || ::rename(temp.c_str(), output.c_str()) != 0) {
      ::unlink(temp.c_str());
      return Fail("cannot write " + output + ": " + std::strerror(errno));
    }
  }
  return 0;
}

// Addresses the service may push from: those of HOST, and any loopback address when HOST is
// this machine.
struct Senders {
  // Set by --any-sender; Allowed then accepts every peer.
  bool any = false;
  // True when any address of HOST is a loopback address.
  bool loopback = false;
  std::vector<std::string> addresses;

  // A textual test: any address starting with "127." or exactly "::1".
  static bool IsLoopback(const std::string& a) { return a.rfind("127.", 0) == 0 || a == "::1"; }

  // When the name cannot be resolved, the list stays empty, and only `any` lets a push through.
  void Resolve(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return;
    for (addrinfo* a = found; a; a = a->ai_next) {
      // Stays empty for address families other than IPv4 and IPv6, and such entries are skipped
      // below.
      char text[INET6_ADDRSTRLEN] = "";
      if (a->ai_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, text, sizeof text);
      else if (a->ai_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr, text, sizeof text);
      if (*text == '\0') continue;
      addresses.push_back(Plain(text));
      loopback = loopback || IsLoopback(addresses.back());
    }
    ::freeaddrinfo(found);
  }
  static std::string Plain(std::string a) {
    if (platform::StartsWithIgnoreCase(a, "::ffff:") && a.find('.') != std::string::npos) a = a.substr(7);
    return a;
  }
  bool Allowed(const std::string& peer) const {
    if (any) return true;
    const std::string p = Plain(peer);
    if (loopback && IsLoopback(p)) return true;
    for (const std::string& a : addresses)
      if (platform::EqualsIgnoreCase(a, p)) return true;
    return false;
  }
};

struct Options {
  bool activity = false;
  bool json = false;
  // 0 lets the listener choose a port; Watch reads the bound port back and sends that to the
  // service.
  uint32_t listenPort = 0;
};

class Printer {
 public:
  explicit Printer(bool json) : json_(json) {}

  // Prints one message; false when the output cannot be written any more.
  bool Print(const ConsoleMessage& m) {
    // The time the message is printed, not a time sent by the service.
    const std::string received = NowText();
    std::string out;
    if (m.type == kConsoleEvent) {
      // Event fields, by the JSON keys: server, product, time, title and text.
      std::vector<std::string> f = SplitConsoleBody(m.body, 5);
      // resize pads a body with fewer fields with empty strings, so the indexes below stay valid.
      f.resize(5);
      if (json_)
        out = "{\"type\":8,\"kind\":\"event\",\"server\":" + Json(f[0]) + ",\"product\":" + Json(f[1]) +
              ",\"time\":" + Json(f[2]) + ",\"title\":" + Json(f[3]) + ",\"text\":" + Json(f[4]) +
              ",\"received\":" + Json(received) + "}\n";
      else
        out = OneLine(f[2]) + "  " + OneLine(f[0]) + "  " + OneLine(f[3]) + "\n    " + OneLine(f[4]) + "\n";
    } else if (m.type == kConsoleStarted || m.type == kConsoleStopping) {
      // Fields: server, product.
      std::vector<std::string> f = SplitConsoleBody(m.body, 2);
      f.resize(2);
      const bool started = m.type == kConsoleStarted;
      if (json_)
        out = "{\"type\":" + std::to_string(m.type) + ",\"kind\":\"" + (started ? "started" : "stopping") +
              "\",\"server\":" + Json(f[0]) + ",\"product\":" + Json(f[1]) + ",\"received\":" + Json(received) + "}\n";
      else
        out = received + "  " + OneLine(f[0]) + "  " + (started ? "Monitor started" : "Monitor stopping") + "\n    " +
              OneLine(f[1]) + (started ? " has started on " : " is stopping on ") + OneLine(f[0]) + "\n";
    } else if (m.type == kConsoleActivityLine) {
      // Fields 0, 1 and 4 are used: server, product and the activity line itself.
      std::vector<std::string> f = SplitConsoleBody(m.body, 5);
      f.resize(5);
      const std::string& line = f[4];
      if (json_) {
        out = "{\"type\":25,\"kind\":\"activity\",\"server\":" + Json(f[0]) + ",\"product\":" + Json(f[1]) +
              ",\"line\":" + Json(line);
        // "date   [origin]   text"
        size_t open = line.find("   [");
        // For "d   [o]   t", open is 1 and close is 6, which gives date "d", origin "o" and text
        // "t". A line without both markers keeps only "line".
        size_t close = open == std::string::npos ? open : line.find("]   ", open + 4);
        if (close != std::string::npos)
          out += ",\"date\":" + Json(line.substr(0, open)) +
                 ",\"origin\":" + Json(line.substr(open + 4, close - open - 4)) +
                 ",\"text\":" + Json(line.substr(close + 4));
        out += ",\"received\":" + Json(received) + "}\n";
      } else {
        out = OneLine(f[0]) + "  " + OneLine(line) + "\n";
      }
    } else {
      if (json_)
        out = "{\"type\":" + std::to_string(m.type) + ",\"kind\":\"other\",\"body\":" + Json(m.body) +
              ",\"received\":" + Json(received) + "}\n";
      else
        out = received + "  message of type " + std::to_string(m.type) + "\n    " + OneLine(m.body) + "\n";
    }
    // False when a write or flush fails, for example on a closed pipe. SIGPIPE is ignored in main,
    // so this comes back as an error and Watch ends with status 1.
    return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() && std::fflush(stdout) == 0;
  }

 private:
  bool json_;
};

// Reads one pushed message from an accepted connection; false when nothing usable came (the
// service's connectivity check connects and closes without a word).
bool ReadPushed(uint32_t& connection, ConsoleMessage& message, bool& junk) {
  // `junk` tells bytes that are no console message, which Watch reports, apart from a connection
  // that sent nothing, which it ignores silently.
  junk = false;
  std::string received;
  std::vector<char> chunk(kChunk);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kPushSeconds);
  for (;;) {
    size_t length = 0;
    ConsoleMessageState state = ExamineConsoleMessage(received, kMaxPushedMessage, &length);
    // Once five bytes have arrived they must be "CSL##"; anything else is junk at once, without
    // waiting for more.
    if (state == ConsoleMessageState::kMalformed || (received.size() >= 5 && received.compare(0, 5, "CSL##") != 0)) {
      junk = true;
      return false;
    }
    if (length > 0 && received.size() >= length) break;
    // Whole seconds left of the shared deadline, so a sender dribbling bytes cannot keep this loop
    // much beyond kPushSeconds. With under one second left, the truncated count is 0 and reading
    // stops.
    auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      // On time-out or a failed read, only a partial message counts as junk.
      junk = !received.empty();
      return false;
    }
    int32_t count = 0;
    int32_t rc = vlZTIP_Receive(&connection, chunk.data(), kChunk, &count, static_cast<int32_t>(left), 0);
    if (rc != 0) {
      junk = !received.empty();
      return false;
    }
    received.append(chunk.data(), static_cast<size_t>(count));
  }
  // A whole message that ParseConsoleMessage rejects returns false with `junk` still false, so it
  // goes unreported.
  return ParseConsoleMessage(received, message);
}

// Turns activity lines on (23) or off (24) for this console; 0 when the service agreed.
int SwitchActivity(const Target& target, uint32_t port, bool on) {
  // The listening port is the body, as in registration. Returns 0, or 1 after printing why.
  ConsoleMessage reply;
  const int32_t request = on ? kConsoleRequestActivityOn : kConsoleRequestActivityOff;
  int32_t rc = Exchange(target, request, std::to_string(port), reply);
  if (rc != 0) return Fail(std::string("cannot turn activity lines ") + (on ? "on" : "off") + ": " + ErrorText(rc));
  if (reply.type != kConsoleDone) return Fail(RefusalText(reply));
  return 0;
}

void SignalThread(sigset_t set) {
  int signal = 0;
  // Waits once, synchronously, for one of the blocked signals; the thread then sets the flag and
  // ends.
  sigwait(&set, &signal);
  g_stop.store(true);
  uint32_t listener = g_listener.load();
  // The flag is set first, so the accept loop that this abort wakes sees it.
  if (listener != 0) vlZTIP_AbortListener(listener);
}

int Watch(const Target& target, const Options& options, bool anySender) {
  // Ctrl-C and friends end the accept loop through a thread of their own, so that the
  // console can still turn its activity lines off.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  // Blocking comes before the thread starts so that the new thread inherits the mask; the signals
  // then reach only sigwait and do not end the process at once.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread signals(SignalThread, set);
  signals.detach();

  Senders senders;
  senders.any = anySender;
  senders.Resolve(target.host);

  uint32_t listener = 0;
  // The listener opens before registering, because the service is given its port.
  int32_t rc = vlZTIP_OpenListener(&listener, options.listenPort, 1, "", 0);
  if (rc == 0) rc = vlZTIP_Listen(&listener);
  if (rc != 0) {
    if (listener != 0) vlZTIP_Close(&listener);
    return Fail("cannot listen on port " + std::to_string(options.listenPort) + ": " + ErrorText(rc));
  }
  uint32_t port = options.listenPort;
  // Reads back the bound port, which matters when --listen was not given and the port was chosen
  // at open.
  vlZTIP_GetLocalPort(&listener, &port);
  // Published only after listening succeeded, for the signal thread to abort.
  g_listener.store(listener);
  // Clears g_listener before closing, so the signal thread no longer sees the handle being closed.
  auto finish = [&](int status) {
    g_listener.store(0);
    vlZTIP_Close(&listener);
    return status;
  };

  ConsoleMessage reply;
  rc = Exchange(target, kConsoleRequestRegister, std::to_string(port), reply);
  if (rc == -5) return finish(Fail("the service gave no reply (is console support on?)"));
  if (rc != 0)
    return finish(Fail("cannot reach " + target.host + ":" + std::to_string(target.port) + ": " + ErrorText(rc)));
  if (reply.type != kConsoleDone) return finish(Fail(RefusalText(reply)));
  // The fields used from the reply: 0 tells whether the configuration changed, 2 the machine and 3
  // the monitor; field 1 is not shown.
  std::vector<std::string> info = SplitConsoleBody(reply.body, 4);
  info.resize(4);
  std::fprintf(stderr,
               "vlconsole: registered with %s:%u (monitor %s on %s; configuration changed: %s), listening on port "
               "%u. Ctrl-C ends.\n",
               OneLine(target.host).c_str(), target.port, OneLine(info[3]).c_str(), OneLine(info[2]).c_str(),
               OneLine(info[0]).c_str(), port);
  if (options.activity) {
    // A refusal here ends Watch. The registration itself stays with the service, which drops
    // consoles it cannot reach.
    if (SwitchActivity(target, port, true) != 0) return finish(1);
    std::fprintf(stderr, "vlconsole: run-time activity lines on\n");
  }
  std::fflush(stderr);

  Printer printer(options.json);
  int status = 0;
  while (!g_stop.load()) {
    uint32_t connection = 0;
    char peer[100] = "";
    rc = vlZTIP_Accept(&listener, &connection, peer, 1);
    // -1 or a stop request ends the loop. Other accept errors are retried after a pause.
    if (rc == -1 || g_stop.load()) {
      if (connection != 0) vlZTIP_Close(&connection);
      break;
    }
    if (rc != 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a repeating error must not spin
      continue;
    }
    // The sender is checked before any byte is read from it.
    if (!senders.Allowed(peer)) {
      std::fprintf(stderr, "vlconsole: ignored a connection from %s, which is not the service's address\n",
                   OneLine(peer).c_str());
      vlZTIP_Close(&connection);
      continue;
    }
    ConsoleMessage message;
    bool junk = false;
    bool got = ReadPushed(connection, message, junk);
    // Each pushed message comes on a connection of its own, closed here whatever was read.
    vlZTIP_Close(&connection);
    if (!got) {
      if (junk) std::fprintf(stderr, "vlconsole: ignored a message from %s that is not a console message\n", peer);
      continue;
    }
    if (!printer.Print(message)) {
      status = Fail("cannot write the messages");
      break;
    }
    // A service that restarted knows this console from its cache, but not its wish for
    // activity lines.
    if (message.type == kConsoleStarted && options.activity) SwitchActivity(target, port, true);
  }
  // Only the activity lines are switched off; no request withdraws the registration.
  if (options.activity && SwitchActivity(target, port, false) == 0)
    std::fprintf(stderr, "vlconsole: run-time activity lines off\n");
  std::fprintf(stderr, "vlconsole: stopped; the service forgets this console at its next message\n");
  return finish(status);
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  Options options;
  bool anySender = false;
  std::optional<std::string> get;
  std::string output;
  std::string targetText;
  // Options and the host may come in any order; --help answers at once.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument as the option's value and advances `i` past it, or gives nothing
    // when the option is last.
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--activity") {
      options.activity = true;
    } else if (arg == "--json") {
      options.json = true;
    } else if (arg == "--any-sender") {
      anySender = true;
    } else if (arg == "--listen") {
      std::optional<std::string> v = value();
      std::optional<uint32_t> port = v ? PortNumber(*v) : std::nullopt;
      if (!port) return UsageError("--listen needs a port number from 1 to 65535");
      options.listenPort = *port;
    } else if (arg == "--get") {
      get = value();
      if (!get || get->empty()) return UsageError("--get needs the name of a file of the service's home folder");
    } else if (arg == "--output") {
      std::optional<std::string> v = value();
      if (!v || v->empty()) return UsageError("--output needs a file name");
      output = *v;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return UsageError("unknown option '" + OneLine(arg) + "'");
    } else if (targetText.empty()) {
      targetText = arg;
    } else {
      return UsageError("more than one HOST given");
    }
  }
  if (targetText.empty()) return UsageError("no HOST given");
  std::optional<Target> target = ParseTarget(targetText);
  if (!target) return UsageError("'" + OneLine(targetText) + "' is not HOST or HOST:PORT (PORT from 1 to 65535)");
  if (!output.empty() && !get) return UsageError("--output goes with --get");
  if (get) {
    // --any-sender is accepted with --get but has no effect there.
    if (options.activity || options.json || options.listenPort != 0)
      return UsageError("--get cannot be combined with --activity, --json or --listen");
    return GetFile(*target, *get, output);
  }
  // Runs until a signal, an output failure or a failure of the listener.
  return Watch(*target, options, anySender);
}
