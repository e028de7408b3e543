// tests/testing/smtp_server.cpp
#include "tests/testing/smtp_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/testing/test_root.h"

namespace vlzt::testing {
namespace {

namespace fs = std::filesystem;

// The sink script lives beside this file in the source tree.
std::string SinkScript() { return std::string(VLZT_SOURCE_DIR) + "/tests/testing/smtp_sink.py"; }

// Matching is byte by byte after tolower, and strings of different lengths never match, so
// "Subject " does not match "Subject".
bool SameIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string Upper(std::string s) {
  // Command words are upper-cased so that "helo" and "HELO" find the same scripted reply.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// Reads header lines up to the first blank line. Continuation lines that start with a space or tab
// are appended, leading whitespace included, only while a match is open, and the next ordinary
// line after a match ends the search. For example, "Subject: a\r\n b\r\n" gives "a b".
std::string SinkMessage::Header(const std::string& name) const {
  std::istringstream in(content);
  std::string line;
  std::string value;
  bool found = false;
  while (std::getline(in, line)) {
    // getline splits on LF only, so the CR of each CRLF is dropped here; that lets the CRLF blank
    // line end the headers.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;
    if (line[0] == ' ' || line[0] == '\t') {
      if (found) value += line;
      continue;
    }
    if (found) break;
    size_t colon = line.find(':');
    if (colon != std::string::npos && SameIgnoringCase(line.substr(0, colon), name)) {
      found = true;
      value = line.substr(colon + 1);
      // Only one space after the colon is removed, so "X:  v" gives " v".
      if (!value.empty() && value[0] == ' ') value.erase(0, 1);
    }
  }
  return value;
}

std::string SinkMessage::Body() const {
  // Only a CRLF CRLF counts as the blank line. For "A: b\r\n\r\nhi" blank is 4 and the body starts
  // at 8, giving "hi"; content that uses bare LF gives "".
  size_t blank = content.find("\r\n\r\n");
  return blank == std::string::npos ? std::string() : content.substr(blank + 4);
}

SmtpSink::SmtpSink(const std::string& folder, bool keep) : folder_(folder) {
  spool_ = folder + "/spool";
  fs::create_directories(spool_);
  std::string portFile = folder + "/port";
  std::string logFile = folder + "/server.log";
  std::string script = SinkScript();
  std::vector<std::string> args = {"/usr/bin/python3", script, "--spool", spool_, "--port-file",
                                   portFile};
  if (!keep) args.push_back("--discard");
  // If the script cannot be started, port_ stays 0 and Started() is false.
  if (!peer_.Start(args, logFile)) return;
  // The server writes its port once it listens; allow a slow machine plenty of time.
  port_ = WaitForPortFile(portFile, peer_, std::chrono::seconds(60));
}

std::vector<SinkMessage> SmtpSink::Messages() const {
  std::vector<std::string> names;
  std::error_code ec;
  // An error while iterating, such as a missing spool folder, ends the loop quietly and yields no
  // messages.
  for (auto it = fs::directory_iterator(spool_, ec); !ec && it != fs::directory_iterator();
       it.increment(ec))
    if (it->path().extension() == ".env") names.push_back(it->path().stem().string());
  // Messages come back in the sorted order of their file stems, each stem naming a pair of .env
  // and .eml files.
  std::sort(names.begin(), names.end());
  std::vector<SinkMessage> messages;
  for (const std::string& name : names) {
    SinkMessage m;
    std::istringstream env(ReadFile(spool_ + "/" + name + ".env"));
    std::string line;
    while (std::getline(env, line)) {
      // rfind(prefix, 0) == 0 tests for a prefix. TO may appear many times, once per recipient,
      // and lines with any other prefix are ignored.
      if (line.rfind("HELO ", 0) == 0) m.helo = line.substr(5);
      else if (line.rfind("FROM ", 0) == 0) m.from = line.substr(5);
      else if (line.rfind("TO ", 0) == 0) m.to.push_back(line.substr(3));
    }
    m.content = ReadFile(spool_ + "/" + name + ".eml");
    messages.push_back(std::move(m));
  }
  return messages;
}

std::string SmtpSink::ServerLog() const { return ReadFile(folder_ + "/server.log"); }

// Start is the last call, after script_ is set, because the serving thread reads script_ from then
// on.
ScriptedSmtpServer::ScriptedSmtpServer(SmtpScript script) : script_(std::move(script)) { Start(false); }

// Stop joins the thread before script_, commands_ and data_ are destroyed, since Serve uses them.
ScriptedSmtpServer::~ScriptedSmtpServer() { Stop(); }

std::vector<std::string> ScriptedSmtpServer::Commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_;
}

std::vector<std::string> ScriptedSmtpServer::Data() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return data_;
}

void ScriptedSmtpServer::Serve(int fd) {
  // Precedence: rcptReplies by position, then the replies map, then the defaults. With rcptReplies
  // {"550 no\r\n"}, the first RCPT gets 550 and the second gets replies["RCPT"], or "250 OK" if
  // that key is absent.
  auto replyFor = [&](const std::string& word, size_t rcptIndex) -> std::string {
    if (word == "RCPT" && rcptIndex < script_.rcptReplies.size())
      return script_.rcptReplies[rcptIndex];
    auto it = script_.replies.find(word);
    if (it != script_.replies.end()) return it->second;
    if (word == "DATA") return "354 go ahead\r\n";
    if (word == "QUIT") return "221 bye\r\n";
    if (word == ".") return "250 accepted\r\n";
    return "250 OK\r\n";
  };
  // False when the connection is to end.
  auto reply = [&](const std::string& text) {
    // kClose is matched by its text, because std::string == const char* compares contents.
    if (text == SmtpScript::kClose) return false;
    // An empty reply sends nothing but keeps the connection open.
    return text.empty() || SendAll(fd, text);
  };
  if (!reply(script_.greeting)) return;

  std::string in;
  bool inData = false;
  size_t searchFrom = 0;
  size_t rcpts = 0;
  char buffer[65536];
  while (!stopping()) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    // n == 0 means the client closed its side; any other error also ends the connection.
    if (n <= 0) return;
    Record(buffer, static_cast<size_t>(n));
    in.append(buffer, static_cast<size_t>(n));
    for (;;) {
      if (inData) {
        // With closeInData, any byte after the 354 drops the connection before a terminator can be
        // seen.
        if (script_.closeInData && !in.empty()) return;
        size_t end;
        // Data that is empty: the terminator is the first line, so end is 0 and the recorded data
        // is "".
        if (in.rfind(".\r\n", 0) == 0) {
          end = 0;
        } else {
          size_t found = in.find("\r\n.\r\n", searchFrom);
          if (found == std::string::npos) {
            // The search resumes 4 bytes before the end, so a 5-byte "\r\n.\r\n" split across two
            // reads is still found without scanning everything again.
            searchFrom = in.size() >= 4 ? in.size() - 4 : 0;
            break;
          }
          // end keeps the CRLF of the last data line, and the erase of end + 3 removes ".\r\n".
          // For "hi\r\n.\r\nQUIT\r\n", found is 2 and end is 4, so the data is "hi\r\n" and
          // "QUIT\r\n" is left.
          end = found + 2;
        }
        {
          std::lock_guard<std::mutex> lock(mutex_);
          data_.push_back(in.substr(0, end));
        }
        in.erase(0, end + 3);
        inData = false;
        searchFrom = 0;
        if (!reply(replyFor(".", 0))) return;
        // The loop continues without a new read, so commands sent in the same read right after the
        // data are handled at once.
        continue;
      }
      size_t eol = in.find("\r\n");
      if (eol == std::string::npos) break;
      std::string line = in.substr(0, eol);
      in.erase(0, eol + 2);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        commands_.push_back(line);
      }
      // The word runs up to the first space or colon, so "mail from:<a@b>" gives "MAIL".
      std::string word = Upper(line.substr(0, line.find_first_of(" :")));
      // rcpts counts only RCPT commands, and it keeps counting across transactions on the same
      // connection.
      std::string text = replyFor(word, word == "RCPT" ? rcpts++ : 0);
      if (!reply(text)) return;
      // Data mode starts only on a reply that begins with 354, so a scripted rejection of DATA
      // keeps the server reading commands.
      if (word == "DATA" && text.rfind("354", 0) == 0) inData = true;
    }
  }
}

}  // namespace vlzt::testing
