// The virtual command session through the web server: logons checked by a PAM configuration
// of the test's own, commands run as the user who logged on, time-outs, runs not waited for,
// cancels and second runs from the same session, the results section, the files of a run and
// the page's numbers; then the disabled page and the administrator logon in front of the page.
#include "web/remote_exec_page.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <thread>

#include "platform/logon.h"
#include "tests/testing/pam_config.h"
#include "tests/web/web_fixture.h"
#include "web/report_pages.h"
#include "web/web_server.h"

namespace vlzt::testing {
namespace {

constexpr const char* kPassword = "run pass %!";
constexpr const char* kLogonFailed = "Unable to logon using the above logon details";
constexpr const char* kAlreadyRunning = "The active command, which was already running has now been cancelled.";

// `text` as a browser sends a form field.
std::string Encode(const std::string& text) {
  std::string out;
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

using Fields = std::vector<std::pair<std::string, std::string>>;

std::string Body(const Fields& fields) {
  std::string body;
  for (const auto& [name, value] : fields) body += (body.empty() ? "" : "&") + name + "=" + Encode(value);
  return body;
}

// The text between `before` and the next `after` ("" when there is none).
std::string Between(const std::string& text, const std::string& before, const std::string& after) {
  size_t start = text.find(before);
  if (start == std::string::npos) return "";
  start += before.size();
  size_t end = text.find(after, start);
  return end == std::string::npos ? "" : text.substr(start, end - start);
}

bool StartsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

struct Page {
  std::string body;
  std::string results() const { return Between(body, "readonly>", "</textarea>"); }
  std::string result() const { return Between(body, "Previous Return Code :</td><td>", "</td>"); }
  std::string commands() const { return Between(body, "wrap=\"off\">", "</textarea>"); }
  bool has(const std::string& text) const { return body.find(text) != std::string::npos; }
};

class RemoteExecTest : public WebServerTest {
 protected:
  void SetUp() override {
    WebServerTest::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "logons of other users and commands run as them need root";
    if (!HavePamPasswordFileModule()) GTEST_SKIP() << "pam_pwdfile is not installed";
    user_ = AccountWithLoginShell(&uid_);
    if (user_.empty()) GTEST_SKIP() << "no account other than root has a login shell to run commands as";
    pam_ = std::make_unique<PamConfiguration>(
        path("pam.d"), Fields{{user_, kPassword}, {"nobody", "nobody pass"}, {"vlzt-ghost", "ghost pass"}});
    ForgetReportPageSettings();
    SetPageBuilders(ReportPageBuilders());
    Setting("EnableRExecSessions", 1);
    Setting("WebSessionLogon", 3);
    Start();
    cookie_ = SessionCookieOf(Get("/ZTRExec.htm"));
    ASSERT_FALSE(cookie_.empty());
  }
  void TearDown() override {
    // Whatever a failed test left running goes with its session.
    if (!cookie_.empty()) ManageWebSessions(kSessionCancelProcess, cookie_, "127.0.0.1", nullptr, nullptr, 0);
    WebServerTest::TearDown();
    pam_.reset();
  }
  Page Form(const Fields& fields) {
    Response r = Post("/ZTRExec.sgp", Body(fields), cookie_);
    EXPECT_EQ(r.status, "HTTP/1.0 200 0K") << r.raw.substr(0, 2000) << Log();
    // Pages go out with CR LF line ends.
    std::string body;
    for (size_t i = 0; i < r.body.size(); ++i)
      if (!(r.body[i] == '\r' && i + 1 < r.body.size() && r.body[i + 1] == '\n')) body += r.body[i];
    return Page{body};
  }
  // Logs on (unless a password is remembered) and runs `commands`.
  Page Run(const std::string& commands, Fields more = {}, bool withPassword = true) {
    Fields fields = {{"hUserID", user_}};
    if (withPassword) fields.emplace_back("hPassword", kPassword);
    fields.emplace_back("hCommands", commands);
    bool timeout = false;
    for (const auto& f : more) timeout |= f.first == "hTimeout";
    if (!timeout) more.emplace_back("hTimeout", "20");
    fields.insert(fields.end(), more.begin(), more.end());
    fields.emplace_back("RunBtn", "Logon & Run Command(s) Now");
    return Form(fields);
  }
  bool Running() { return ManageWebSessions(kSessionIsRunning, cookie_, "127.0.0.1", nullptr, nullptr, 0) == 1; }
  // Waits until a run's commands have begun (they print "started" first), so that the
  // session knows their process.
  void WaitUntilStarted() {
    auto started = [&] {
      std::error_code ec;
      for (const auto& entry : std::filesystem::directory_iterator(RunFolder(), ec))
        if (entry.path().extension() == ".out" && ReadFile(entry.path().string()) == "started\n") return true;
      return false;
    };
    auto end = Clock::now() + std::chrono::seconds(20);
    while (!started() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(started());
    ASSERT_TRUE(Running());
  }
  std::string RunFolder() { return path("home/html/RemoteExec"); }

  std::unique_ptr<PamConfiguration> pam_;
  std::string user_;
  unsigned uid_ = 0;
  std::string cookie_;
};

TEST_F(RemoteExecTest, LogonRunsTheCommandsAsTheUserAndRemembersThePassword) {
  Page first = Form({});
  EXPECT_TRUE(first.has("Please enter your User and Password")) << first.body;
  EXPECT_TRUE(first.has("[You are not logged on]"));
  EXPECT_TRUE(first.has("<input type=\"password\" name=\"hPassword\""));

  Page wrong = Form({{"hUserID", user_}, {"hPassword", "not it"}, {"hCommands", "echo never"}, {"hTimeout", "5"}});
  EXPECT_TRUE(wrong.has(kLogonFailed)) << wrong.body;
  EXPECT_EQ(wrong.result(), "N/A\n");
  EXPECT_EQ(wrong.results(), "");
  EXPECT_TRUE(wrong.has("[Press your Browser Back Button to retrieve previous commands]"));
  EXPECT_TRUE(Logged("An error occurred logging on as user " + user_)) << Log();

  // A browser sends CR LF line ends; the shell gets plain lines.
  Page ran = Run("echo hello\r\nid -u\r\npwd\r\necho \"$HOME\" \"${VLZT_ROOT:-no-root}\"\r\n");
  EXPECT_EQ(ran.result(), "The command executed successfully. The results are shown below.\n") << ran.body;
  const std::string home = platform::EscapeHtml(std::string(getpwnam(user_.c_str())->pw_dir));
  const std::string start = access(getpwnam(user_.c_str())->pw_dir, X_OK) == 0 ? home : "/";
  EXPECT_EQ(ran.results().substr(0, ran.results().find("\n\n---")),
            "hello\n" + std::to_string(uid_) + "\n" + start + "\n" + home + " no-root\n")
      << ran.results();
  EXPECT_NE(ran.results().find("--------------- Original Command(s) Follows ---------------\n\necho hello\nid -u\n"),
            std::string::npos)
      << ran.results();
  EXPECT_EQ(ran.commands().substr(0, 11), "echo hello\n");
  EXPECT_TRUE(ran.has("value=\"Logoff the Remote Session (user " + user_ + ")\"")) << ran.body;
  EXPECT_TRUE(ran.has("<input type=\"hidden\" name=\"hUserID\" value=\"" + user_ + "\">"));
  EXPECT_FALSE(ran.has("name=\"hPassword\""));

  // The session remembers the password: the next run needs none.
  Page again = Run("id -un", {}, false);
  EXPECT_EQ(again.results().substr(0, user_.size() + 1), user_ + "\n") << again.body;

  // Logoff forgets it.
  Page off = Form({{"hUserID", user_}, {"LogoffBtn", "Logoff the Remote Session (user " + user_ + ")"}});
  EXPECT_TRUE(off.has("[You are not logged on]")) << off.body;
  EXPECT_TRUE(off.has("href=\"ZTLogout.htm?\"")) << "the page's session text is empty after a logoff";
  Page after = Run("echo never", {}, false);
  EXPECT_TRUE(after.has(kLogonFailed)) << after.body;
}

TEST_F(RemoteExecTest, AccountsThatCannotRunCommandsAreRefused) {
  // Both pass the password check: nobody has no login shell, the other no account at all.
  for (const auto& [user, password] : Fields{{"nobody", "nobody pass"}, {"vlzt-ghost", "ghost pass"}}) {
    Page page =
        Form({{"hUserID", user}, {"hPassword", password}, {"hCommands", "touch /tmp/vlzt-never"}, {"hTimeout", "5"}});
    EXPECT_TRUE(page.has(kLogonFailed)) << user;
    EXPECT_EQ(page.results(), "") << user;
  }
  EXPECT_TRUE(Logged("Cannot impersonate user as the logon for user nobody failed")) << Log();
}

TEST_F(RemoteExecTest, ReturnCodesErrorsAndOutputThatIsNotMarkup) {
  Page code = Run("echo partial\nexit 3");
  EXPECT_EQ(code.result(), "The command returned the code 3. Any results are shown below.\n");
  EXPECT_EQ(code.results().substr(0, 8), "partial\n");

  Page errors = Run("echo oops 1>/dev/stderr");
  EXPECT_TRUE(StartsWith(errors.results(),
                         "\n\n-------------- The Following Errors Occurred --------------\n\noops\n\n\n-----"))
      << errors.results();

  Page markup = Run("printf '</textarea><script>alert(1)</script>'");
  EXPECT_FALSE(markup.has("<script>alert(1)")) << markup.body;
  EXPECT_TRUE(StartsWith(markup.results(), "&lt;/textarea&gt;&lt;script&gt;alert(1)&lt;/script&gt;\n\n--"))
      << markup.results();

  // The run's files went with the page; their folder is the service's alone.
  struct stat st;
  ASSERT_EQ(lstat(RunFolder().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(std::filesystem::is_empty(RunFolder()));
}

TEST_F(RemoteExecTest, TimeOutsAndRunsNotWaitedFor) {
  auto start = Clock::now();
  Page ended = Run("echo begun\nsleep 30\necho finished", {{"hTimeout", "5"}});
  const double seconds = SecondsSince(start);
  EXPECT_EQ(ended.result(), "<b>The command timed out before completing</b>\n") << ended.body;
  EXPECT_GE(seconds, 4.5);
  EXPECT_LT(seconds, 20);
  EXPECT_EQ(ended.results().substr(0, 6), "begun\n");
  EXPECT_TRUE(ended.has("value=\"5\""));
  EXPECT_TRUE(Logged(" timed out. The process will be cancelled")) << Log();

  struct Case {
    std::string timeout;
    std::string shown;  // the time-out field's value on the next page
  } cases[] = {{"abc", "30"}, {"0", "0"}, {"-1", "30"}, {"7", "7"}};
  for (const Case& c : cases) {
    Page page = Run("sleep 0.3; echo done", {{"hTimeout", c.timeout}});
    EXPECT_EQ(page.results().substr(0, 5), "done\n") << c.timeout;
    EXPECT_TRUE(page.has("name=\"hTimeout\" size=\"6\" value=\"" + c.shown + "\"")) << c.timeout;
  }

  start = Clock::now();
  Page quick = Run("sleep 3; echo late", {{"hDontWait", "ON"}});
  EXPECT_LT(SecondsSince(start), 3);
  EXPECT_EQ(quick.result(), "The command executed successfully.\n") << quick.body;
  EXPECT_TRUE(StartsWith(quick.results(), "\n\n--------------- Original")) << "no output yet";
  EXPECT_TRUE(quick.has("value=\"ON\" CHECKED"));
  EXPECT_FALSE(Running()) << "a run not waited for does not hold the session";
  // It can still be cancelled.
  Page cancel = Form({{"CancelBtn", "Cancel Running Command(s)"}});
  EXPECT_TRUE(cancel.has("The job was successfully cancelled")) << cancel.body;
}

TEST_F(RemoteExecTest, SecondRunsAndCancelsFromTheSameSession) {
  Page first;
  std::thread runner([&] { first = Run("echo started\nsleep 30\necho first-finished", {{"hTimeout", "0"}}); });
  WaitUntilStarted();
  auto start = Clock::now();
  Page second = Run("echo second");
  runner.join();
  EXPECT_LT(SecondsSince(start), 20);
  EXPECT_TRUE(second.has(kAlreadyRunning)) << second.body;
  EXPECT_EQ(second.results(), "") << "nothing new was run";
  EXPECT_EQ(second.result(), "N/A\n");
  EXPECT_TRUE(StartsWith(first.results(), "started\n\n\n--------------- Original")) << first.results();
  EXPECT_EQ(first.result(), "The command returned the code 137. Any results are shown below.\n") << first.body;

  std::thread again([&] { first = Run("echo started\nsleep 30\necho first-finished", {{"hTimeout", "0"}}); });
  WaitUntilStarted();
  Page cancel = Form({{"CancelBtn", "Cancel Running Command(s)"}});
  again.join();
  EXPECT_TRUE(cancel.has("The job was successfully cancelled ...")) << cancel.body;
  EXPECT_TRUE(cancel.has("value=\"Logoff the Remote Session")) << "a remembered password counts as logged on";
  EXPECT_TRUE(StartsWith(first.results(), "started\n\n\n--------------- Original")) << first.results();
  EXPECT_TRUE(Logged(") is being cancelled & will be terminated <<<")) << Log();

  // Nothing runs now: nothing to cancel.
  Page nothing = Form({{"CancelBtn", "Cancel Running Command(s)"}});
  EXPECT_TRUE(nothing.has("The current job could not be cancelled.")) << nothing.body;
}

TEST_F(RemoteExecTest, LineCountsOfTheTextAreas) {
  struct Case {
    const char* output;
    const char* commands;
    int outputRows;
    int commandRows;
  } cases[] = {{"0", "0", 15, 10}, {"600", "600", 15, 10}, {"40", "3", 40, 3}, {"500", "1", 500, 1}, {"x", "", 15, 10}};
  for (const Case& c : cases) {
    Page page = Form({{"hOutputLines", c.output}, {"hCommandLines", c.commands}});
    const std::string rows = "rows=\"" + std::to_string(c.commandRows) + "\" cols=\"66\" wrap=\"off\">";
    EXPECT_TRUE(page.has("name=\"hCommands\" " + rows)) << c.commands;
    EXPECT_TRUE(page.has("name=\"hResults\" rows=\"" + std::to_string(c.outputRows) + "\"")) << c.output;
    EXPECT_TRUE(page.has("name=\"hOutputLines\" size=\"4\" value=\"" + std::to_string(c.outputRows) + "\""));
  }
}

TEST_F(RemoteExecTest, ALinkInPlaceOfTheRunFolderIsNotFollowed) {
  const std::string elsewhere = path("elsewhere");
  platform::MakeDirectories(elsewhere);
  WriteFile(elsewhere + "/kept.bat", "x");
  std::filesystem::remove(RunFolder());
  ASSERT_EQ(symlink(elsewhere.c_str(), RunFolder().c_str()), 0);
  EXPECT_EQ(PrepareRemoteExecDirectory(path("home/html")), 0) << "the clean-up at start does not go there";
  EXPECT_EQ(ReadFile(elsewhere + "/kept.bat"), "x");
  Page page = Run("echo hello");
  EXPECT_TRUE(page.has("An internal error has prevented the commands from being run.")) << page.body;
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(elsewhere), std::filesystem::directory_iterator()), 1);
  EXPECT_TRUE(Logged("Unable to create required files below ")) << Log();
}

// Without the logon setup: the pages' logon and the disabled page.
class RemoteExecPagesTest : public WebServerTest {
 protected:
  void SetUp() override {
    WebServerTest::SetUp();
    ForgetReportPageSettings();
    SetPageBuilders(ReportPageBuilders());
  }
};

TEST_F(RemoteExecPagesTest, DisabledPage) {
  Setting("WebSessionLogon", 3);
  Setting("EnableRExecSessions", 0);
  Start();
  Response r = Get("/ZTRExec.sgp");
  EXPECT_EQ(r.status, "HTTP/1.0 200 0K");
  EXPECT_NE(r.body.find("<title>WEBTEST - Velmora Tavish Log Monitor - Virtual Command Session</title>"),
            std::string::npos);
  EXPECT_NE(r.body.find("The virtual session facility has been disabled on this server."), std::string::npos);
  EXPECT_NE(r.body.find("href=\"ZTLogout.htm?" + SessionCookieOf(r) + "\""), std::string::npos) << r.body;
  EXPECT_EQ(r.body.find("RExecForm"), std::string::npos);
  EXPECT_TRUE(Logged("Attempt to access virtual session forbidden by installation"));
}

TEST_F(RemoteExecPagesTest, TheAdministratorLogonComesFirstUnlessTheModeIsThree) {
  SetAdminPassword("admin pass");
  Setting("EnableRExecSessions", 1);
  Setting("WebSessionLogon", 2);
  Start();
  EXPECT_EQ(Get("/LogStatus.htm").status, "HTTP/1.0 200 0K") << "mode 2 asks only for the virtual session";
  Response asked = Get("/ZTRExec.htm");
  EXPECT_EQ(asked.status, "HTTP/1.0 302 Redirect");
  EXPECT_EQ(asked.Header("Location"), "ZTLogon.sgp?/ZTRExec.htm?/ZTRExec.htm");
  // The logon form posts back to the page, which then shows the session's form.
  Response logged = Post("/ZTRExec.htm", "hPassword=admin+pass&btnLogon=Login+to+Velmora");
  EXPECT_EQ(logged.status, "HTTP/1.0 200 0K") << logged.raw.substr(0, 500);
  EXPECT_NE(logged.body.find("name=\"RExecForm\""), std::string::npos);
  EXPECT_NE(logged.body.find("Please enter your User and Password"), std::string::npos);
  const std::string cookie = SessionCookieOf(logged);
  EXPECT_NE(logged.body.find("href=\"ZTLogout.htm?" + cookie + "\""), std::string::npos);
  EXPECT_EQ(Post("/ZTRExec.sgp", "hOutputLines=20", cookie).status, "HTTP/1.0 200 0K");
}

}  // namespace
}  // namespace vlzt::testing
