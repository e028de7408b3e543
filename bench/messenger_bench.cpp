// Network messages per second into a machine root's spool, against the baseline of plain
// appends of the same bytes to a file (no name lookup, no lock, no framing).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/machine_root.h"
#include "platform/messenger.h"

namespace {

template <typename F>
double PerSecond(int count, F&& op) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) op(i);
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return count / took.count();
}

}  // namespace

int main() {
  char dir[] = "/tmp/vlzt-bench-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  const std::string root = std::string(dir) + "/root";
  setenv("VLZT_ROOT", root.c_str(), 1);
  setenv("VLZT_TEST_UTMP", "/dev/null", 1);  // no terminals
  vlzt::platform::EnsureMachineRoot(root);
  const std::string text(200, 'm');
  const int count = 20000;
  // The recipient is a computer of the map that is this root: the name is looked up as for
  // any alert, the record lands in this root's spool.
  const std::string local = "BENCHDESK";
  std::FILE* map = std::fopen((root + "/computers").c_str(), "w");
  if (!map) return 1;
  std::fprintf(map, "%s=%s\n", local.c_str(), root.c_str());
  std::fclose(map);

  int failures = 0;
  double sends = PerSecond(count, [&](int) { failures += vlzt::platform::NetMessageBufferSend("", local, text) != 0; });
  int fd = open((std::string(dir) + "/plain").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  const std::string record = "MESSAGE time=0 from=A to=B length=200\n" + text + "\n";
  double plain = PerSecond(count, [&](int) { failures += write(fd, record.data(), record.size()) < 0; });
  close(fd);
  uint64_t offset = 0;
  int read = 0;
  auto start = std::chrono::steady_clock::now();
  vlzt::platform::ReadNetMessages(vlzt::platform::MessengerSpoolPath(root), &offset,
                                  [&](const vlzt::platform::NetMessage&) { ++read; });
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("network message sent to a computer of the map: %10.0f messages/s (%.1f us each)\n", sends, 1e6 / sends);
  std::printf("baseline, plain append of the same record:     %10.0f appends/s  (%.1f us each)\n", plain, 1e6 / plain);
  std::printf("ratio send / plain append:                      %10.1fx the time\n", plain / sends);
  std::printf("spool read back:                               %10.0f messages/s (%d of %d)\n", read / took.count(), read,
              count);
  std::filesystem::remove_all(dir);
  return failures == 0 && read == count ? 0 : 1;
}
