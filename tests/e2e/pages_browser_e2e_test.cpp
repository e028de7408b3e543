// The report pages in a real browser: the whole service runs with a few alerts (one of them a
// log line holding a script), an event log it cannot monitor and a site header of its own, and
// headless Chromium loads the logon, home, status, recent errors and configuration check
// pages. Each page loads without console errors or broken images, the logon form opens the
// page first asked for, the auto-refresh box submits AutoRefresh=On, and the test-alert form
// raises a level-5 alert; in the virtual command session a local user (checked by a PAM
// configuration of the test's own) runs "echo hello" from the form. Screenshots of each page
// go to <build>/screenshots.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "alerting/stored_messages.h"
#include "platform/machine_root.h"
#include "platform/profile.h"
#include "platform/scm.h"
#include "support/names.h"
#include "support/vlHlpSvcs.h"
#include "support/vlZTIP.h"
#include "support/vlZTREG.h"
#include "tests/testing/pam_config.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/testing/test_root.h"

namespace vlzt {
namespace {

using namespace platform;

constexpr const char* kPassword = "browser-pass";
constexpr const char* kUserPassword = "user-pass";

class PagesInBrowser : public testing::ServiceEndToEnd {
 protected:
  bool Until(const std::function<bool()>& done, int seconds = 60) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return done();
  }
  std::string Home(const std::string& name = "") { return path("home/Home" + (name.empty() ? "" : "/" + name)); }
  std::string Data(const std::string& name = "") { return path("home/Data" + (name.empty() ? "" : "/" + name)); }
  std::string Html(const std::string& name = "") { return path("home/Html" + (name.empty() ? "" : "/" + name)); }
  std::string Images() { return path("home/Images"); }

  void Configure() {
    const std::string key = kProductKey;
    ASSERT_EQ(vlZTREG_WriteString(key, "Home", Home()), 0);
    ASSERT_EQ(vlZTREG_WriteString(key, "DataDirectory", Data()), 0);
    ASSERT_EQ(vlZTREG_WriteString(key, "HTMLTargetDirectory", Html()), 0);
    ASSERT_EQ(vlZTREG_WriteString(key, "ImagesDirectory", Images()), 0);
    ASSERT_EQ(vlZTREG_WriteNumber(key, "EnableWebReports", 1), 0);
    ASSERT_EQ(vlZTREG_WriteNumber(key, "WebSessionLogon", 1), 0);
    ASSERT_EQ(vlZTREG_WriteNumber(key, "WebJSRefreshTime", 1), 0);
    ASSERT_EQ(vlZTREG_WriteNumber(key, "LogFilePollInterval", 1), 0);
    ASSERT_EQ(vlZTREG_WriteNumber(key, "EventLogPollInterval", 1), 0);
    ASSERT_EQ(vlZTREG_WriteNumber(key, "EnableRExecSessions", 1), 0);
    ASSERT_EQ(vlHlpSvc1(kPassword, HKEY_LOCAL_MACHINE, key, "Data2"), 1);
    // A log file whose error lines alert, and an event log that does not exist.
    const std::string file = key + "\\LOGS\\Log1";
    ASSERT_EQ(vlZTREG_WriteNumber(file, "LogType", 3), 0);
    ASSERT_EQ(vlZTREG_WriteNumber(file, "Enabled", 1), 0);
    ASSERT_EQ(vlZTREG_WriteString(file, "File", Home("app.log")), 0);
    ASSERT_EQ(vlZTREG_WriteString(file, "Name", "Disk errors"), 0);
    ASSERT_EQ(vlZTREG_WriteNumber(file, "AlertLevel", 1), 0);
    ASSERT_EQ(vlZTREG_WriteString(file, "KeywordInclude1", "error"), 0);
    const std::string missing = key + "\\LOGS\\Log2";
    ASSERT_EQ(vlZTREG_WriteNumber(missing, "LogType", 0), 0);
    ASSERT_EQ(vlZTREG_WriteNumber(missing, "Enabled", 1), 0);
    ASSERT_EQ(vlZTREG_WriteString(missing, "File", "NoSuchLog"), 0);
    ASSERT_EQ(vlZTREG_WriteString(missing, "Name", "Missing <b>log</b>"), 0);
    ASSERT_EQ(vlZTREG_WriteNumber(missing, "AlertLevel", 1), 0);
    ASSERT_EQ(vlZTREG_WriteString(missing, "KeywordInclude1", "x"), 0);

    uint32_t listener = 0;
    ASSERT_EQ(vlZTIP_OpenListener(&listener, 0, 1, "", 0), 0);
    vlZTIP_GetLocalPort(&listener, &port_);
    vlZTIP_Close(&listener);
    for (const std::string& dir : {Home(), Data(), Html(), Images()}) MakeDirectories(dir);
    // The images the product ships, installed as the demo does.
    for (const auto& entry : std::filesystem::directory_iterator(testing::SourcePath("web/images"))) {
      std::string ext = entry.path().extension().string();
      if (ext == ".jpg" || ext == ".gif" || ext == ".bmp")
        std::filesystem::copy_file(entry.path(), Images() + "/" + entry.path().filename().string());
    }
    const std::string ini = Home("vlZTWebServer.ini");
    const std::string port = std::to_string(port_);
    for (const auto& [section, k, v] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"TavishLog", "Port", port},
             {"Installed", "TavishLog", "1"},
             {"TavishLog", "Icon", "TavishLog.gif"},
             {"TavishLog", "TavishMonitorName", "Velmora Tavish Log Monitor"},
             {"TavishLog", "ReportName1", "Current Status"},
             {"TavishLog", "URLName1", "LogStatus.htm"},
             {"TavishLog", "Description1", "The latest records that matched a check"},
             {"TavishLog", "ReportName2", "Recent Errors/Alerts"},
             {"TavishLog", "URLName2", "LogErrors.sgp"},
             {"TavishLog", "Description2", "The alerts sent from this server"},
             {"TavishLog", "ReportName3", "Verify Configuration"},
             {"TavishLog", "URLName3", "ZTConfigCheck.htm"},
             {"TavishLog", "Description3", "Monitoring problems, and a test alert"}})
      ASSERT_TRUE(WritePrivateProfileString(section.c_str(), k.c_str(), v.c_str(), ini));
    testing::WriteFile(Html("LogStatus-HEADER.htm"),
                       "<div style=\"text-align:center;padding:10px;background:#eef4f9\"><img "
                       "src=\"images/TavishMonitor.jpg\" width=\"526\" height=\"109\" alt=\"\"><br><b>Site header "
                       "of the status page</b></div>\n");
    testing::WriteFile(Home("app.log"), "old error line, before the start\n");

    // The service checks the virtual session's logons with the test's PAM configuration.
    user_ = testing::AccountWithLoginShell();
    if (geteuid() == 0 && testing::HavePamPasswordFileModule() && !user_.empty())
      pam_ = std::make_unique<testing::PamConfiguration>(path("pam.d"),
                                                         std::vector<std::pair<std::string, std::string>>{
                                                             {user_, kUserPassword}});

    std::string out;
    LogDetail();
    ASSERT_EQ(testing::RunCommand(testing::BinPath("vlZTEventLog") + " /register", &out), 0) << out;
    ASSERT_EQ(testing::RunCommand(testing::BinPath("vlsc") + " start vlZTEventLog", &out), 0) << out;
    ASSERT_TRUE(Until([&] { return Log().find("The web server is now listening") != std::string::npos; })) << Log();
    ASSERT_TRUE(WaitForLogFileStart(Home("app.log"))) << Log();
  }

  // Appends lines to the watched file and waits until the last is on the recent errors page.
  void Alert(const std::vector<std::string>& lines, const std::string& shownAs) {
    // Appended as a program writes its log (a file rewritten whole may be read while it is
    // empty, which the monitor takes for a new log and reads on from its end), once the
    // monitor has taken its starting place.
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    std::ofstream(Home("app.log"), std::ios::app | std::ios::binary) << text;
    ASSERT_TRUE(Until([&] { return testing::ReadFile(Html("LogErrors.htm")).find(shownAs) != std::string::npos; }))
        << Log();
  }

  // Runs the browser; its findings by key.
  std::map<std::string, std::string> Browse(const std::string& shots) {
    std::string out;
    int rc = testing::RunCommand("/usr/bin/python3 " + testing::SourcePath("tests/e2e/browser_pages.py") +
                                     " --port " + std::to_string(port_) + " --password " + kPassword + " --shots " +
                                     shots + (pam_ ? " --rexec-user " + user_ + " --rexec-password " + kUserPassword : ""),
                                 &out);
    EXPECT_EQ(rc, 0) << out;
    std::map<std::string, std::string> found;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      size_t tab = line.find('\t');
      if (tab != std::string::npos) found[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return found;
  }

  uint32_t port_ = 0;
  std::string user_;
  std::unique_ptr<testing::PamConfiguration> pam_;
};

bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

TEST_F(PagesInBrowser, PagesLoadAndFormsWork) {
  if (access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "chromium is not installed";
  Configure();
  Alert({"disk error on sda at sector 42", "error <script>alert('page')</script> in the request log"},
        "error &lt;script&gt;alert(");
  const std::string shots = std::filesystem::path(testing::BinPath("")).parent_path().parent_path().string() +
                            "/screenshots";
  auto found = Browse(shots);
  ASSERT_EQ(found.count("error"), 0u) << found["error"];

  EXPECT_EQ(found["logonForm"], "/LogStatus.htm");
  EXPECT_EQ(found["logonLoaded"], "true");
  EXPECT_TRUE(found["afterLogon.url"].ends_with("/LogStatus.htm")) << found["afterLogon.url"];
  EXPECT_TRUE(Has(found["afterLogon.title"], "Current Status Report")) << found["afterLogon.title"];

  for (const char* page : {"logon", "home", "status", "recent-errors", "config-check"}) {
    const std::string p = std::string("pages.") + page + ".";
    EXPECT_EQ(found[p + "consoleErrors"], "[]") << page;
    EXPECT_EQ(found[p + "brokenImages"], "[]") << page;
    EXPECT_NE(found[p + "images"], "0") << page;
    EXPECT_TRUE(std::filesystem::exists(shots + "/" + page + ".png")) << page;
  }
  EXPECT_TRUE(Has(found["pages.home.text"], "Monitoring problems, and a test alert"))
      << found["pages.home.text"];
  EXPECT_TRUE(Has(found["pages.status.text"], "Site header of the status page"));
  EXPECT_TRUE(Has(found["pages.status.text"], "error <script>alert('page')</script> in the request log"))
      << "the line shows as text";
  EXPECT_TRUE(Has(found["pages.recent-errors.text"], "error <script>alert( page )</script> in the request log"))
      << found["pages.recent-errors.text"];
  EXPECT_TRUE(Has(found["pages.recent-errors.text"], "disk error on sda at sector 42"));
  EXPECT_TRUE(Has(found["pages.config-check.text"], "Missing <b>log</b>")) << found["pages.config-check.text"];

  EXPECT_EQ(found["refreshLoaded"], "true");
  EXPECT_TRUE(Has(found["afterRefresh.url"], "/LogStatus.sgp?AutoRefresh=On")) << found["afterRefresh.url"];
  EXPECT_EQ(found["afterRefresh.checked"], "true");

  EXPECT_EQ(found["alertLoaded"], "true");
  EXPECT_TRUE(Has(found["afterAlert.text"], "The requested alert has been triggered")) << found["afterAlert.text"];
  EXPECT_EQ(found["afterAlert.consoleErrors"], "[]");
  // The alert it raised: level 5, delivered by the alert thread and listed with the errors.
  ASSERT_TRUE(Until([&] { return Has(testing::ReadFile(Html("LogErrors.htm")), "Configuration Test Alert"); }))
      << Log();
  bool levelFive = false;
  for (const auto& entry : std::filesystem::directory_iterator(Data())) {
    const std::string file = entry.path().string();
    if (entry.path().extension() == ".err" && ReadStoredNumber(file, "ErrorType", 0) == 15) {
      EXPECT_EQ(ReadStoredNumber(file, "AlertLevel", 0), 16);
      EXPECT_TRUE(Has(ReadStoredText(file, "Message", ""), "alert level 5."));
      levelFive = true;
    }
  }
  EXPECT_TRUE(levelFive);
  ASSERT_TRUE(Until([&] { return Has(testing::ReadFile(Data("AlertLog.txt")), "Configuration Test"); })) << Log();

  if (!pam_) GTEST_SKIP() << "the virtual command session needs root, pam_pwdfile and an account with a login shell";
  EXPECT_EQ(found["rexecLoaded"], "true");
  EXPECT_TRUE(Has(found["rexec.result"], "The command executed successfully. The results are shown below."))
      << found["rexec.result"] << "\n" << found["rexec.text"] << Log();
  EXPECT_TRUE(found["rexec.results"].starts_with("hello ")) << found["rexec.results"];
  EXPECT_EQ(found["rexec.logoff"], "Logoff the Remote Session (user " + user_ + ")");
  EXPECT_EQ(found["rexec.consoleErrors"], "[]");
  EXPECT_EQ(found["rexec.brokenImages"], "[]");
}

}  // namespace
}  // namespace vlzt
