// tests/testing/http_server.cpp
#include "tests/testing/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "tests/testing/test_root.h"

namespace vlzt::testing {
namespace {

namespace fs = std::filesystem;

// The peer is a Python script taken from the source tree named by VLZT_SOURCE_DIR.
std::string PeerScript() { return std::string(VLZT_SOURCE_DIR) + "/tests/testing/http_peer.py"; }

// The length of a whole request at the start of `data`, or 0 while it is incomplete.
size_t RequestLength(const std::string& data) {
  // Example: a 40-byte head with "Content-Length: 5" gives a total of 40+4+5=49, and 0 is returned
  // until 49 bytes have arrived; with no such header the body counts as 0.
  size_t end = data.find("\r\n\r\n");
  if (end == std::string::npos) return 0;
  std::string head = data.substr(0, end);
  std::string lower = head;
  // The lowercase copy is used only to find the header regardless of case; the number is then
  // parsed from the original head, 17 characters past the match.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  size_t body = 0;
  size_t at = lower.find("\r\ncontent-length:");
  if (at != std::string::npos) body = std::strtoul(head.c_str() + at + 17, nullptr, 10);
  size_t total = end + 4 + body;
  return data.size() >= total ? total : 0;
}

}  // namespace

// Makes the root and spool folders, then starts the script. If starting fails, the constructor
// returns without reading a port.
HttpPeer::HttpPeer(const std::string& folder, bool ipv6) : folder_(folder) {
  fs::create_directories(folder_ + "/root");
  fs::create_directories(folder_ + "/spool");
  std::string portFile = folder_ + "/port";
  std::vector<std::string> args = {"/usr/bin/python3", PeerScript(),          "--root",      Root(),
                                   "--spool",          folder_ + "/spool",   "--port-file", portFile};
  if (ipv6) args.push_back("--ipv6");
  if (!server_.Start(args, folder_ + "/server.log")) return;
  // The script writes the port it bound into the port file.
  port_ = WaitForPortFile(portFile, server_);
}

// Reads every .req file in the spool in name order; an error while listing ends the list early
// instead of throwing.
std::vector<std::string> HttpPeer::Requests() const {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder_ + "/spool", ec); !ec && it != fs::directory_iterator();
       it.increment(ec))
    if (it->path().extension() == ".req") names.push_back(it->path().string());
  std::sort(names.begin(), names.end());
  std::vector<std::string> requests;
  for (const std::string& name : names) requests.push_back(ReadFile(name));
  return requests;
}

std::vector<std::string> HttpPeer::WaitForRequests(size_t count) const {
  std::vector<std::string> requests;
  // Polls for up to 30 seconds and returns the last list read, which may hold fewer than count
  // entries if time ran out.
  WaitUntil([&] { return (requests = Requests()).size() >= count; }, std::chrono::seconds(30));
  return requests;
}

std::string HttpPeer::ServerLog() const { return ReadFile(folder_ + "/server.log"); }

ScriptedTcpServer::ScriptedTcpServer(TcpScript script, bool ipv6) : script_(std::move(script)) { Start(ipv6); }

ScriptedTcpServer::~ScriptedTcpServer() { Stop(); }

// A 50 ms poll timeout lets stopping() be checked again between reads. Every chunk is recorded,
// and the reply is sent once a whole request has been gathered and the script says to answer;
// otherwise reading goes on until the client closes.
void ScriptedTcpServer::Serve(int fd) {
  std::string request;
  while (!stopping()) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, 50);
    if (r < 0) return;
    if (r == 0) continue;
    char buffer[4096];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return;  // the client closed
    Record(buffer, static_cast<size_t>(n));
    request.append(buffer, static_cast<size_t>(n));
    if (script_.answer && RequestLength(request) != 0) {
      SendAll(fd, script_.reply);
      return;
    }
  }
}

}  // namespace vlzt::testing
