// Logons checked by the PAM stack of the service, with a configuration and a password file of
// the test's own, and the accounts whose commands can be run.
#include "platform/logon.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "tests/testing/pam_config.h"
#include "tests/testing/test_root.h"

namespace vlzt::platform {
namespace {

// The logon tests run only as root and only where the pam_pwdfile module is installed; otherwise
// they are skipped, not failed.
class LogonTest : public testing::TestRoot {
 protected:
  void SetUp() override {
    TestRoot::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "checking other users' logons needs root";
    if (!testing::HavePamPasswordFileModule()) GTEST_SKIP() << "pam_pwdfile is not installed";
  }
};

TEST_F(LogonTest, PasswordsAreCheckedByTheServicesPamStack) {
  // The configuration and password file live under the test root. "vlzt-ghost" has a password in
  // the file but no local account.
  testing::PamConfiguration pam(path("pam.d"), {{"nobody", "right pass"}, {"vlzt-ghost", "ghost"}});
  struct Case {
    const char* user;
    const char* password;
    bool accepted;
    const char* why;
  } cases[] = {
      {"nobody", "right pass", true, "the right password"},
      {"nobody", "wrong pass", false, "a wrong password"},
      {"nobody", "", false, "an empty password"},
      {"nobody", "right pass\nmore", false, "a password with more after it"},
      {"vlzt-ghost", "ghost", false, "a password of the file, but no such account"},
      {"", "right pass", false, "no user"},
  };
  // Each case checks both the result and that a reason is given exactly when the logon is refused.
  for (const Case& c : cases) {
    std::string reason;
    EXPECT_EQ(CheckLogonCredentials(c.user, c.password, "127.0.0.1", &reason), c.accepted) << c.why;
    EXPECT_EQ(reason.empty(), c.accepted) << c.why << ": " << reason;
  }
  // A configuration other users could change decides nothing.
  ASSERT_EQ(chmod(pam.folder().c_str(), 0777), 0);
  std::string reason;
  EXPECT_FALSE(CheckLogonCredentials("nobody", "right pass", "", &reason));
  EXPECT_NE(reason.find("may be changed by other users"), std::string::npos) << reason;
}

TEST_F(LogonTest, OnlyAccountsWithALoginShellCanRunCommands) {
  ProcessAccount account;
  std::string reason;
  // An unknown name fails as "no local account". "nobody" exists, yet it is refused because its
  // shell is not a login shell.
  EXPECT_FALSE(FindRunnableAccount("vlzt-no-such-user", account, &reason));
  EXPECT_NE(reason.find("no local account"), std::string::npos) << reason;
  EXPECT_FALSE(FindRunnableAccount("nobody", account, &reason)) << "nobody's shell is nologin";
  EXPECT_NE(reason.find("no login shell"), std::string::npos) << reason;
  EXPECT_FALSE(LocalAccountExists("vlzt-no-such-user"));
  EXPECT_TRUE(LocalAccountExists("nobody"));

  // AccountWithLoginShell returns a name and fills in its uid, or returns an empty name when no
  // account but root qualifies.
  unsigned uid = 0;
  const std::string user = testing::AccountWithLoginShell(&uid);
  if (user.empty()) GTEST_SKIP() << "no account other than root has a login shell";
  ASSERT_TRUE(FindRunnableAccount(user, account, &reason)) << reason;
  EXPECT_EQ(account.name, user);
  EXPECT_EQ(account.uid, uid);
  // The account's primary gid must also appear in its list of groups.
  EXPECT_NE(std::find(account.groups.begin(), account.groups.end(), account.gid), account.groups.end());
  EXPECT_FALSE(account.home.empty());
}

TEST_F(LogonTest, WipedSecretsLeaveNoBytesBehind) {
  std::string secret(100, 'x');
  // Shrinking keeps the capacity, so the 90 bytes past the new size still hold 'x'.
  secret.resize(10);  // the longer text's bytes still sit in the buffer
  const char* buffer = secret.data();
  const size_t capacity = secret.capacity();
  // WipeSecret must clear the whole capacity, not only the size, and must empty the string without
  // freeing its buffer.
  WipeSecret(secret);
  EXPECT_TRUE(secret.empty());
  // The unchanged data pointer shows the same buffer is still owned, so scanning it up to
  // `capacity` reads memory the string holds.
  EXPECT_EQ(secret.data(), buffer);
  EXPECT_EQ(std::count(buffer, buffer + capacity, 'x'), 0);
}

}  // namespace
}  // namespace vlzt::platform
