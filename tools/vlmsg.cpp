// tools/vlmsg.cpp
// vlmsg: network messages from the command line: send one to a computer or a user, show the
// messages this computer received, and follow new ones as they arrive.
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/folder_watch.h"
#include "platform/machine_root.h"
#include "platform/messenger.h"
#include "platform/sync.h"
#include "platform/text.h"

using namespace vlzt::platform;

namespace {

// Dispatches send, show and follow from main. Send joins the remaining arguments into one text,
// passes it to NetMessageBufferSend, and maps the resulting code to a message. Show and follow
// read the spool file under the machine root through ReadNetMessages. That function calls back
// once for each message and advances a byte offset, while Printer filters messages by recipient
// and prints them, escaping control characters when stdout is a terminal. Follow first reads to
// the current end without printing, then waits on a folder watch and rereads from the saved offset
// after each wake.
constexpr const char* kUsage = R"(Usage:
  vlmsg send [/S COMPUTER] NAME TEXT...
  vlmsg show [NAME]
  vlmsg follow [NAME]

send     sends TEXT (the remaining arguments, joined by spaces) as a network message to
         NAME: this computer's name, a computer of the computer map, or a user account of
         this computer (a logged-on user who accepts messages also sees it on each terminal).
  /S COMPUTER  sends from COMPUTER, a computer of the computer map (default: this computer)
show     prints the messages this computer received, oldest first and newest last; with
         NAME only those sent to NAME
follow   prints the messages to this computer (to NAME) as they arrive, until interrupted

Names are compared without regard to letter case. Messages are kept in messenger/spool of
the machine root $VLZT_ROOT (default /var/lib/vlzt). Control characters of a message are
shown as ^X when the output is a terminal.
Exit status: 0 on success, 1 on failure.
)";

// Prints an ERROR line on stderr and returns 1, so callers can return its result as the exit
// status.
int Fail(const std::string& message) {
  std::fprintf(stderr, "ERROR: %s\n", message.c_str());
  return 1;
}

// Trailing CR and LF are removed so the system text fits inside a sentence; an empty text becomes
// "Error".
std::string CodeText(uint32_t code) {
  std::string text = SystemErrorText(code);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.empty()) text = "Error";
  return text + " (error " + std::to_string(code) + ")";
}

// "/?" is compared exactly; the other spellings ignore case.
bool IsHelp(const std::string& arg) {
  return EqualsIgnoreCase(arg, "--help") || EqualsIgnoreCase(arg, "-h") || arg == "/?" ||
         EqualsIgnoreCase(arg, "help");
}

// An optional /S COMPUTER must come right after send. After it, at least NAME and one word of text
// are required.
int Send(int argc, char** argv) {
  int at = 2;
  std::string server;
  if (at < argc && (EqualsIgnoreCase(argv[at], "/S") || EqualsIgnoreCase(argv[at], "-S"))) {
    if (at + 1 >= argc) return Fail("Option /S needs the name of a computer.");
    server = argv[at + 1];
    at += 2;
  }
  // at + 1 >= argc means there is no NAME or no text, so "vlmsg send bob" fails here.
  if (at + 1 >= argc)
    return Fail("Usage: vlmsg send [/S COMPUTER] NAME TEXT... Type \"vlmsg --help\" for more.");
  std::string name = argv[at++];
  std::string text;
  // Arguments are joined with one space each, so hi and there give "hi there". Spacing inside a
  // single quoted argument is kept.
  for (; at < argc; ++at) text += (text.empty() ? "" : " ") + std::string(argv[at]);
  // server stays empty when /S is absent.
  uint32_t rc = NetMessageBufferSend(server, name, text);
  switch (rc) {
    case kOk:
      std::printf("The message was successfully sent to %s.\n", name.c_str());
      return 0;
    case kErrorNameNotFound:
      // Names taken from the command line pass through PrintableMessageText before they go into
      // error text.
      return Fail("Cannot send the message to '" + PrintableMessageText(name) +
                  "': no computer or user of that name. " + CodeText(rc));
    case kErrorBadNetPath:
      return Fail("Cannot send from '" + PrintableMessageText(server) +
                  "': it is neither this computer nor a computer of the computer map. " + CodeText(rc));
    default:
      return Fail("Cannot send the message to '" + PrintableMessageText(name) + "': " + CodeText(rc));
  }
}

std::string LocalTimeText(int64_t t) {
  std::tm tm = LocalTime(t);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

// A function object for one show or follow run. name_ filters by recipient, and an empty name_
// means every message. terminal_ is fixed once, at construction, from whether stdout is a
// terminal.
class Printer {
 public:
  explicit Printer(std::string name) : name_(std::move(name)), terminal_(isatty(STDOUT_FILENO) == 1) {}

  void operator()(const NetMessage& m) {
    // The recipient match ignores case, as the usage text says.
    if (!name_.empty() && !EqualsIgnoreCase(m.to, name_)) return;
    // A message is data from anywhere: on a terminal it must not be able to drive it.
    std::string header = "Message from " + m.from + " to " + m.to + " on " + LocalTimeText(m.time);
    // Only terminal output is escaped; piped output gets the raw text.
    std::string text = terminal_ ? PrintableMessageText(m.text) : m.text;
    if (terminal_) header = PrintableMessageText(header);
    // Each message ends with exactly one line feed, and a blank line after it separates it from
    // the next.
    if (text.empty() || text.back() != '\n') text += '\n';
    // fwrite with an explicit size writes the whole string, including any NUL bytes at which fputs
    // would stop.
    std::fwrite(header.data(), 1, header.size(), stdout);
    std::fputs("\n", stdout);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputs("\n", stdout);
  }

 private:
  std::string name_;
  bool terminal_;
};

int Show(int argc, char** argv) {
  if (argc > 3) return Fail("Usage: vlmsg show [NAME]");
  Printer print(argc == 3 ? argv[2] : "");
  const std::string spool = MessengerSpoolPath(MachineRoot());
  uint64_t offset = 0;
  uint64_t skipped = 0;
  // offset starts at 0, so the whole spool is read. skipped counts the bytes that held no message.
  uint32_t rc = ReadNetMessages(spool, &offset, [&](const NetMessage& m) { print(m); }, &skipped);
  // The flush is checked before the read result, so a failed write to stdout is the error that
  // gets reported.
  if (std::fflush(stdout) != 0) return Fail("Cannot write the messages.");
  if (rc != kOk) return Fail("Cannot read the messages in " + spool + ": " + CodeText(rc));
  if (skipped)
    std::fprintf(stderr, "WARNING: %llu bytes of %s hold no message and were skipped.\n",
                 static_cast<unsigned long long>(skipped), spool.c_str());
  return 0;
}

int Follow(int argc, char** argv) {
  if (argc > 3) return Fail("Usage: vlmsg follow [NAME]");
  std::string name = argc == 3 ? argv[2] : "";
  Printer print(name);
  const std::string root = MachineRoot();
  const std::string folder = JoinPath(root, "messenger");
  // The folder is created if needed, so the watch can be opened even before any message has been
  // sent.
  if (!MakeDirectories(folder)) return Fail("Cannot use the folder " + folder + ".");
  uint32_t rc = kOk;
  // Watch first, then find the end, so nothing written in between is missed.
  std::unique_ptr<FolderWatch> watch = FolderWatch::Open(folder, &rc);
  if (!watch) return Fail("Cannot watch the folder " + folder + ": " + CodeText(rc));
  const std::string spool = MessengerSpoolPath(root);
  uint64_t offset = 0;
  // This read only moves offset to the current end; messages already in the spool are not printed.
  rc = ReadNetMessages(spool, &offset, [](const NetMessage&) {});
  if (rc != kOk) return Fail("Cannot read the messages in " + spool + ": " + CodeText(rc));
  std::fprintf(stderr, "Waiting for messages%s%s ... (Ctrl-C to stop)\n", name.empty() ? "" : " to ",
               PrintableMessageText(name).c_str());
  std::fflush(stderr);
  while (true) {
    // The time-out only guards against a change notification that never comes.
    watch->Wait(5000);
    rc = ReadNetMessages(spool, &offset, [&](const NetMessage& m) { print(m); });
    if (std::fflush(stdout) != 0) return Fail("Cannot write the messages.");
    if (rc != kOk) return Fail("Cannot read the messages in " + spool + ": " + CodeText(rc));
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that goes away ends "follow" through the failed write, not by a signal.
  IgnoreBrokenPipe();
  std::string command = argc > 1 ? argv[1] : "";
  if (IsHelp(command)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (EqualsIgnoreCase(command, "send")) return Send(argc, argv);
  if (EqualsIgnoreCase(command, "show")) return Show(argc, argv);
  if (EqualsIgnoreCase(command, "follow")) return Follow(argc, argv);
  std::fputs(kUsage, stderr);
  return command.empty() ? 1 : Fail("Unknown command '" + PrintableMessageText(command) + "'.");
}
