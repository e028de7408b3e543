// Network messages: who can be reached and where the message lands, names that must never
// become paths, the spool's framing under awkward texts, concurrent senders and failing
// appends, and the terminals of a logged-on user (pseudo-terminals standing in for them).
#include "platform/messenger.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmpx.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/machine_root.h"
#include "platform/registry.h"
#include "tests/testing/test_root.h"

namespace vlzt {
namespace {

using namespace platform;
using testing::ReadFile;
using testing::WriteFile;

std::string CurrentUser() {
  passwd* pw = getpwuid(getuid());
  return pw ? pw->pw_name : "";
}

// A pseudo-terminal standing for one terminal of a logged-on user.
class Pty {
 public:
  Pty() {
    master_ = UniqueFd(posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!master_ || grantpt(master_.get()) != 0 || unlockpt(master_.get()) != 0) return;
    char name[128];
    if (ptsname_r(master_.get(), name, sizeof name) != 0) return;
    slavePath_ = name;
    // Held open, so the terminal stays alive while the sender opens and closes it.
    slave_ = UniqueFd(open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  }
  bool ok() const { return master_ && slave_; }
  // The name below /dev, as sessions record it ("pts/3").
  std::string line() const { return slavePath_.substr(5); }
  void Mode(mode_t mode) const { chmod(slavePath_.c_str(), mode); }

  // Everything the terminal received until `until` shows up or ten seconds pass, carriage
  // returns dropped (the terminal adds its own at line ends).
  std::string Read(const std::string& until) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (received_.find(until) == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p{master_.get(), POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buffer[4096];
      ssize_t n = read(master_.get(), buffer, sizeof buffer);
      for (ssize_t i = 0; i < n; ++i)
        if (buffer[i] != '\r') received_ += buffer[i];
    }
    return received_;
  }
  // What arrives within a short look (for terminals that must get nothing).
  std::string Pending() {
    char buffer[4096];
    ssize_t n = read(master_.get(), buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
  }

 private:
  UniqueFd master_;
  UniqueFd slave_;
  std::string slavePath_;
  std::string received_;
};

class MessengerTest : public testing::TestRoot {
 protected:
  void SetUp() override {
    TestRoot::SetUp();
    ASSERT_EQ(EnsureMachineRoot(root()), 0);
    ASSERT_EQ(RegPutValue(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName",
                          "ComputerName", REG_SZ, "HOSTA"),
              0);
    // Never the real session list: a test must not write to anybody's terminal.
    utmp_ = path("utmp");
    WriteFile(utmp_, "");
    setenv("VLZT_TEST_UTMP", utmp_.c_str(), 1);
    other_ = path("hostb-root");
    ASSERT_EQ(EnsureMachineRoot(other_), 0);
    WriteFile(JoinPath(root(), "computers"),
              "# the network\nHOSTB=" + other_ + "\nGONE=" + path("no-such-root") + "\nOPS DESK=" + other_ + "\n");
  }
  void TearDown() override {
    unsetenv("VLZT_TEST_UTMP");
    ResetClock();
    TestRoot::TearDown();
  }

  static std::vector<NetMessage> Messages(const std::string& machineRoot, uint64_t* skipped = nullptr) {
    std::vector<NetMessage> out;
    uint64_t offset = 0;
    EXPECT_EQ(ReadNetMessages(MessengerSpoolPath(machineRoot), &offset, [&](const NetMessage& m) { out.push_back(m); },
                              skipped),
              0u);
    return out;
  }

  // Sessions of `user` on the terminals `lines`, plus entries that are no sessions.
  void Sessions(const std::string& user, const std::vector<std::string>& lines) {
    std::string data;
    auto add = [&](short type, const std::string& who, const std::string& line) {
      utmpx u{};
      u.ut_type = type;
      u.ut_pid = getpid();
      std::strncpy(u.ut_user, who.c_str(), sizeof u.ut_user);
      std::strncpy(u.ut_line, line.c_str(), sizeof u.ut_line);
      data.append(reinterpret_cast<const char*>(&u), sizeof u);
    };
    add(BOOT_TIME, "reboot", "~");
    for (const std::string& line : lines) add(USER_PROCESS, user, line);
    add(DEAD_PROCESS, user, "pts/999");
    add(USER_PROCESS, user, "../etc/hostname");
    WriteFile(utmp_, data);
  }

  std::string utmp_;
  std::string other_;
};

TEST_F(MessengerTest, RecipientsAndWhereTheirMessagesLand) {
  const std::string user = CurrentUser();
  ASSERT_FALSE(user.empty());
  struct Case {
    std::string server;
    std::string recipient;
    uint32_t result;
    std::string landsIn;  // root whose spool gets the message
    std::string from;
  };
  const std::vector<Case> cases = {
      {"", "HOSTA", 0, root(), "HOSTA"},
      {"", "hosta", 0, root(), "HOSTA"},
      {".", "HostA", 0, root(), "HOSTA"},
      {"\\\\hosta", "HOSTA", 0, root(), "HOSTA"},
      {"", "hostb", 0, other_, "HOSTA"},
      {"", user, 0, root(), "HOSTA"},
      {"\\\\HOSTB", user, 0, other_, "HOSTB"},
      {"\\\\HOSTB", "HOSTB", 0, other_, "HOSTB"},
      {"\\HOSTB", "hosta", 0, root(), "HOSTB"},
      {"OPS DESK", "HOSTA", 0, root(), "OPS DESK"},
      {"", "nosuchuser-zq", kErrorNameNotFound, "", ""},
      {"", "GONE", kErrorNameNotFound, "", ""},  // in the map, but not there
      {"\\\\NOSUCH", "HOSTA", kErrorBadNetPath, "", ""},
      {"\\\\GONE", "HOSTA", kErrorBadNetPath, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("server '" + c.server + "' recipient '" + c.recipient + "'");
    size_t before = c.landsIn.empty() ? 0 : Messages(c.landsIn).size();
    std::string text = "to " + c.recipient + " from " + c.server;
    ASSERT_EQ(NetMessageBufferSend(c.server, c.recipient, text), c.result);
    if (c.landsIn.empty()) continue;
    auto got = Messages(c.landsIn);
    ASSERT_EQ(got.size(), before + 1);
    EXPECT_EQ(got.back().to, c.recipient);
    EXPECT_EQ(got.back().from, c.from);
    EXPECT_EQ(got.back().text, text);
  }
}

TEST_F(MessengerTest, NamesThatAreNoPlainNamesAreRefusedAndNeverBecomePaths) {
  // Each would reach a file outside the spool if a name were ever joined to a folder.
  const std::string outside = path("x");
  WriteFile(outside, "untouched");
  const std::vector<std::string> names = {
      "",          "..",           "../x",        "../../scratch/x", "a/b",          "/etc/passwd",
      "x..y",      ".hidden",      "a\\b",        "tab\tname",       "line\nbreak",  std::string("nul\0x", 5),
      "esc\x1b[2J", "del\x7f",     std::string(kMaxNetMessageName + 1, 'a'), outside};
  for (const std::string& name : names) {
    SCOPED_TRACE("recipient '" + name + "'");
    EXPECT_EQ(NetMessageBufferSend("", name, "text"), kErrorNameNotFound);
  }
  EXPECT_EQ(ReadFile(outside), "untouched");
  EXPECT_TRUE(Messages(root()).empty());
  EXPECT_TRUE(Messages(other_).empty());
  EXPECT_EQ(NetMessageBufferSend("", "HOSTA", std::string(kMaxNetMessageBytes + 1, 'm')), kErrorInvalidParameter);
}

TEST_F(MessengerTest, AnyTextComesBackWholeAndInOrder) {
  std::string everyByte;
  for (int i = 0; i < 3 * 1024 * 1024; ++i) everyByte += static_cast<char>(i * 7 % 256);
  const std::vector<std::string> texts = {
      "",
      "\n",
      "plain",
      std::string("with\0nul\0bytes", 14),
      "looks like a record:\nMESSAGE time=1 from=A to=B length=3\nabc\n",
      "MESSAGE time=1 from=A to=B length=999999\n",
      "no line end at the end\r",
      everyByte,
  };
  SetClockFixed(1700000000);
  for (const std::string& t : texts) ASSERT_EQ(NetMessageBufferSend("", "HOSTA", t), 0u);
  uint64_t skipped = 0;
  auto got = Messages(root(), &skipped);
  ASSERT_EQ(got.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(got[i].text == texts[i]) << "sizes " << got[i].text.size() << " and " << texts[i].size();
    EXPECT_EQ(got[i].time, 1700000000);
    EXPECT_EQ(got[i].from, "HOSTA");
  }
  EXPECT_EQ(skipped, 0u);
  // Names with blanks and the header's own characters survive the header line too.
  ASSERT_EQ(NetMessageBufferSend("OPS DESK", "HOSTA", "x"), 0u);
  EXPECT_EQ(Messages(root()).back().from, "OPS DESK");
}

TEST_F(MessengerTest, TwoProcessesSendingAtOnceLoseAndTearNothing) {
  constexpr int kEach = 1000;
  // Texts of many sizes, some larger than a pipe or page, some that look like headers.
  auto text = [](int sender, int n) {
    std::string t = "sender " + std::to_string(sender) + " message " + std::to_string(n) + "\n";
    if (n % 7 == 0) t += "MESSAGE time=0 from=X to=Y length=5\n";
    t += std::string(static_cast<size_t>((n * 977) % 9000), static_cast<char>('a' + sender));
    return t;
  };
  std::vector<pid_t> children;
  for (int sender = 0; sender < 2; ++sender) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failed = 0;
      for (int n = 0; n < kEach; ++n)
        if (NetMessageBufferSend("", "HOSTA", text(sender, n)) != 0) ++failed;
      _exit(failed == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  uint64_t skipped = 0;
  auto got = Messages(root(), &skipped);
  EXPECT_EQ(skipped, 0u);
  ASSERT_EQ(got.size(), 2u * kEach);
  int next[2] = {0, 0};
  for (const NetMessage& m : got) {
    int sender = m.text.rfind("sender 1 ", 0) == 0 ? 1 : 0;
    ASSERT_LT(next[sender], kEach);
    ASSERT_TRUE(m.text == text(sender, next[sender])) << "sender " << sender << " message " << next[sender];
    ++next[sender];
  }
  EXPECT_EQ(next[0], kEach);
  EXPECT_EQ(next[1], kEach);
}

TEST_F(MessengerTest, AFailedAppendLeavesNoHalfMessage) {
  ASSERT_EQ(NetMessageBufferSend("", "HOSTA", "first"), 0u);
  const std::string spool = MessengerSpoolPath(root());
  const auto size = std::filesystem::file_size(spool);
  // A child whose files may not grow much further stands in for a full disk.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{static_cast<rlim_t>(size + 1000), static_cast<rlim_t>(size + 1000)};
    setrlimit(RLIMIT_FSIZE, &limit);
    _exit(NetMessageBufferSend("", "HOSTA", std::string(1024 * 1024, 'x')) == kErrorDiskFull ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the send did not report a full disk";
  EXPECT_EQ(std::filesystem::file_size(spool), size);
  ASSERT_EQ(NetMessageBufferSend("", "HOSTA", "after"), 0u);
  uint64_t skipped = 0;
  auto got = Messages(root(), &skipped);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].text, "after");
  EXPECT_EQ(skipped, 0u);
}

TEST_F(MessengerTest, ASpoolThatCannotBeWrittenFailsWithoutFollowingLinks) {
  const std::string spool = MessengerSpoolPath(other_);
  const std::string target = path("elsewhere");
  WriteFile(target, "keep");
  ASSERT_EQ(symlink(target.c_str(), spool.c_str()), 0);
  EXPECT_EQ(NetMessageBufferSend("", "HOSTB", "text"), kErrorAccessDenied);
  EXPECT_EQ(ReadFile(target), "keep");
  ASSERT_EQ(unlink(spool.c_str()), 0);
  ASSERT_EQ(mkdir(spool.c_str(), 0755), 0);
  EXPECT_EQ(NetMessageBufferSend("", "HOSTB", "text"), kErrorAccessDenied);
  // The local computer is not affected.
  EXPECT_EQ(NetMessageBufferSend("", "HOSTA", "text"), 0u);
}

TEST_F(MessengerTest, ReadersSkipDamageAndWaitForRecordsBeingWritten) {
  const std::string spool = MessengerSpoolPath(root());
  const std::string good = "MESSAGE time=5 from=A%20B to=c%3Dd length=2\nok\n";
  // A record cut short by a writer that died, then a whole one.
  WriteFile(spool, "MESSAGE time=1 from=A to=B length=10\nshort" + good);
  uint64_t offset = 0;
  uint64_t skipped = 0;
  std::vector<NetMessage> got;
  auto collect = [&](const NetMessage& m) { got.push_back(m); };
  ASSERT_EQ(ReadNetMessages(spool, &offset, collect, &skipped), 0u);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].from, "A B");
  EXPECT_EQ(got[0].to, "c=d");
  EXPECT_EQ(got[0].text, "ok");
  EXPECT_EQ(skipped, 42u);

  // A record still being written is left for the next look.
  const std::string whole = "MESSAGE time=6 from=A to=B length=10\n0123456789\n";
  for (size_t cut : {size_t{3}, size_t{20}, whole.size() - 1}) {
    SCOPED_TRACE(cut);
    uint64_t at = offset;
    std::string partial = ReadFile(spool) + whole.substr(0, cut);
    WriteFile(spool, partial);
    ASSERT_EQ(ReadNetMessages(spool, &at, collect, nullptr), 0u);
    EXPECT_EQ(got.size(), 1u);
    EXPECT_EQ(at, offset);
    WriteFile(spool, partial.substr(0, partial.size() - cut));
  }
  WriteFile(spool, ReadFile(spool) + whole);
  ASSERT_EQ(ReadNetMessages(spool, &offset, collect, nullptr), 0u);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].text, "0123456789");

  // An emptied spool is read again from its start.
  WriteFile(spool, good);
  ASSERT_EQ(ReadNetMessages(spool, &offset, collect, nullptr), 0u);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(offset, good.size());
}

TEST_F(MessengerTest, ALoggedOnUserSeesTheMessageOnTerminalsThatAcceptMessages) {
  const std::string user = CurrentUser();
  Pty accepting, refusing;
  ASSERT_TRUE(accepting.ok() && refusing.ok());
  accepting.Mode(0620);
  refusing.Mode(0600);  // mesg n
  Sessions(user, {accepting.line(), refusing.line()});
  SetClockFixed(1700000000);
  ASSERT_EQ(NetMessageBufferSend("", user, "Disk full\n\x1b[2Jcleared?\x07 caf\xc3\xa9 \x9b"), 0u);
  std::string shown = accepting.Read(" ?\n");
  EXPECT_NE(shown.find("Message from HOSTA to " + user + " on "), std::string::npos) << shown;
  EXPECT_NE(shown.find(" ...\nDisk full\n^[[2Jcleared?^G caf\xc3\xa9 ?\n"), std::string::npos) << shown;
  EXPECT_EQ(shown.find('\x1b'), std::string::npos);
  EXPECT_EQ(refusing.Pending(), "");
  // The spool keeps the text as it was sent.
  EXPECT_EQ(Messages(root()).back().text, "Disk full\n\x1b[2Jcleared?\x07 caf\xc3\xa9 \x9b");
}

TEST_F(MessengerTest, ATerminalThatDoesNotReadCannotHoldTheSenderUp) {
  const std::string user = CurrentUser();
  Pty stuck, other;
  ASSERT_TRUE(stuck.ok() && other.ok());
  stuck.Mode(0620);
  other.Mode(0620);
  Sessions(user, {stuck.line(), other.line()});
  // Far more than a terminal buffers, as control characters are shown two for one.
  std::string text(256 * 1024, '\x01');
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(NetMessageBufferSend("", user, text), 0u);
  // One second of patience in all; the bound only tells "returned" from "hung".
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_TRUE(Messages(root()).back().text == text);
  EXPECT_NE(other.Read("^A^A").find("Message from HOSTA"), std::string::npos);
}

TEST(PrintableMessageText, ControlCharactersAndBrokenCharactersAreDefused) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text\n\tindented", "plain text\n\tindented"},
      {"\x1b]0;title\x07", "^[]0;title^G"},
      {"\r\x7f", "^M^?"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"\xc2\x9b" "31m", "??31m"},  // CSI as a UTF-8 C1 character
      {"\x9b" "31m", "?31m"},
      {"\xc3", "?"},
      {"\xe2\x82", "??"},
      {"\xed\xa0\x80", "???"},  // a surrogate
      {"\xc0\xaf", "??"},       // an overlong '/'
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(PrintableMessageText(in), out) << in;
}

}  // namespace
}  // namespace vlzt
