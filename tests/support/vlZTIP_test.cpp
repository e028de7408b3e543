// tests/support/vlZTIP_test.cpp
// vlZTIP over real loopback sockets: round trips, time-outs, aborts, mode 0, files, hostile peers.
#include "support/vlZTIP.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/testing/test_root.h"

namespace vlzt {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Returns fractional seconds from the steady clock, so the timing bounds can be figures such as
// 0.95.
double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Counts the entries of /proc/self/fd, skipping "." and "..". The decrement removes the descriptor
// that opendir itself holds while reading. Without /proc the count is 0 on both sides of the leak
// check.
int OpenDescriptors() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(dir);
    --count;  // the directory itself
  }
  return count;
}

// Binds a socket to ::1 on port 0 and closes it again. A failure at either step makes the IPv6
// tests skip.
bool HaveIPv6Loopback() {
  int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// A plain socket of the test, closed at the end of its scope.
struct RawSocket {
  int fd = -1;
  RawSocket() = default;
  explicit RawSocket(int f) : fd(f) {}
  // The moved-from object is left at -1, so only one of the two ever closes the descriptor.
  RawSocket(RawSocket&& o) noexcept : fd(o.fd) { o.fd = -1; }
  // Swapping hands this object's old descriptor to the source, which closes it when destroyed. In
  // `client = RawConnect(...)` the temporary receives -1 and closes nothing.
  RawSocket& operator=(RawSocket&& o) noexcept {
    std::swap(fd, o.fd);
    return *this;
  }
  ~RawSocket() {
    if (fd >= 0) ::close(fd);
  }
  // Closes with a reset instead of an orderly end.
  void Reset() {
    // A linger time of zero makes close send a reset and drop any unsent data.
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
    // Set to -1 so that the destructor does not close the number a second time.
    fd = -1;
  }
};

// Connects a blocking socket to the loopback address of `family`; `receiveBuffer` > 0 makes
// its receive buffer small (set before the connect, so the window stays small).
RawSocket RawConnect(uint32_t port, int family = AF_INET, int receiveBuffer = 0) {
  RawSocket s(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (receiveBuffer > 0) {
    ::setsockopt(s.fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  }
  timeval tv{5, 0};  // no test may hang on its own socket
  ::setsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(s.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int rc;
  if (family == AF_INET6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    rc = ::connect(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    rc = ::connect(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  // EXPECT rather than ASSERT because the function returns a value. A failed connect still returns
  // the socket, so the later steps fail instead of the test stopping here.
  EXPECT_EQ(rc, 0) << std::strerror(errno);
  return s;
}

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a vanished peer into an
// error instead of a SIGPIPE. A failed ASSERT here returns from RawSend only, not from the calling
// test.
void RawSend(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    ASSERT_GT(n, 0) << std::strerror(errno);
    done += static_cast<size_t>(n);
  }
}

// Everything until the peer's end (or a 5-second silence); `reset` tells whether it ended in
// a reset.
std::string RawReadAll(int fd, bool* reset = nullptr) {
  std::string out;
  char buf[65536];
  if (reset) *reset = false;
  for (;;) {
    // recv returns 0 at an orderly end. It fails with EAGAIN once the 5-second receive time-out
    // set in RawConnect passes; both end the read. `reset` becomes true only for ECONNRESET.
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && reset) *reset = errno == ECONNRESET;
    return out;
  }
}

// SetUp counts the open descriptors. TearDown closes listener_ if it is still open and then
// compares the count again. Test-body locals such as RawSocket are destroyed before TearDown, so
// every handle and socket a test makes must be closed by then.
class IPTest : public vlzt::testing::TestRoot {
 protected:
  void SetUp() override {
    TestRoot::SetUp();
    fdsBefore_ = OpenDescriptors();
  }
  void TearDown() override {
    // Zero means no listener: vlZTIP_Close sets the caller's handle to 0, so a test that closed it
    // already is skipped here.
    if (listener_ != 0) {
      EXPECT_EQ(vlZTIP_Close(&listener_), 0);
    }
    EXPECT_EQ(OpenDescriptors(), fdsBefore_) << "a descriptor was leaked";
    TestRoot::TearDown();
  }

  // Opens listener_ on a free port and returns the port.
  uint32_t StartListener() {
    // Port 0 lets the system choose a free port; vlZTIP_GetLocalPort then reports which one.
    EXPECT_EQ(vlZTIP_OpenListener(&listener_, 0, 1, "", 0), 0);
    EXPECT_NE(listener_, 0u);
    EXPECT_EQ(vlZTIP_Listen(&listener_), 0);
    uint32_t port = 0;
    EXPECT_EQ(vlZTIP_GetLocalPort(&listener_, &port), 0);
    EXPECT_GT(port, 0u);
    return port;
  }

  // Accepts the next client (which has already connected).
  uint32_t AcceptOne(std::string* peer = nullptr) {
    uint32_t connection = 0;
    char address[100];
    // The last argument 1 makes the call wait for a client. With 0 and nobody queued, the call
    // returns -11 at once, as AcceptWithoutWaitingAndBeforeListen shows.
    EXPECT_EQ(vlZTIP_Accept(&listener_, &connection, address, 1), 0);
    if (peer) *peer = address;
    return connection;
  }

  // A connected pair on loopback: a raw client and the library's server side.
  uint32_t RawPair(RawSocket& client, int receiveBuffer = 0) {
    uint32_t port = StartListener();
    client = RawConnect(port, AF_INET, receiveBuffer);
    return AcceptOne();
  }

  uint32_t listener_ = 0;
  int fdsBefore_ = 0;
};

// --- Round trips ------------------------------------------------------------------------------

void RoundTrip(uint32_t& listener, const char* host, const char* expectedPeer, uint32_t port) {
  uint32_t client = 0;
  ASSERT_EQ(vlZTIP_Connect(&client, host, port, 1, "", 0), 0);
  ASSERT_NE(client, 0u);
  uint32_t server = 0;
  char peer[100];
  ASSERT_EQ(vlZTIP_Accept(&listener, &server, peer, 1), 0);
  ASSERT_NE(server, 0u);
  EXPECT_NE(server, client);
  EXPECT_STREQ(peer, expectedPeer);

  EXPECT_EQ(vlZTIP_SendText(&client, "HELO relay\r\n", 1), 0);
  char reply[1000] = {};
  // The buffers are zero-filled and the maximum is one less than their size, so EXPECT_STREQ works
  // even though the library writes no terminator.
  EXPECT_EQ(vlZTIP_ReceiveReply(&server, reply, 999, 5, 0), 0);
  EXPECT_STREQ(reply, "HELO relay\r\n");

  EXPECT_EQ(vlZTIP_SendText(&server, "250 Hello\r\n", 0), 0);
  char chunk[100000] = {};
  int32_t count = -1;
  EXPECT_EQ(vlZTIP_Receive(&client, chunk, 99999, &count, 5, 0), 0);
  // Receive returns a byte count and no terminator, so the string is built from `count`.
  EXPECT_EQ(std::string(chunk, static_cast<size_t>(count)), "250 Hello\r\n");

  EXPECT_EQ(vlZTIP_Close(&client), 0);
  EXPECT_EQ(client, 0u);
  EXPECT_EQ(vlZTIP_Close(&server), 0);
  EXPECT_EQ(server, 0u);
}

TEST_F(IPTest, RoundTripIPv4) {
  uint32_t port = StartListener();
  RoundTrip(listener_, "127.0.0.1", "127.0.0.1", port);
}

TEST_F(IPTest, RoundTripIPv6) {
  if (!HaveIPv6Loopback()) GTEST_SKIP() << "no IPv6 loopback";
  uint32_t port = StartListener();
  RoundTrip(listener_, "::1", "::1", port);
  // A bracketed address is accepted as a host, and the peer text comes back without the brackets.
  RoundTrip(listener_, "[::1]", "::1", port);
}

TEST_F(IPTest, RoundTripByHostName) {
  uint32_t port = StartListener();
  uint32_t client = 0;
  ASSERT_EQ(vlZTIP_Connect(&client, "localhost", port, 1, "", 0), 0);
  std::string peer;
  uint32_t server = AcceptOne(&peer);
  // localhost may resolve to either family first, so either loopback text is accepted.
  EXPECT_TRUE(peer == "127.0.0.1" || peer == "::1") << peer;
  EXPECT_EQ(vlZTIP_SendText(&server, "220 ready\r\n", 1), 0);
  char reply[1000] = {};
  EXPECT_EQ(vlZTIP_ReceiveReply(&client, reply, 999, 5, 0), 0);
  EXPECT_STREQ(reply, "220 ready\r\n");
  vlZTIP_Close(&client);
  vlZTIP_Close(&server);
}

TEST_F(IPTest, HandlesAreDistinctAndDeadAfterClose) {
  uint32_t port = StartListener();
  std::set<uint32_t> seen{listener_};
  // Twenty open/close cycles must never yield a handle value seen before, including the
  // listener's.
  for (int i = 0; i < 20; ++i) {
    uint32_t client = 0;
    ASSERT_EQ(vlZTIP_Connect(&client, "127.0.0.1", port, 1, "", 0), 0);
    uint32_t server = AcceptOne();
    EXPECT_TRUE(seen.insert(client).second);
    EXPECT_TRUE(seen.insert(server).second);
    uint32_t stale = client;
    EXPECT_EQ(vlZTIP_Close(&client), 0);
    EXPECT_EQ(vlZTIP_Close(&server), 0);
    // The old value names nothing any more.
    EXPECT_EQ(vlZTIP_SendText(&stale, "x", 1), -2);
    EXPECT_EQ(vlZTIP_Close(&stale), -2);
  }
  uint32_t none = 0;
  EXPECT_EQ(vlZTIP_SendText(&none, "x", 1), -2);
  EXPECT_EQ(vlZTIP_Close(&none), -2);
  // AbortListener takes the handle by value; a zero handle gives -2.
  EXPECT_EQ(vlZTIP_AbortListener(0), -2);
  EXPECT_EQ(vlZTIP_Close(nullptr), -2);
  // A listener is not a connection, nor the reverse.
  EXPECT_EQ(vlZTIP_SendText(&listener_, "x", 1), -2);
  // The raw client keeps the accepted connection open while it is misused as a listener.
  RawSocket raw = RawConnect(port);
  uint32_t server = AcceptOne();
  uint32_t other = 0;
  EXPECT_EQ(vlZTIP_Accept(&server, &other, nullptr, 0), -2);
  EXPECT_EQ(vlZTIP_AbortListener(server), -2);
  EXPECT_EQ(vlZTIP_Listen(&server), -2);
  vlZTIP_Close(&server);
}

// -3 marks a bad argument on a valid handle; -2 marks a missing or wrong handle.
TEST_F(IPTest, InvalidArguments) {
  uint32_t h = 123;
  EXPECT_EQ(vlZTIP_Connect(&h, nullptr, 80, 1, "", 0), -3);
  // The handle is set to 0 even when the call is refused.
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(vlZTIP_Connect(&h, "", 80, 1, "", 0), -3);
  EXPECT_EQ(vlZTIP_Connect(&h, "127.0.0.1", 0, 1, "", 0), -3);
  // 65536 is past the 16-bit port range. Port 0 is refused for Connect, while OpenListener accepts
  // it in StartListener.
  EXPECT_EQ(vlZTIP_Connect(&h, "127.0.0.1", 65536, 1, "", 0), -3);
  EXPECT_EQ(vlZTIP_Connect(nullptr, "127.0.0.1", 80, 1, "", 0), -2);
  EXPECT_EQ(vlZTIP_OpenListener(&h, 70000, 1, "", 0), -3);

  RawSocket raw;
  uint32_t server = RawPair(raw);
  char buf[10];
  int32_t count = 5;
  EXPECT_EQ(vlZTIP_SendText(&server, nullptr, 1), -3);
  // An empty text with mode 0 succeeds and sends nothing.
  EXPECT_EQ(vlZTIP_SendText(&server, "", 0), 0);
  EXPECT_EQ(vlZTIP_Receive(&server, nullptr, 9, &count, 1, 0), -3);
  // `count` is zeroed even when the call is refused.
  EXPECT_EQ(count, 0);
  EXPECT_EQ(vlZTIP_Receive(&server, buf, 0, &count, 1, 0), -3);
  EXPECT_EQ(vlZTIP_Receive(&server, buf, 9, nullptr, 1, 0), -3);
  EXPECT_EQ(vlZTIP_ReceiveReply(&server, nullptr, 9, 1, 0), -3);
  EXPECT_EQ(vlZTIP_ReceiveReply(&server, buf, 0, 1, 0), -3);
  EXPECT_EQ(vlZTIP_SendFile(&server, nullptr, 0), -3);
  EXPECT_EQ(vlZTIP_Accept(&listener_, nullptr, nullptr, 0), -3);
  uint32_t* nothing = nullptr;
  EXPECT_EQ(vlZTIP_GetLocalPort(&server, nullptr), -3);
  // The null handle pointer is reported as -2 before the null port pointer is checked.
  EXPECT_EQ(vlZTIP_GetLocalPort(nothing, nullptr), -2);
  vlZTIP_Close(&server);
}

// --- Connect failures ---------------------------------------------------------------------------

TEST_F(IPTest, ConnectRefused) {
  // Bound but not listening: a connect is refused at once.
  ASSERT_EQ(vlZTIP_OpenListener(&listener_, 0, 1, "", 0), 0);
  uint32_t port = 0;
  ASSERT_EQ(vlZTIP_GetLocalPort(&listener_, &port), 0);
  uint32_t h = 99;
  auto start = Clock::now();
  // -8 is the code for a refused connect, and it comes back in well under a second.
  EXPECT_EQ(vlZTIP_Connect(&h, "127.0.0.1", port, 1, "", 0), -8);
  EXPECT_EQ(h, 0u);
  EXPECT_LT(SecondsSince(start), 1.0);
  // Three attempts: refused three times with short pauses between.
  start = Clock::now();
  // Three attempts mean two pauses between them: together at least 0.4 seconds, and the whole call
  // under 2 seconds.
  EXPECT_EQ(vlZTIP_Connect(&h, "127.0.0.1", port, 3, "", 0), -8);
  EXPECT_GE(SecondsSince(start), 0.4);
  EXPECT_LT(SecondsSince(start), 2.0);
}

TEST_F(IPTest, ConnectToUnknownHost) {
  uint32_t h = 99;
  auto start = Clock::now();
  // The .invalid suffix is reserved and never resolves, so the look-up fails with -7.
  EXPECT_EQ(vlZTIP_Connect(&h, "no-such-host.invalid", 25, 1, "", 0), -7);
  EXPECT_EQ(h, 0u);
  EXPECT_LT(SecondsSince(start), 4.0);  // the look-up is bounded by the connect time
}

TEST_F(IPTest, ConnectTimesOutWhenNoAnswerComes) {
  // A listener whose backlog is full drops new SYNs, so a connect gets no answer at all.
  RawSocket full(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(full.fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // A backlog of 0 with three non-blocking fillers fills the accept queue of this listener, which
  // never accepts.
  ASSERT_EQ(::listen(full.fd, 0), 0);
  socklen_t len = sizeof a;
  ::getsockname(full.fd, reinterpret_cast<sockaddr*>(&a), &len);
  // The port is read back because the bind asked for port 0.
  const uint32_t port = ntohs(a.sin_port);
  std::vector<RawSocket> fillers;
  for (int i = 0; i < 3; ++i) {
    RawSocket f(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    ::connect(f.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(std::move(f));
  }
  // Gives the fillers' handshakes time to finish, so the queue is already full when the connect
  // under test starts.
  std::this_thread::sleep_for(100ms);
  uint32_t h = 99;
  auto start = Clock::now();
  EXPECT_EQ(vlZTIP_Connect(&h, "127.0.0.1", port, 1, "", 0), -9);
  double took = SecondsSince(start);
  EXPECT_EQ(h, 0u);
  // One attempt must take between 2.5 and 4.5 seconds, which bounds the library's own connect
  // wait.
  EXPECT_GE(took, 2.5);
  EXPECT_LT(took, 4.5);
}

// --- Listener ---------------------------------------------------------------------------------

TEST_F(IPTest, PortInUseHasItsOwnCode) {
  uint32_t port = StartListener();
  uint32_t second = 77;
  // -12 is the code for a port in use, and the handle is zeroed.
  EXPECT_EQ(vlZTIP_OpenListener(&second, port, 1, "", 0), -12);
  EXPECT_EQ(second, 0u);

  // Another program's IPv4 listener on the port.
  RawSocket other(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(other.fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(other.fd, 4), 0);
  socklen_t len = sizeof a;
  ::getsockname(other.fd, reinterpret_cast<sockaddr*>(&a), &len);
  // A plain IPv4 listener from outside the library, bound to any address, also makes the port
  // count as in use.
  EXPECT_EQ(vlZTIP_OpenListener(&second, ntohs(a.sin_port), 1, "", 0), -12);
}

TEST_F(IPTest, ListenerTakesBothFamilies) {
  uint32_t port = StartListener();
  RawSocket v4 = RawConnect(port, AF_INET);
  std::string peer;
  uint32_t a = AcceptOne(&peer);
  EXPECT_EQ(peer, "127.0.0.1");
  vlZTIP_Close(&a);
  if (HaveIPv6Loopback()) {
    RawSocket v6 = RawConnect(port, AF_INET6);
    uint32_t b = AcceptOne(&peer);
    EXPECT_EQ(peer, "::1");
    vlZTIP_Close(&b);
  }
  // The port can be opened again at once after a close (SO_REUSEADDR).
  ASSERT_EQ(vlZTIP_Close(&listener_), 0);
  ASSERT_EQ(vlZTIP_OpenListener(&listener_, port, 1, "", 0), 0);
  EXPECT_EQ(vlZTIP_Listen(&listener_), 0);
  EXPECT_EQ(vlZTIP_Listen(&listener_), 0);  // again: nothing changes
}

TEST_F(IPTest, AcceptWithoutWaitingAndBeforeListen) {
  ASSERT_EQ(vlZTIP_OpenListener(&listener_, 0, 1, "", 0), 0);
  uint32_t c = 5;
  // Accepting before Listen gives -14 and zeroes the handle.
  EXPECT_EQ(vlZTIP_Accept(&listener_, &c, nullptr, 1), -14);
  EXPECT_EQ(c, 0u);
  ASSERT_EQ(vlZTIP_Listen(&listener_), 0);
  auto start = Clock::now();
  // Without waiting and with nobody queued, the call gives -11 at once.
  EXPECT_EQ(vlZTIP_Accept(&listener_, &c, nullptr, 0), -11);
  EXPECT_LT(SecondsSince(start), 0.5);
}

TEST_F(IPTest, AbortFromAnotherThreadEndsAPendingAccept) {
  StartListener();
  // 1 is a value Accept does not return here, so it shows that the call is still blocked after 300
  // ms.
  std::atomic<int32_t> result{1};
  std::atomic<double> returnedAt{0};
  auto start = Clock::now();
  std::thread acceptor([&] {
    uint32_t c = 0;
    char peer[100];
    result = vlZTIP_Accept(&listener_, &c, peer, 1);
    returnedAt = SecondsSince(start);
  });
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(result.load(), 1) << "accept returned without a client";
  double abortedAt = SecondsSince(start);
  EXPECT_EQ(vlZTIP_AbortListener(listener_), 0);
  acceptor.join();
  EXPECT_EQ(result.load(), -1);
  // The blocked accept must return within half a second of the abort.
  EXPECT_LT(returnedAt.load() - abortedAt, 0.5);
  // It stays aborted: a later accept returns at once too.
  uint32_t c = 0;
  EXPECT_EQ(vlZTIP_Accept(&listener_, &c, nullptr, 1), -1);
}

TEST_F(IPTest, CloseFromAnotherThreadEndsAPendingAccept) {
  StartListener();
  std::atomic<int32_t> result{1};
  // The thread works on its own copy because Close sets listener_ to 0 while the accept is still
  // using the handle.
  uint32_t copy = listener_;
  std::thread acceptor([&] {
    uint32_t c = 0;
    result = vlZTIP_Accept(&copy, &c, nullptr, 1);
  });
  std::this_thread::sleep_for(200ms);
  auto start = Clock::now();
  EXPECT_EQ(vlZTIP_Close(&listener_), 0);
  acceptor.join();
  // An accept ended by a close gives -1, the same as an abort.
  EXPECT_EQ(result.load(), -1);
  EXPECT_LT(SecondsSince(start), 0.5);
}

// A thousand clients wait on the listener while it is aborted: the accept loop ends at once,
// every handle closes, nothing leaks.
TEST_F(IPTest, AbortWhileAThousandConnectionsWait) {
  // Raises the soft descriptor limit up to 8192 where the hard limit allows it.
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 8192);
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  // Each client costs this process two descriptors, the raw socket and the accepted connection,
  // with 200 kept spare. A soft limit of 1024 gives (1024-200)/2 = 412 clients.
  const int clients = static_cast<int>(std::min<rlim_t>(1000, (limit.rlim_cur - 200) / 2));
  uint32_t port = StartListener();

  std::vector<RawSocket> raw;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  // The non-blocking connects return at once, and the loopback handshakes complete in the
  // listener's queue.
  for (int i = 0; i < clients; ++i) {
    RawSocket s(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    ASSERT_GE(s.fd, 0);
    ::connect(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    raw.push_back(std::move(s));
  }

  std::vector<uint32_t> accepted;
  std::atomic<int> acceptedCount{0};
  std::atomic<int32_t> last{1};
  // Only this thread writes `accepted`; the main thread reads it after join, so the vector needs
  // no lock.
  std::thread acceptor([&] {
    for (;;) {
      uint32_t c = 0;
      char peer[100];
      int32_t r = vlZTIP_Accept(&listener_, &c, peer, 1);
      if (r != 0) {
        last = r;
        return;
      }
      accepted.push_back(c);
      ++acceptedCount;
      std::this_thread::sleep_for(1ms);  // admitting a client takes a moment
    }
  });
  auto waitStart = Clock::now();
  // Waits until a third of the clients are accepted, or 5 seconds pass, so the abort comes while
  // many clients still queue.
  while (acceptedCount.load() < clients / 3 && SecondsSince(waitStart) < 5) {
    std::this_thread::sleep_for(1ms);
  }
  auto start = Clock::now();
  ASSERT_EQ(vlZTIP_AbortListener(listener_), 0);
  acceptor.join();
  EXPECT_LT(SecondsSince(start), 1.0);
  EXPECT_EQ(last.load(), -1);
  EXPECT_GT(accepted.size(), 0u);
  EXPECT_LT(accepted.size(), static_cast<size_t>(clients)) << "the abort came too late to test";

  // The accepted connections close from several threads at once; the listener with the
  // clients still in its queue closes too.
  std::vector<std::thread> closers;
  // Four threads close the interleaved indices t, t+4, t+8, …, so closes of different handles run
  // at the same time.
  for (int t = 0; t < 4; ++t) {
    closers.emplace_back([&, t] {
      for (size_t i = static_cast<size_t>(t); i < accepted.size(); i += 4) {
        EXPECT_EQ(vlZTIP_Close(&accepted[i]), 0);
      }
    });
  }
  for (auto& t : closers) t.join();
  EXPECT_EQ(vlZTIP_Close(&listener_), 0);
  // Closes the client sockets before TearDown counts descriptors.
  raw.clear();
  EXPECT_LT(SecondsSince(start), 3.0);
}

// --- Receiving ----------------------------------------------------------------------------------

TEST_F(IPTest, SilentPeerTimesOut) {
  RawSocket raw;
  uint32_t server = RawPair(raw);
  char buf[1000] = {};
  int32_t count = 7;
  auto start = Clock::now();
  // -11 is the code for a silent peer; it comes after about the one-second time-out, and `count`
  // goes from 7 to 0.
  EXPECT_EQ(vlZTIP_Receive(&server, buf, 999, &count, 1, 0), -11);
  double took = SecondsSince(start);
  EXPECT_EQ(count, 0);
  EXPECT_GE(took, 0.95);
  EXPECT_LT(took, 1.6);

  start = Clock::now();
  EXPECT_EQ(vlZTIP_ReceiveReply(&server, buf, 999, 1, 0), -11);
  took = SecondsSince(start);
  EXPECT_GE(took, 0.95);
  EXPECT_LT(took, 1.6);

  start = Clock::now();
  // A time-out of 0 gives -11 almost at once.
  EXPECT_EQ(vlZTIP_Receive(&server, buf, 999, &count, 0, 0), -11);
  EXPECT_LT(SecondsSince(start), 0.2);
  vlZTIP_Close(&server);
}

TEST_F(IPTest, PeerThatClosesGivesItsOwnCode) {
  RawSocket raw;
  uint32_t server = RawPair(raw);
  RawSend(raw.fd, "abc");
  ::close(raw.fd);
  raw.fd = -1;
  char buf[1000] = {};
  int32_t count = 0;
  // Data sent before the peer's close is delivered first. Every call after it gives -5, and so
  // does ReceiveReply.
  ASSERT_EQ(vlZTIP_Receive(&server, buf, 999, &count, 2, 0), 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(count)), "abc");
  EXPECT_EQ(vlZTIP_Receive(&server, buf, 999, &count, 2, 0), -5);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(vlZTIP_Receive(&server, buf, 999, &count, 2, 0), -5);
  EXPECT_EQ(vlZTIP_ReceiveReply(&server, buf, 999, 2, 0), -5);
  vlZTIP_Close(&server);
}

TEST_F(IPTest, NeverMoreThanTheMaximum) {
  RawSocket raw;
  uint32_t server = RawPair(raw);
  RawSend(raw.fd, std::string(5000, 'a'));
  // Lets all 5000 bytes arrive, so more is waiting than the maximum allows.
  std::this_thread::sleep_for(50ms);
  char buf[1001];
  // The 'X' fill shows any write past the maximum.
  std::memset(buf, 'X', sizeof buf);
  int32_t count = 0;
  ASSERT_EQ(vlZTIP_Receive(&server, buf, 999, &count, 2, 0), 0);
  EXPECT_GT(count, 0);
  EXPECT_LE(count, 999);
  EXPECT_EQ(buf[999], 'X');
  EXPECT_EQ(buf[1000], 'X');

  char small[12];
  std::memset(small, 'X', sizeof small);
  // ReceiveReply fills exactly 10 bytes from the data still waiting.
  ASSERT_EQ(vlZTIP_ReceiveReply(&server, small, 10, 2, 0), 0);
  EXPECT_EQ(std::string(small, 10), std::string(10, 'a'));
  EXPECT_EQ(small[10], 'X');  // nothing past the maximum, not even a zero
  vlZTIP_Close(&server);
}

TEST_F(IPTest, ReplyInPiecesIsJoined) {
  RawSocket raw;
  uint32_t server = RawPair(raw);
  // Three pieces arrive 60 ms apart; ReceiveReply keeps reading until the line end.
  std::thread peer([&] {
    RawSend(raw.fd, "2");
    std::this_thread::sleep_for(60ms);
    RawSend(raw.fd, "20 mail.example ");
    std::this_thread::sleep_for(60ms);
    RawSend(raw.fd, "ready\r\n");
  });
  char reply[1000] = {};
  auto start = Clock::now();
  EXPECT_EQ(vlZTIP_ReceiveReply(&server, reply, 999, 5, 0), 0);
  EXPECT_STREQ(reply, "220 mail.example ready\r\n");
  EXPECT_LT(SecondsSince(start), 1.0);  // returned at the line end, not at the time-out
  peer.join();
  vlZTIP_Close(&server);
}

TEST_F(IPTest, MultiLineSmtpReplyIsWaitedFor) {
  RawSocket raw;
  uint32_t server = RawPair(raw);
  std::thread peer([&] {
    RawSend(raw.fd, "220-mail.example ESMTP\r\n");
    std::this_thread::sleep_for(400ms);  // longer than the gap between pieces
    RawSend(raw.fd, "220 ready\r\n");
  });
  char reply[1000] = {};
  // A "220-" line is a continuation, so the call waits for the "220 " line and returns both lines
  // together.
  EXPECT_EQ(vlZTIP_ReceiveReply(&server, reply, 999, 3, 0), 0);
  EXPECT_STREQ(reply, "220-mail.example ESMTP\r\n220 ready\r\n");
  peer.join();

  // A reply without an end line: returned when the time-out ends.
  RawSend(raw.fd, "250-only\r\n");
  auto start = Clock::now();
  std::memset(reply, 0, sizeof reply);
  // A continuation with no final line still gives 0, returning what came once the time-out ends.
  EXPECT_EQ(vlZTIP_ReceiveReply(&server, reply, 999, 1, 0), 0);
  EXPECT_STREQ(reply, "250-only\r\n");
  EXPECT_LT(SecondsSince(start), 1.6);

  // An HTTP reply is not an SMTP one: its first piece comes back at once.
  RawSend(raw.fd, "HTTP/1.0 200 OK\r\n123-not smtp\r\n");
  start = Clock::now();
  std::memset(reply, 0, sizeof reply);
  // The first line does not begin with a three-digit code, so the first piece comes back at once,
  // even though its second line has the form of a continuation.
  EXPECT_EQ(vlZTIP_ReceiveReply(&server, reply, 999, 5, 0), 0);
  EXPECT_STREQ(reply, "HTTP/1.0 200 OK\r\n123-not smtp\r\n");
  EXPECT_LT(SecondsSince(start), 0.5);
  vlZTIP_Close(&server);
}

// A peer that sends a byte a second: every call ends within its time-out, and the silence
// after the last byte ends in -11.
TEST_F(IPTest, ByteASecondPeer) {
  RawSocket raw;
  uint32_t server = RawPair(raw);
  std::atomic<bool> stop{false};
  std::thread peer([&] {
    // `stop` ends the sender early once the receiving side has finished.
    for (int i = 0; i < 3 && !stop; ++i) {
      RawSend(raw.fd, "x");
      std::this_thread::sleep_for(1s);
    }
  });
  char reply[1000] = {};
  auto start = Clock::now();
  // The first "x" comes back within the time-out although it has no line end.
  EXPECT_EQ(vlZTIP_ReceiveReply(&server, reply, 999, 2, 0), 0);
  EXPECT_STREQ(reply, "x");
  EXPECT_LT(SecondsSince(start), 2.1);

  std::string received = reply;
  int32_t rc = 0;
  // Keeps receiving until a call fails. After the third "x" the peer stays silent for longer than
  // the 2-second time-out, so the loop ends with -11.
  for (int i = 0; i < 10 && rc == 0; ++i) {
    char buf[100];
    int32_t count = 0;
    auto callStart = Clock::now();
    rc = vlZTIP_Receive(&server, buf, 99, &count, 2, 0);
    EXPECT_LT(SecondsSince(callStart), 2.3);
    if (rc == 0) received.append(buf, static_cast<size_t>(count));
  }
  EXPECT_EQ(rc, -11);
  EXPECT_EQ(received, "xxx");
  stop = true;
  peer.join();
  vlZTIP_Close(&server);
}

TEST_F(IPTest, ResetMidTransferWhileReceiving) {
  RawSocket raw;
  uint32_t server = RawPair(raw);
  RawSend(raw.fd, std::string(1000, 'r'));
  // The reset may drop data not yet read, so at most 1000 bytes arrive and the last call gives -6.
  raw.Reset();
  int32_t rc = 0;
  size_t total = 0;
  auto start = Clock::now();
  for (int i = 0; i < 100 && rc == 0; ++i) {
    char buf[1000];
    int32_t count = 0;
    rc = vlZTIP_Receive(&server, buf, 999, &count, 2, 0);
    total += static_cast<size_t>(count);
  }
  EXPECT_EQ(rc, -6);
  EXPECT_LE(total, 1000u);
  EXPECT_LT(SecondsSince(start), 1.0);
  vlZTIP_Close(&server);
}

// Many threads wait on connections whose peers then vanish; each wait ends at once.
TEST_F(IPTest, ManyWaitingReceivesEndWhenPeersVanish) {
  uint32_t port = StartListener();
  constexpr int kCount = 48;
  std::vector<RawSocket> raw;
  std::vector<uint32_t> server;
  for (int i = 0; i < kCount; ++i) {
    raw.push_back(RawConnect(port));
    server.push_back(AcceptOne());
  }
  std::vector<int32_t> results(kCount, 1);
  std::vector<std::thread> waiters;
  for (int i = 0; i < kCount; ++i) {
    waiters.emplace_back([&, i] {
      char buf[1000];
      int32_t count = 0;
      results[static_cast<size_t>(i)] = vlZTIP_Receive(&server[static_cast<size_t>(i)], buf,
                                                       999, &count, 10, 0);
    });
  }
  // Gives the waiters time to block in Receive before their peers vanish.
  std::this_thread::sleep_for(200ms);
  auto start = Clock::now();
  for (int i = 0; i < kCount; ++i) {
    // Odd peers reset and even peers close in order, so the expected results alternate: -6 for a
    // reset and -5 for a close.
    if (i % 2) {
      raw[static_cast<size_t>(i)].Reset();
    } else {
      ::close(raw[static_cast<size_t>(i)].fd);
      raw[static_cast<size_t>(i)].fd = -1;
    }
  }
  for (auto& t : waiters) t.join();
  EXPECT_LT(SecondsSince(start), 1.0);
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(results[static_cast<size_t>(i)], i % 2 ? -6 : -5) << i;
    EXPECT_EQ(vlZTIP_Close(&server[static_cast<size_t>(i)]), 0);
  }
}

// --- Sending ----------------------------------------------------------------------------------

// Mode 0 against a peer that does not read: -4 once the connection is full, nothing of a
// refused text goes out, and the same text is taken once the peer reads again.
TEST_F(IPTest, ModeZeroReturnsMinus4WhenThePeerDoesNotRead) {
  RawSocket raw;
  uint32_t server = RawPair(raw, 4096);
  std::vector<std::string> texts;
  auto line = [](size_t n) {
    std::string s = "line " + std::to_string(n) + " ";
    s.resize(999, '.');
    return s + "\n";
  };
  int32_t rc = 0;
  // Sends until the first refusal; the 200000 cap only stops the loop if no refusal ever comes.
  for (size_t i = 0; i < 200000 && rc == 0; ++i) {
    std::string text = line(i);
    rc = vlZTIP_SendText(&server, text.c_str(), 0);
    if (rc == 0) texts.push_back(text);
  }
  ASSERT_EQ(rc, -4);
  ASSERT_GT(texts.size(), 0u);
  // 20000 lines of 1000 bytes are 20 MB.
  EXPECT_LT(texts.size(), 20000u);  // the connection filled within 20 MB

  // The peer starts to read; the retry loop of the web server gets the text through.
  std::string expected;
  for (const auto& t : texts) expected += t;
  // The loop stopped at index texts.size(), so this is the very text that was refused.
  std::string refused = line(texts.size());
  expected += refused;
  std::string got;
  // The reader drains everything and then shuts down its own sending side, which lets
  // CloseGracefully see the peer's end.
  std::thread reader([&] {
    got = RawReadAll(raw.fd);
    ::shutdown(raw.fd, SHUT_WR);
  });
  int retries = 0;
  // Up to 500 retries 10 ms apart, about 5 seconds.
  while ((rc = vlZTIP_SendText(&server, refused.c_str(), 0)) == -4 && retries < 500) {
    ++retries;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(vlZTIP_CloseGracefully(&server, 2), 0);
  reader.join();
  EXPECT_EQ(got.size(), expected.size());
  // Equality proves that each accepted text went out whole and once, and that nothing of the
  // refused text went out before it was accepted.
  EXPECT_TRUE(got == expected) << "the stream holds a text twice or in part";
}

TEST_F(IPTest, BlockingSendToANeverReadingPeerEndsInItsTime) {
  RawSocket raw;
  uint32_t server = RawPair(raw, 4096);
  std::string big(1 << 20, 'b');
  int32_t rc = 0;
  double lastCall = 0;
  for (int i = 0; i < 64 && rc == 0; ++i) {
    auto start = Clock::now();
    rc = vlZTIP_SendText(&server, big.c_str(), 2);  // at most 2 seconds without progress
    lastCall = SecondsSince(start);
  }
  // -17 is the code for a send that ran out of time, and the last call takes about its 2 seconds.
  EXPECT_EQ(rc, -17);
  EXPECT_GE(lastCall, 1.9);
  EXPECT_LT(lastCall, 3.5);
  vlZTIP_Close(&server);
}

TEST_F(IPTest, SendWithinEndsInItsTimeEvenWhenThePeerReadsNowAndThen) {
  RawSocket raw;
  uint32_t server = RawPair(raw, 4096);
  // The peer takes a little every 100 ms: progress that would keep a stall timer alive.
  std::atomic<bool> stop{false};
  std::thread peer([&] {
    char buf[512];
    while (!stop) {
      pollfd p{raw.fd, POLLIN, 0};
      // Reads 512 bytes at most about every 200 ms; a zero-byte recv means the server side has
      // ended, which stops the peer.
      if (::poll(&p, 1, 100) > 0 && ::recv(raw.fd, buf, sizeof buf, MSG_DONTWAIT) == 0) break;
      std::this_thread::sleep_for(100ms);
    }
  });
  std::string big(8 << 20, 'w');
  auto start = Clock::now();
  // With 8 MB to send and a slow reader, the 800 ms limit runs out whatever progress is made.
  EXPECT_EQ(vlZTIP_SendTextWithin(&server, big.c_str(), 800), -17);
  double took = SecondsSince(start);
  EXPECT_GE(took, 0.75);
  EXPECT_LT(took, 5.0);
  // Set before the close, so the peer loop ends within one round.
  stop = true;
  vlZTIP_Close(&server);
  peer.join();
}

TEST_F(IPTest, SendWithinDeliversTheWholeTextToAReader) {
  RawSocket raw;
  uint32_t server = RawPair(raw, 4096);
  std::string text;
  for (int i = 0; text.size() < 300000; ++i) text += "piece " + std::to_string(i) + "\n";
  std::string got;
  std::thread reader([&] { got = RawReadAll(raw.fd); });
  EXPECT_EQ(vlZTIP_SendTextWithin(&server, text.c_str(), 20000), 0);
  // An empty text with a time of 0 succeeds.
  EXPECT_EQ(vlZTIP_SendTextWithin(&server, "", 0), 0);
  EXPECT_EQ(vlZTIP_SendTextWithin(&server, nullptr, 10), -3);
  vlZTIP_Close(&server);
  reader.join();
  EXPECT_TRUE(got == text);
  uint32_t none = 0;
  EXPECT_EQ(vlZTIP_SendTextWithin(&none, "x", 10), -2);
}

TEST_F(IPTest, NoSigpipeWhenThePeerHasGone) {
  auto old = std::signal(SIGPIPE, SIG_DFL);  // a SIGPIPE would end this test program
  RawSocket raw;
  uint32_t server = RawPair(raw);
  raw.Reset();
  // Gives the reset time to reach the server side.
  std::this_thread::sleep_for(50ms);
  int32_t rc = 0;
  // The first sends may still succeed before the reset shows, so up to ten tries are made.
  for (int i = 0; i < 10 && rc == 0; ++i) rc = vlZTIP_SendText(&server, "data\r\n", 1);
  EXPECT_EQ(rc, -6);
  EXPECT_EQ(vlZTIP_SendText(&server, "more\r\n", 0), -6);
  std::string path = this->path("f.bin");
  vlzt::testing::WriteFile(path, std::string(100000, 'f'));
  // SendFile reports the vanished peer with the same -6.
  EXPECT_EQ(vlZTIP_SendFile(&server, path.c_str(), 0), -6);
  vlZTIP_Close(&server);
  std::signal(SIGPIPE, old);
}

TEST_F(IPTest, EndSendEndsTheResponseButNotTheRequest) {
  RawSocket raw;
  uint32_t server = RawPair(raw);
  EXPECT_EQ(vlZTIP_SendText(&server, "HTTP/1.0 500 Server too busy\r\n\r\n<html></html>", 0), 0);
  // EndSend ends only the sending direction. The peer reads the text followed by an orderly end,
  // later sends fail, and receiving still works.
  EXPECT_EQ(vlZTIP_EndSend(&server), 0);
  bool reset = true;
  EXPECT_EQ(RawReadAll(raw.fd, &reset), "HTTP/1.0 500 Server too busy\r\n\r\n<html></html>");
  EXPECT_FALSE(reset);
  EXPECT_NE(vlZTIP_SendText(&server, "late", 1), 0);
  RawSend(raw.fd, "still heard");
  char reply[1000] = {};
  EXPECT_EQ(vlZTIP_ReceiveReply(&server, reply, 999, 2, 0), 0);
  EXPECT_STREQ(reply, "still heard");
  vlZTIP_Close(&server);
}

// --- Files ------------------------------------------------------------------------------------

TEST_F(IPTest, SendFileMode30WritesAnImageHeader) {
  std::string image;
  for (int i = 0; i < 3000; ++i) image.push_back(static_cast<char>(i * 7));  // NULs included
  const struct {
    const char* name;
    const char* type;
  } kCases[] = {{"TavishMonitor.jpg", "image/jpeg"},
                {"velmorabaselogo.GIF", "image/gif"},
                {"x.png", "image/png"},
                {"noextension", "application/octet-stream"}};
  // The content type follows the file extension without regard to letter case; a name without an
  // extension gets application/octet-stream.
  uint32_t port = StartListener();
  for (const auto& c : kCases) {
    std::string path = this->path(c.name);
    vlzt::testing::WriteFile(path, image);
    RawSocket raw = RawConnect(port);
    // This request is never read by the server side.
    RawSend(raw.fd, "GET /images/x HTTP/1.0\r\n\r\n");
    uint32_t server = AcceptOne();
    EXPECT_EQ(vlZTIP_SendFile(&server, path.c_str(), 30), 0);
    EXPECT_EQ(vlZTIP_Close(&server), 0);  // the unread request must not turn into a reset
    // The header is exact: status line, Content-Type, and a Content-Length of 3000, followed by
    // the raw bytes.
    std::string expected = std::string("HTTP/1.0 200 OK\r\nContent-Type: ") + c.type +
                           "\r\nContent-Length: 3000\r\n\r\n" + image;
    bool reset = true;
    EXPECT_TRUE(RawReadAll(raw.fd, &reset) == expected) << c.name;
    EXPECT_FALSE(reset);
  }
}

TEST_F(IPTest, SendFileMode0SendsTheBytesAsTheyAre) {
  std::string data(3 << 20, '\0');
  // A fixed seed makes the 3 MB of bytes the same on every run.
  std::mt19937 random(42);
  for (char& ch : data) ch = static_cast<char>(random());
  std::string path = this->path("console.dat");
  vlzt::testing::WriteFile(path, data);
  RawSocket raw;
  uint32_t server = RawPair(raw);
  std::string got;
  std::thread reader([&] {
    got = RawReadAll(raw.fd);
    ::shutdown(raw.fd, SHUT_WR);
  });
  EXPECT_EQ(vlZTIP_SendFile(&server, path.c_str(), 0), 0);
  // The file's bytes must arrive unchanged and with no header, as `got == data` below checks.
  EXPECT_EQ(vlZTIP_CloseGracefully(&server, 2), 0);
  reader.join();
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
}

TEST_F(IPTest, SendFileThatCannotBeSent) {
  uint32_t port = StartListener();
  vlzt::testing::WriteFile(path("real.gif"), "GIF89a");
  const struct {
    std::string path;
    int32_t mode;
    int32_t code;
  } kCases[] = {
      {path("missing.gif"), 0, -15},
      {path("missing.gif"), 30, -15},
      {scratch(), 30, -15},  // a directory
      {scratch() + "/../" + scratch().substr(scratch().rfind('/') + 1) + "/real.gif", 30, -27},
      {scratch() + "\\..\\real.gif", 0, -27},
  };
  for (const auto& c : kCases) {
    RawSocket raw = RawConnect(port);
    uint32_t server = AcceptOne();
    EXPECT_EQ(vlZTIP_SendFile(&server, c.path.c_str(), c.mode), c.code) << c.path;
    vlZTIP_Close(&server);
    std::string got = RawReadAll(raw.fd);
    // Mode 30 answers a failure with a 404 status line; mode 0 sends nothing.
    if (c.mode == 30) {
      EXPECT_EQ(got.rfind("HTTP/1.0 404 Not Found\r\n", 0), 0u) << got;
    } else {
      EXPECT_EQ(got, "");
    }
  }
}

TEST_F(IPTest, ResetMidTransferWhileSendingAFile) {
  std::string path = this->path("big.bin");
  vlzt::testing::WriteFile(path, std::string(16 << 20, 'z'));
  RawSocket raw;
  // 16 MB against a 16 KB receive buffer, so the send is still running when the peer resets after
  // about 100000 bytes.
  uint32_t server = RawPair(raw, 16384);
  std::thread peer([&] {
    char buf[65536];
    size_t total = 0;
    while (total < 100000) {
      ssize_t n = ::recv(raw.fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      total += static_cast<size_t>(n);
    }
    raw.Reset();
  });
  auto start = Clock::now();
  // The reset ends the file send with -6 in under 3 seconds.
  EXPECT_EQ(vlZTIP_SendFile(&server, path.c_str(), 30), -6);
  EXPECT_LT(SecondsSince(start), 3.0);
  peer.join();
  vlZTIP_Close(&server);
}

// --- Closing ----------------------------------------------------------------------------------

TEST_F(IPTest, CloseGracefullyLetsThePeerReadTheWholeReply) {
  RawSocket raw;
  uint32_t server = RawPair(raw);
  // More request than the server reads: a plain close would reset the connection.
  RawSend(raw.fd, "GET / HTTP/1.0\r\n\r\n" + std::string(50000, 'q'));
  char buf[10];
  int32_t count = 0;
  // Reads only 10 of the roughly 50000 request bytes, leaving the rest unread.
  ASSERT_EQ(vlZTIP_Receive(&server, buf, 10, &count, 2, 0), 0);
  std::string page(200000, 'p');
  std::string got;
  bool reset = true;
  std::thread reader([&] {
    got = RawReadAll(raw.fd, &reset);
    ::shutdown(raw.fd, SHUT_WR);  // the browser closes once the page has come
  });
  EXPECT_EQ(vlZTIP_SendText(&server, page.c_str(), 1), 0);
  auto start = Clock::now();
  EXPECT_EQ(vlZTIP_CloseGracefully(&server, 2), 0);
  EXPECT_EQ(server, 0u);
  // The wait for the peer's end stops as soon as the reader shuts down.
  EXPECT_LT(SecondsSince(start), 1.5);  // the peer's close ended the wait
  reader.join();
  EXPECT_FALSE(reset);
  EXPECT_TRUE(got == page);
}

TEST_F(IPTest, CloseGracefullyWaitsNoLongerThanItsSeconds) {
  RawSocket raw;
  uint32_t server = RawPair(raw);
  auto start = Clock::now();
  // The wait ends after its one second.
  EXPECT_EQ(vlZTIP_CloseGracefully(&server, 1), 0);  // the peer never closes
  double took = SecondsSince(start);
  EXPECT_GE(took, 0.95);
  EXPECT_LT(took, 1.6);
  bool reset = true;
  // The peer sees an orderly end with no data.
  EXPECT_EQ(RawReadAll(raw.fd, &reset), "");
  EXPECT_FALSE(reset);
  uint32_t none = 0;
  // A zero handle gives -2.
  EXPECT_EQ(vlZTIP_CloseGracefully(&none, 1), -2);
}

TEST_F(IPTest, CloseRacingWithAReceiveInAnotherThread) {
  uint32_t port = StartListener();
  for (int i = 0; i < 30; ++i) {
    RawSocket raw = RawConnect(port);
    uint32_t server = AcceptOne();
    // The waiter gets its own copy because Close zeroes `server`.
    uint32_t copy = server;
    std::atomic<int32_t> rc{1};
    std::thread waiter([&] {
      char buf[1000];
      int32_t count = 0;
      rc = vlZTIP_Receive(&copy, buf, 999, &count, 5, 0);
    });
    // Odd rounds wait 20 ms, so the close comes both before and after the receive has started
    // waiting.
    if (i % 2) std::this_thread::sleep_for(20ms);
    auto start = Clock::now();
    EXPECT_EQ(vlZTIP_Close(&server), 0);
    waiter.join();
    EXPECT_LT(SecondsSince(start), 1.0);
    // A receive ended by a close of its handle gives -2, and a second close of the same value
    // gives -2 too.
    EXPECT_EQ(rc.load(), -2);
    EXPECT_EQ(vlZTIP_Close(&copy), -2);
    bool reset = true;
    EXPECT_EQ(RawReadAll(raw.fd, &reset), "");
  }
}

TEST_F(IPTest, DifferentHandlesDoNotWaitForEachOther) {
  uint32_t port = StartListener();
  RawSocket slow = RawConnect(port);
  uint32_t blocked = AcceptOne();
  std::thread waiter([&] {
    char buf[100];
    int32_t count = 0;
    // This connection stays silent until its 2-second time-out while the twenty round trips below
    // run on other handles.
    EXPECT_EQ(vlZTIP_Receive(&blocked, buf, 99, &count, 2, 0), -11);
  });
  std::this_thread::sleep_for(100ms);
  auto start = Clock::now();
  for (int i = 0; i < 20; ++i) {
    uint32_t client = 0;
    ASSERT_EQ(vlZTIP_Connect(&client, "127.0.0.1", port, 1, "", 0), 0);
    uint32_t server = AcceptOne();
    ASSERT_EQ(vlZTIP_SendText(&client, "ping\r\n", 1), 0);
    char reply[1000] = {};
    ASSERT_EQ(vlZTIP_ReceiveReply(&server, reply, 999, 2, 0), 0);
    vlZTIP_Close(&client);
    vlZTIP_Close(&server);
  }
  // All twenty round trips finish within a second, so none of them waited on the blocked receive.
  EXPECT_LT(SecondsSince(start), 1.0);
  waiter.join();
  vlZTIP_Close(&blocked);
}

}  // namespace
}  // namespace vlzt
