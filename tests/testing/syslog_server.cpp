// tests/testing/syslog_server.cpp
#include "tests/testing/syslog_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/testing/test_root.h"

namespace vlzt::testing {
namespace {

namespace fs = std::filesystem;
// Marks the probe datagrams that Probe sends, so that Records can leave them out.
constexpr const char* kProbe = "vlzt-test-probe";

// getline drops each LF, and a last line without one is still returned.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

void SendDatagram(const std::string& address, uint32_t port, const std::string& text) {
  // An address that contains a colon is sent over IPv6. Send errors are ignored because Probe
  // simply sends again.
  bool v6 = address.find(':') != std::string::npos;
  int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  if (v6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET6, address.c_str(), &a.sin6_addr);
    ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ::close(fd);
}

}  // namespace

RsyslogServer::RsyslogServer(const std::string& folder) : folder_(folder) {
  fs::create_directories(folder_ + "/work");
  // The port was free a moment ago; should another program take it first, try another.
  for (int attempt = 0; attempt < 3 && port_ == 0; ++attempt) {
    // Each attempt asks for a new port, since the one found before may have been taken before the
    // daemon bound it.
    uint32_t port = FreeLoopbackPort(true);
    if (port != 0 && Launch(port)) port_ = port;
  }
}

RsyslogServer::~RsyslogServer() { daemon_.Stop(); }

bool RsyslogServer::Launch(uint32_t port) {
  std::ofstream conf(folder_ + "/rsyslog.conf", std::ios::trunc);
  // Both inputs share one port. Each datagram writes one line to raw.log (the raw message) and one
  // to fields.log (priority|hostname), and Records pairs the two files line by line.
  conf << "global(workDirectory=\"" << folder_ << "/work\")\n"
       << "module(load=\"imudp\")\n"
       << "input(type=\"imudp\" address=\"127.0.0.1\" port=\"" << port << "\")\n"
       << "input(type=\"imudp\" address=\"::1\" port=\"" << port << "\")\n"
       << "template(name=\"raw\" type=\"string\" string=\"%rawmsg%\\n\")\n"
       << "template(name=\"fields\" type=\"string\" string=\"%pri%|%hostname%\\n\")\n"
       << "action(type=\"omfile\" file=\"" << folder_ << "/raw.log\" template=\"raw\")\n"
       << "action(type=\"omfile\" file=\"" << folder_ << "/fields.log\" template=\"fields\")\n";
  // The file is closed before the daemon starts so that it reads the complete configuration.
  conf.close();
  std::error_code ec;
  // Output from an earlier failed attempt is removed, so probe lines from that attempt cannot pass
  // this launch's Probe.
  fs::remove(folder_ + "/raw.log", ec);
  fs::remove(folder_ + "/fields.log", ec);
  if (!daemon_.Start({"/usr/sbin/rsyslogd", "-n", "-f", folder_ + "/rsyslog.conf", "-i", folder_ + "/rsyslogd.pid"},
                     folder_ + "/rsyslogd.out"))
    return false;
  if (Probe(port)) return true;
  // The daemon is stopped when it never took a probe, so the next attempt starts from nothing.
  daemon_.Stop();
  return false;
}

// The daemon takes datagrams once its inputs are bound; until then they are lost, so probes
// are sent to both addresses until one of each is written.
bool RsyslogServer::Probe(uint32_t port) {
  // last is set one second back so the first pass sends probes at once.
  auto last = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  const std::string v4 = std::string(kProbe) + "-v4", v6 = std::string(kProbe) + "-v6";
  return WaitUntil(
      [&] {
        std::string seen = ReadFile(folder_ + "/raw.log");
        if (seen.find(v4) != std::string::npos && seen.find(v6) != std::string::npos) return true;
        // A daemon that has exited ends the wait, and the Running() test after WaitUntil turns
        // that case into false.
        if (!daemon_.Running()) return true;
        // Probes are sent again at most every 100 ms until both lines appear.
        if (std::chrono::steady_clock::now() - last >= std::chrono::milliseconds(100)) {
          SendDatagram("127.0.0.1", port, "<14>" + v4);
          SendDatagram("::1", port, "<14>" + v6);
          last = std::chrono::steady_clock::now();
        }
        return false;
      },
      std::chrono::seconds(30)) &&
         daemon_.Running();
}

std::vector<SysLogRecord> RsyslogServer::Records() const {
  std::vector<std::string> raw = Lines(ReadFile(folder_ + "/raw.log"));
  std::vector<std::string> fields = Lines(ReadFile(folder_ + "/fields.log"));
  std::vector<SysLogRecord> records;
  // Lines are paired by index and stop at the shorter file, so a datagram written to only one file
  // so far waits for a later call.
  for (size_t i = 0; i < raw.size() && i < fields.size(); ++i) {
    if (raw[i].find(kProbe) != std::string::npos) continue;
    SysLogRecord r;
    r.raw = raw[i];
    // For "14|web1" the priority is "14" and the host "web1"; a line without a bar becomes the
    // whole priority with an empty host.
    size_t bar = fields[i].find('|');
    r.priority = fields[i].substr(0, bar);
    if (bar != std::string::npos) r.host = fields[i].substr(bar + 1);
    records.push_back(r);
  }
  return records;
}

std::vector<SysLogRecord> RsyslogServer::WaitForRecords(size_t count) const {
  std::vector<SysLogRecord> records;
  // records is assigned inside the predicate, so the last read is returned even on timeout, and it
  // may hold fewer than count.
  WaitUntil([&] { return (records = Records()).size() >= count; }, std::chrono::seconds(30));
  return records;
}

std::string RsyslogServer::ServerLog() const { return ReadFile(folder_ + "/rsyslogd.out"); }

}  // namespace vlzt::testing
