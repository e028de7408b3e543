// The report pages as the builders write them: templates walked in their place-holder order,
// the site's own header and footer files, the home page's monitors and links, the status
// page's refresh time, the order of the stored messages on the recent errors page, the
// configuration check page and its test alert, and texts from outside shown as text.
#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "alerting/stored_messages.h"
#include "monitors/check_config.h"
#include "monitors/logfile_monitor.h"
#include "platform/profile.h"
#include "tests/web/web_fixture.h"
#include "web/config_check_page.h"
#include "web/logon_page.h"
#include "web/page_frame.h"
#include "web/report_pages.h"
#include "web/templates.h"

namespace vlzt::testing {
namespace {

using platform::JoinPath;

// Builds the report pages straight into files without starting the server: helpers write the
// monitors' ini file and stored message files, call one builder and read back what it wrote.
class ReportPagesTest : public WebServerTest {
 protected:
  void SetUp() override {
    // Report page settings are forgotten after the base setup and again before the base teardown,
    // so no test sees values read by an earlier one, such as a ring size read once per run.
    WebServerTest::SetUp();
    ForgetReportPageSettings();
  }
  void TearDown() override {
    ForgetReportPageSettings();
    WebServerTest::TearDown();
  }
  // Every builder here writes the same file, LOG1_1.htm in the HTML target directory, so each
  // build overwrites the last and a test checks one page at a time.
  std::string PageFile() const { return JoinPath(ServiceState().HTMLTargetDirectory, "LOG1_1.htm"); }
  std::string Html(const std::string& name) const { return JoinPath(ServiceState().HTMLTargetDirectory, name); }
  std::string Ini() const { return JoinPath(ServiceState().Home, "vlZTWebServer.ini"); }
  // ASSERT_TRUE inside this void helper returns only from the helper: a failed write marks the
  // test failed, but the test body goes on.
  void Ini(const std::string& section, const std::string& key, const std::string& value) {
    ASSERT_TRUE(platform::WritePrivateProfileString(section.c_str(), key.c_str(), value.c_str(), Ini()));
  }
  // A stored message file as the alerting code writes it.
  void Stored(uint32_t number, const std::string& time, int32_t type, const std::string& app, const std::string& title,
              const std::string& message) {
    // The keys as the alerting code writes them; MessageSize is the full byte count of the
    // message, so the page shows the whole text.
    std::vector<std::pair<std::string, std::string>> keys = {
        {"Message", message},   {"MessageSize", std::to_string(message.size())}, {"ErrorType", std::to_string(type)},
        {"Time", time},         {"AppName", app},                                 {"ErrorTitle", title}};
    // Each message goes to its own file, numbered as in the ring, under the section name Default.
    ASSERT_TRUE(platform::WritePrivateProfileSection("Default", keys, StoredMessagePath(number)));
  }
  // Expects the builder to return 1 for success, then returns the file's text either way, so later
  // checks still show what was written.
  std::string Built(const std::function<int(const std::string&)>& build) {
    EXPECT_EQ(build(PageFile()), 1) << Log();
    return ReadFile(PageFile());
  }
  std::string Home() { return Built([](const std::string& f) { return BuildHome(f); }); }
  // Refresh 0 leaves the auto refresh box unchecked; the cookie text is expected back in the
  // page's logout link.
  std::string Status(int refresh = 0, const std::string& cookie = "ckVelmoraLogSession=77") {
    return Built([&](const std::string& f) { return BuildHTMLStatusFile(f, refresh, "127.0.0.1", cookie, 5); });
  }
  std::string Errors() {
    // Both error page builds run under ErrorPageLock, the lock taken around these builds in the
    // tests below as well.
    std::lock_guard<std::mutex> lock(ServiceState().ErrorPageLock);
    // First step: rebuild the recent errors data file from the stored messages; the second step
    // wraps that data file in the complete page.
    EXPECT_EQ(BuildHTMLErrorFile(), 1) << Log();
    EXPECT_EQ(BuildCompleteHTMLErrorFile(PageFile(), "127.0.0.1", "ckVelmoraLogSession=77", 5), 1) << Log();
    return ReadFile(PageFile());
  }
  std::string ConfigCheck(const std::string& parameters = "", int mode = 0) {
    return Built([&](const std::string& f) {
      // Passes the parameters with their length; mode 0 is the one that acts on a posted trigger
      // button, as TestAlertOfTheChosenLevel shows with mode 1.
      return BuildHTMLConfigCheck(mode, f, parameters, "127.0.0.1", static_cast<int32_t>(parameters.size()),
                                  "ckVelmoraLogSession=77", 5);
    });
  }
};

// The place-holders of every template, in the order the builders fill them.
TEST_F(ReportPagesTest, TemplatesHoldTheirPlaceHoldersInTheBuildersOrder) {
  // For each template, its place-holders in order; the footer template has text but no
  // place-holder at all.
  const std::vector<std::pair<int, std::vector<std::string>>> expected = {
      {kTemplateRemoteExec,
       {"SERVER", "HTML-HEADER-START", "SERVER", "HTML-HEADER-END", "VERSION", "SESSION", "SERVER", "USERID",
        "LOGGEDON", "PASSWORD", "MESSAGE", "NOCOMMANDROWS", "COMMANDS", "TIMEOUT", "DONTWAIT", "OUTPUTLINES",
        "COMMANDLINES", "PREVRESULT", "NORESULTSROWS", "RESULTS", "HTML-FOOTER"}},
      {kTemplateConfigCheck,
       {"LOCALSERVER", "HTML-HEADER-START", "SERVER", "HTML-HEADER-END", "VERSION-LINE", "SESSION", "HTML-FOOTER"}},
      {kTemplateErrorsHead,
       {"LOCALSERVER", "HTML-HEADER-START", "NO-ERRORS", "DATE-TIME", "HTML-HEADER-END", "VERSION-LINE", "SESSION"}},
      {kTemplateStatus,
       {"LOCALSERVER", "UPDATEINTERVAL", "HTML-HEADER-START", "LOCALSERVER", "CURRENTDATETIME", "HTML-HEADER-END",
        "VERSION", "SESSION", "REFRESHCLICKED", "DATA", "HTML-FOOTER"}},
      {kTemplateHome, {"GENERIC-HEADER", "DATA", "HTML-FOOTER"}},
      {kTemplateLogon, {"GENERIC-HEADER", "TargetHTTP", "HTML-FOOTER"}},
      {kTemplateRemoteExecDisabled,
       {"SERVER", "HTML-HEADER-START", "SERVER", "HTML-HEADER-END", "VERSION", "SESSION", "HTML-FOOTER"}},
      {kTemplateGenericHeader,
       {"HTML-HEADER-START", "DESC_TITLE", "DESC-TEXT", "LOCALSERVER", "MONITOR", "VERSION", "HTML-HEADER-END"}},
      {kTemplateFooter, {}},
  };
  for (const auto& [number, tokens] : expected) {
    std::vector<std::string> found;
    std::string token;
    // kNoTemplatePosition marks both the start of a walk and its end.
    size_t at = kNoTemplatePosition;
    do {
      // A null output only walks: each call returns where the next section starts and sets the
      // token that ends this section.
      at = WriteTemplateSection(nullptr, at, number, token);
      // The last call of a walk yields an empty token, which is left out of the list.
      if (!token.empty()) found.push_back(token);
    } while (at != kNoTemplatePosition);
    EXPECT_FALSE(TemplateText(number).empty()) << number;
    EXPECT_EQ(found, tokens) << "template " << number;
  }
}

TEST_F(ReportPagesTest, TemplateSectionsAndTheSkippedHeader) {
  std::string page;
  std::string token;
  // The status template's first section runs from the doctype up to the title's LOCALSERVER
  // place-holder.
  size_t at = WriteTemplateSection(&page, kNoTemplatePosition, kTemplateStatus, token);
  EXPECT_EQ(token, "LOCALSERVER");
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_TRUE(page.ends_with("<title>"));
  at = WriteTemplateSection(&page, at, kTemplateStatus, token);  // UPDATEINTERVAL
  at = WriteTemplateSection(&page, at, kTemplateStatus, token);  // HTML-HEADER-START
  EXPECT_EQ(token, "HTML-HEADER-START");
  size_t before = page.size();
  // Skipping from HTML-HEADER-START passes the built-in header without writing: LOCALSERVER,
  // CURRENTDATETIME and HTML-HEADER-END are stepped over, so the next section ends at VERSION.
  at = SkipTemplateHeader(kTemplateStatus, at);
  EXPECT_EQ(page.size(), before);
  at = WriteTemplateSection(&page, at, kTemplateStatus, token);
  EXPECT_EQ(token, "VERSION");
  EXPECT_EQ(page.find("images/TavishMonitor.jpg"), std::string::npos) << "the built-in header was skipped";
  // Past the end: none, with the rest written.
  while (at != kNoTemplatePosition) at = WriteTemplateSection(&page, at, kTemplateStatus, token);
  // Once the walk reaches the end, the token comes back empty and the page has been written to its
  // closing tag.
  EXPECT_TRUE(token.empty());
  EXPECT_TRUE(page.ends_with("</html>\n"));
  // The home template has no HTML-HEADER-START of its own, and skipping from the end position
  // stays at the end.
  EXPECT_EQ(SkipTemplateHeader(kTemplateHome, kNoTemplatePosition), kNoTemplatePosition);
}

TEST_F(ReportPagesTest, StringFragmentsFitAndNameWhatTheyShow) {
  // Each listed fragment must be non-empty and no longer than 1099 bytes; fragment 136 is expected
  // empty.
  for (int n : {80, 81, 82, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127, 128, 129, 130,
                131, 132, 133, 134, 135, 137, 139, 149, 150}) {
    EXPECT_FALSE(StringFragment(n).empty()) << n;
    EXPECT_LE(StringFragment(n).size(), 1099u) << n;
  }
  EXPECT_NE(StringFragment(116).find("No Event Logs are are currently being monitored."), std::string::npos);
  EXPECT_NE(StringFragment(114).find("images/EventLog.bmp"), std::string::npos);
  EXPECT_NE(StringFragment(128).find("Notification &amp; Alert Verification ..."), std::string::npos);
  EXPECT_NE(StringFragment(130).find("name=\"hAlertLevel\""), std::string::npos);
  EXPECT_NE(StringFragment(130).find("<option value=\"512\">Alert Level 10</option>"), std::string::npos);
  EXPECT_NE(StringFragment(133).find("name=\"hTriggerAlert\" value=\"Click Here\""), std::string::npos);
  EXPECT_TRUE(StringFragment(136).empty());
}

// A page's own header file wins; with only the shared one, every page gets it and its title.
TEST_F(ReportPagesTest, CustomHeaderPerPageAndShared) {
  // A per-page header file named after the page replaces the whole built-in header, including the
  // logo and the generated time.
  WriteFile(Html("LogStatus-HEADER.htm"), "<div id=\"own\">Status header <b>raw</b></div>\n");
  std::string status = Status();
  EXPECT_NE(status.find("<div id=\"own\">Status header <b>raw</b></div>"), std::string::npos);
  EXPECT_EQ(status.find("images/TavishMonitor.jpg"), std::string::npos);
  EXPECT_EQ(status.find("Generated on"), std::string::npos);
  std::string home = Home();
  // The home page has no per-page header file here, so it keeps the built-in header.
  EXPECT_NE(home.find("images/TavishMonitor.jpg"), std::string::npos) << "the home page has no header file";

  // With a shared site header, every page but the status page uses it followed by a centred title
  // paragraph; the home page's own footer file wins over the shared footer.
  WriteFile(Html("ZT-HEADER.htm"), "<div id=\"site\">Site header</div>\n");
  WriteFile(Html("ZT-FOOTER.htm"), "<div id=\"sitefoot\">Site footer</div>\n");
  WriteFile(Html("ZTHOME-FOOTER.htm"), "<div id=\"homefoot\">Home footer</div>\n");
  const std::pair<std::string, std::string> pages[] = {
      {Home(), "Tavish Monitor Home Page"},
      {Errors(), "Tavish Monitor - Recent Errors/Alerts"},
      {ConfigCheck(), "Tavish Monitor - Verify Configuration"},
      {Built([](const std::string& f) { return BuildLogon(f, "/LogStatus.htm", ""); }), "Tavish Monitor Web Logon"},
  };
  // Each page must show the site header followed directly by its own title, and none may keep the
  // built-in logo.
  for (const auto& [page, title] : pages) {
    EXPECT_NE(page.find("<div id=\"site\">Site header</div>\n<p align=\"center\"><font face=\"Arial\" size=\"4\">" +
                        title + "</font></p>\n"),
              std::string::npos)
        << page;
    EXPECT_EQ(page.find("images/TavishMonitor.jpg"), std::string::npos) << title;
  }
  EXPECT_NE(pages[0].first.find("Home footer"), std::string::npos);
  EXPECT_EQ(pages[0].first.find("Site footer"), std::string::npos);
  EXPECT_NE(pages[1].first.find("Site footer"), std::string::npos);
  // With a shared footer the built-in footer logo is gone.
  EXPECT_EQ(pages[1].first.find("velmorabaselogo.gif"), std::string::npos);
  // The status page keeps its own header.
  EXPECT_NE(Status().find("Status header"), std::string::npos);
}

TEST_F(ReportPagesTest, BuiltInHeaderAndFooter) {
  // Without any header or footer file, the built-in ones give the welcome text, the server,
  // monitor name and version, the divider images and the closing text.
  std::string home = Home();
  EXPECT_NE(home.find("<body bgcolor=\"#FFFFFF\">"), std::string::npos);
  EXPECT_NE(home.find("Welcome to Velmora."), std::string::npos);
  EXPECT_NE(home.find("Available reports are listed below ..."), std::string::npos);
  EXPECT_NE(home.find("Server : <b>WEBTEST</b>"), std::string::npos);
  EXPECT_NE(home.find("Tavish Monitor : <b>Velmora Tavish Log Monitor</b>"), std::string::npos);
  EXPECT_NE(home.find("Version : <b>4.3</b>"), std::string::npos);
  EXPECT_NE(home.find("src=\"images/Line1.jpg\" width=\"777\" height=\"3\""), std::string::npos);
  EXPECT_NE(home.find("src=\"images/Line2.jpg\" width=\"775\" height=\"3\""), std::string::npos);
  EXPECT_NE(home.find("src=\"images/velmorabaselogo.gif\" width=\"132\" height=\"71\""), std::string::npos);
  EXPECT_NE(home.find("Thank you for choosing"), std::string::npos);
  EXPECT_TRUE(home.ends_with("</html>\n"));
}

// Of the five installed monitors only TavishLog is listed: NoPort has no Port, ZeroPort has Port
// 0, NoName has no monitor name, and NoReports has only a report with an empty description.
TEST_F(ReportPagesTest, HomePageListsVisibleMonitorsAndTheirReports) {
  Ini("Installed", "TavishLog", "1");
  Ini("Installed", "NoPort", "1");
  Ini("Installed", "ZeroPort", "1");
  Ini("Installed", "NoName", "1");
  Ini("Installed", "NoReports", "1");
  Ini("TavishLog", "Port", "8123");
  Ini("TavishLog", "Icon", "TavishLog.gif");
  Ini("TavishLog", "TavishMonitorName", "Tavish <Log> Monitor");
  // Reports are walked from 1: report 2 has no description and is skipped, report 4 is missing, so
  // the walk stops and report 5 is never listed.
  Ini("TavishLog", "ReportName1", "Current Status");
  Ini("TavishLog", "URLName1", "LogStatus.htm");
  Ini("TavishLog", "Description1", "the latest matches");
  Ini("TavishLog", "ReportName2", "Skipped");
  Ini("TavishLog", "URLName2", "Skipped.htm");
  Ini("TavishLog", "ReportName3", "Recent Errors");
  Ini("TavishLog", "URLName3", "LogErrors.sgp?a=1&b=\"2\"");
  Ini("TavishLog", "Description3", "alerts <sent>");
  Ini("TavishLog", "ReportName5", "After the gap");
  Ini("TavishLog", "URLName5", "Gap.htm");
  Ini("TavishLog", "Description5", "never listed");
  Ini("ZeroPort", "Port", "0");
  for (const char* hidden : {"NoPort", "ZeroPort", "NoName", "NoReports"}) {
    if (std::string(hidden) != "NoName") Ini(hidden, "TavishMonitorName", std::string("Hidden ") + hidden);
    Ini(hidden, "ReportName1", "R");
    Ini(hidden, "URLName1", "r.htm");
    Ini(hidden, "Description1", "d");
  }
  Ini("NoName", "Port", "81");
  Ini("NoReports", "Port", "82");
  Ini("NoReports", "ReportName1", "R");
  Ini("NoReports", "Description1", "");

  std::string home = Home();
  // The icon name is read from the ini file into the images folder.
  EXPECT_NE(home.find("<img src=\"images/TavishLog.gif\" width=\"32\" height=\"32\""), std::string::npos);
  EXPECT_NE(home.find("<b>Tavish &lt;Log&gt; Monitor</b>"), std::string::npos);
  EXPECT_NE(home.find("<a href=\"http://WEBTEST:8123/LogStatus.htm\">Current Status</a>&nbsp;-&nbsp;the latest "
                      "matches"),
            std::string::npos)
      << home;
  // The report URL and description come from the ini file and are escaped in the link, so quotes
  // and ampersands stay inside the attribute.
  EXPECT_NE(home.find("<a href=\"http://WEBTEST:8123/LogErrors.sgp?a=1&amp;b=&quot;2&quot;\">Recent Errors</a>&nbsp;-"
                      "&nbsp;alerts &lt;sent&gt;"),
            std::string::npos);
  EXPECT_NE(home.find("src=\"images/Redbullet.gif\" width=\"12\" height=\"12\""), std::string::npos);
  EXPECT_EQ(home.find("Skipped"), std::string::npos);
  EXPECT_EQ(home.find("After the gap"), std::string::npos);
  EXPECT_EQ(home.find("Hidden"), std::string::npos);
  EXPECT_EQ(home.find("r.htm"), std::string::npos);

  // WebHomeURLPrefix replaces the server name in every report link; the monitor's port is still
  // added.
  ASSERT_EQ(vlZTREG_WriteString(kProductKey, "WebHomeURLPrefix", "reports.example.test"), 0);
  home = Home();
  EXPECT_NE(home.find("href=\"http://reports.example.test:8123/LogStatus.htm\""), std::string::npos);
  EXPECT_EQ(home.find("http://WEBTEST"), std::string::npos);
}

TEST_F(ReportPagesTest, HomePageWithoutTheIniFileListsNoMonitor) {
  // Without the ini file the page still ends whole but has no monitor block.
  std::string home = Home();
  EXPECT_EQ(home.find("zt-monitor\""), std::string::npos);
  EXPECT_NE(home.find("</html>"), std::string::npos);
}

TEST_F(ReportPagesTest, StatusPageRefreshTimeAndBox) {
  struct Case {
    const char* stored;  // nullptr: missing
    const char* interval;
  } cases[] = {{nullptr, "15000"}, {"0", "15000"}, {"20", "20000"}, {"-1", "2147483000"}};
  for (const Case& c : cases) {
    // Settings persist between loop passes, so the missing case must come first.
    if (c.stored) Setting("WebJSRefreshTime", std::stoi(c.stored));
    std::string page = Status();
    EXPECT_NE(page.find(std::string("var refreshInterval = ") + c.interval + ";"), std::string::npos)
        << (c.stored ? c.stored : "missing");
  }
  // A refresh argument of 1 checks the auto refresh box; 0 leaves no CHECKED anywhere on the page.
  std::string page = Status(1, "ckVelmoraLogSession=77");
  EXPECT_NE(page.find("name=\"AutoRefresh\" value=\"On\" CHECKED>"), std::string::npos);
  EXPECT_NE(page.find("<form class=\"zt-refresh\" method=\"get\" action=\"LogStatus.sgp\" name=\"RefreshForm\">"),
            std::string::npos);
  EXPECT_NE(page.find("href=\"ZTLogout.htm?ckVelmoraLogSession=77\""), std::string::npos);
  EXPECT_NE(page.find("<title>WEBTEST - Velmora Tavish Log Monitor - Current Status Report</title>"),
            std::string::npos);
  EXPECT_NE(page.find("Version 4.3"), std::string::npos);
  EXPECT_NE(page.find("Generated on "), std::string::npos);
  EXPECT_EQ(Status(0).find("CHECKED"), std::string::npos);
}

// The monitors' tables, and a matched line holding markup shown as text.
TEST_F(ReportPagesTest, StatusPageShowsTheMonitorsTablesEscaped) {
  // With no monitor running, the status page says no data is available.
  EXPECT_NE(Status().find("Not being monitored or no data currently available ..."), std::string::npos);
  StartLogFileMonitor(path("watched.log"));
  AddLatestLogRecord("Disk <errors>", "kernel: disk error <script>alert(1)</script>");
  std::string page = Status();
  EXPECT_NE(page.find("Latest Event Log Records ..."), std::string::npos);
  EXPECT_NE(page.find("Latest Logged Records ..."), std::string::npos);
  // The event log section must come before the logged records section.
  EXPECT_LT(page.find("Latest Event Log Records ..."), page.find("Latest Logged Records ..."));
  // Both the record's text and its title come from the watched log and must be shown escaped,
  // never as markup.
  EXPECT_NE(page.find("kernel: disk error &lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(page.find("Disk &lt;errors&gt;"), std::string::npos);
  EXPECT_EQ(page.find("<script>alert(1)"), std::string::npos);
}

TEST_F(ReportPagesTest, RecentErrorsNewestFirstAroundTheRing) {
  Setting("MaxStoredMsgs", 5);
  // StoredMsgNo 3 is the newest message, so with a ring of 5 the page lists 3, 2, 1, then wraps to
  // 5 and 4.
  Setting("StoredMsgNo", 3);
  for (uint32_t n = 1; n <= 5; ++n)
    Stored(n, "01/02/2026 10:00:0" + std::to_string(n), 4, "App" + std::to_string(n), "", "message " +
                                                                                           std::to_string(n));
  std::string page = Errors();
  std::vector<size_t> at;
  // Each message must appear, and their positions must rise in that newest first order.
  for (int n : {3, 2, 1, 5, 4}) {
    at.push_back(page.find("message " + std::to_string(n) + "<"));
    ASSERT_NE(at.back(), std::string::npos) << n;
  }
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << page;
  EXPECT_NE(page.find("Most Recent 5 Errors."), std::string::npos);
  EXPECT_NE(page.find("<title>WEBTEST - Velmora Tavish Log Monitor - Recent Errors Report</title>"),
            std::string::npos);
  EXPECT_NE(page.find("href=\"ZTLogout.htm?ckVelmoraLogSession=77\""), std::string::npos);
  EXPECT_NE(page.find("<form method=\"get\" action=\"LogErrors.sgp\" name=\"RefreshForm\">"), std::string::npos);
  EXPECT_NE(page.find("30000"), std::string::npos);
  // The errors table closes directly before the footer, which runs to the end of the page.
  EXPECT_TRUE(page.ends_with("</TABLE>\n" + page.substr(page.rfind("<div class=\"zt-footer\">"))));
  EXPECT_TRUE(page.ends_with("</body>\n</html>\n"));

  // A missing file is skipped; the rest stay in order.
  std::filesystem::remove(StoredMessagePath(1));
  page = Errors();
  EXPECT_EQ(page.find("message 1<"), std::string::npos);
  EXPECT_LT(page.find("message 2<"), page.find("message 5<"));
}

TEST_F(ReportPagesTest, RecentErrorsRowsByErrorType) {
  Setting("MaxStoredMsgs", 9);
  Setting("StoredMsgNo", 7);
  // Error types 1, 2, 4 and 8 each have their own icon, 15 and 16 share Error.bmp, and type 3 gets
  // no icon.
  const std::pair<int32_t, const char*> types[] = {{1, "images/Disk.bmp"},    {2, "images/Monitor.bmp"},
                                                   {4, "images/File.bmp"},    {8, "images/Counter.bmp"},
                                                   {15, "images/Error.bmp"},  {16, "images/Error.bmp"},
                                                   {3, nullptr}};
  uint32_t n = 1;
  // AppName is left empty so the row shows the title, which names the type and lets each row be
  // found.
  for (const auto& [type, icon] : types) Stored(n++, "t", type, "", "Title " + std::to_string(type), "m");
  std::string page = Errors();
  for (const auto& [type, icon] : types) {
    std::smatch row;
    std::string title = "<b>Title " + std::to_string(type) + "</b>";
    size_t at = page.find(title);
    ASSERT_NE(at, std::string::npos) << "AppName empty: the title is shown";
    // The row's opening part, from its last <tr> up to the title, is where its icon must or must
    // not be.
    std::string start = page.substr(page.rfind("<tr>", at), at - page.rfind("<tr>", at));
    if (icon) EXPECT_NE(start.find(std::string("<img src=\"") + icon + "\" width=\"32\" height=\"32\""), std::string::npos) << type;
    else EXPECT_EQ(start.find("<img"), std::string::npos) << type;
  }
}

TEST_F(ReportPagesTest, NoStoredMessagesYet) {
  const char* none = "<i>No errors or alerts have yet been sent from this server ...</i>";
  // Both with the ring settings missing and with StoredMsgNo 0, the page says nothing has been
  // sent yet.
  EXPECT_NE(Errors().find(none), std::string::npos) << "StoredMsgNo and MaxStoredMsgs missing";
  Setting("MaxStoredMsgs", 5);
  Setting("StoredMsgNo", 0);
  EXPECT_NE(Errors().find(none), std::string::npos);
}

// MaxStoredMsgs is read once, but a missing value is not kept: the first alert of a run
// writes it, and its alerts must show.
TEST_F(ReportPagesTest, RingSizeWrittenByTheFirstAlertIsSeen) {
  EXPECT_NE(Errors().find("No errors or alerts"), std::string::npos);
  std::string text = "first alert";
  // The first alert of the run writes the missing ring size, and the page shows 50 from then on.
  ASSERT_EQ(NotifyError(4, 1, 0, "Disk errors", "vlZTLogFile", text, nullptr, nullptr, nullptr, 0), 1);
  std::string page = Errors();
  EXPECT_NE(page.find("first alert"), std::string::npos) << page;
  EXPECT_NE(page.find("Most Recent 50 Errors."), std::string::npos);
  // A later value of MaxStoredMsgs is not picked up within the same run, so 50 stays.
  Setting("MaxStoredMsgs", 7);  // read once per run: a later change waits for the next start
  EXPECT_NE(Errors().find("Most Recent 50 Errors."), std::string::npos);
}

// Alert texts come from log lines and event records anybody can write.
TEST_F(ReportPagesTest, StoredTextsAreShownAsText) {
  Setting("MaxStoredMsgs", 5);
  Setting("StoredMsgNo", 1);
  // Time, application name and message all come from outside and each must be escaped, the single
  // quote as &#39;.
  Stored(1, "01/02/2026 <i>", 4, "<img src=x onerror=alert(1)>", "", "disk error <script>alert('x')</script>");
  std::string page = Errors();
  EXPECT_NE(page.find("disk error &lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"), std::string::npos) << page;
  EXPECT_NE(page.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
  EXPECT_NE(page.find("01/02/2026 &lt;i&gt;"), std::string::npos);
  EXPECT_EQ(page.find("<script>alert"), std::string::npos);
  EXPECT_EQ(page.find("<img src=x"), std::string::npos);
}

TEST_F(ReportPagesTest, MessageCutAtItsStoredSize) {
  Setting("MaxStoredMsgs", 5);
  Setting("StoredMsgNo", 1);
  // Message is longer than the stored MessageSize, so the shown cell holds only part of it.
  std::vector<std::pair<std::string, std::string>> keys = {
      {"Message", "0123456789ABCDEF"}, {"MessageSize", "6"}, {"ErrorType", "4"}, {"Time", "t"}, {"AppName", "a"}};
  ASSERT_TRUE(platform::WritePrivateProfileSection("Default", keys, StoredMessagePath(1)));
  std::string page = Errors();
  EXPECT_NE(page.find(">0123456789<"), std::string::npos) << page;
}

TEST_F(ReportPagesTest, RecentErrorsPageWithoutItsDataFile) {
  // Holds the same lock as the Errors helper while the data file is removed and rebuilt.
  std::lock_guard<std::mutex> lock(ServiceState().ErrorPageLock);
  std::filesystem::remove(RecentErrorsDataPath());
  // Made again when it was deleted.
  EXPECT_EQ(BuildCompleteHTMLErrorFile(PageFile(), "", "", 0), 1) << Log();
  EXPECT_NE(ReadFile(PageFile()).find("No errors or alerts"), std::string::npos);
  // When it cannot be made either, the page fails with the reason.
  std::filesystem::remove(RecentErrorsDataPath());
  std::filesystem::create_directory(RecentErrorsDataPath() + ".blocked");
  // Pointing the HTML target directory at a missing folder keeps the data file from being made, so
  // the build returns 0 and logs why.
  ServiceState().HTMLTargetDirectory = path("no/such/folder");
  EXPECT_EQ(BuildCompleteHTMLErrorFile(path("page.htm"), "", "", 0), 0);
  EXPECT_TRUE(Logged("Unable to generate because the data file ")) << Log();
  EXPECT_TRUE(Logged("LogErrors.htm does not exist"));
}

TEST_F(ReportPagesTest, PageFileThatCannotBeWritten) {
  const std::string bad = path("missing/folder/LOG1_1.htm");
  // Each builder returns 0 when its page file cannot be opened, and logs the file with the name of
  // the page it was building.
  EXPECT_EQ(BuildHome(bad), 0);
  EXPECT_TRUE(Logged("Unable to write to the file " + bad + " whilst generating the ZT home page")) << Log();
  EXPECT_EQ(BuildHTMLStatusFile(bad, 0, "", "", 0), 0);
  EXPECT_TRUE(Logged("Unable to write to the file " + bad + " whilst generating the HTML status page"));
  EXPECT_EQ(BuildHTMLConfigCheck(1, bad, "", "", 0, "", 0), 0);
  EXPECT_TRUE(Logged("Unable to write to the file " + bad + " whilst generating the Configuration Status page"));
  ServiceState().HTMLTargetDirectory = path("missing/html");
  // The error data build logs the LogErrors.htm it could not open in the HTML target directory.
  EXPECT_EQ(BuildHTMLErrorFile(), 0);
  EXPECT_TRUE(Logged("Unable to open the file " + path("missing/html/LogErrors.htm")));
}

TEST_F(ReportPagesTest, AlertLevelOfEachBit) {
  // A single bit 2 to the power n-1 gives level n, from 1 for bit 1 to 10 for bit 512; values with
  // more than one bit set, such as 3 or 1023, give 10.
  const std::pair<uint32_t, int32_t> cases[] = {{1, 1},   {2, 2},   {4, 3},   {8, 4},  {16, 5}, {32, 6},
                                                {64, 7},  {128, 8}, {256, 9}, {512, 10}, {3, 10}, {1023, 10}};
  for (const auto& [bit, level] : cases) EXPECT_EQ(AlertLevelNumberOfBit(bit), level) << bit;
}

// Posting the form raises a test alert of the chosen level, whose text names that level.
TEST_F(ReportPagesTest, TestAlertOfTheChosenLevel) {
  struct Case {
    const char* parameters;
    int32_t level;
    uint32_t bit;
  } cases[] = {{"hAlertLevel=16&hTriggerAlert=Click+Here", 5, 16},
               {"hAlertLevel=512&hTriggerAlert=Click+Here", 10, 512},
               {"hAlertLevel=3&hTriggerAlert=Click+Here", 10, 512},
               {"hTriggerAlert=Click+Here", 1, 1},
               {"hAlertLevel=0&hTriggerAlert=x", 1, 1}};
  uint32_t number = 0;
  // Each triggered alert goes into the next stored message file, so the file number counts up with
  // the cases.
  for (const Case& c : cases) {
    std::string page = ConfigCheck(c.parameters);
    EXPECT_NE(page.find("The requested alert has been triggered"), std::string::npos) << c.parameters;
    ++number;
    const std::string file = StoredMessagePath(number);
    // A test alert is stored as ErrorType 15, with its level's single bit as AlertLevel.
    EXPECT_EQ(ReadStoredNumber(file, "ErrorType", 0), 15) << c.parameters;
    EXPECT_EQ(static_cast<uint32_t>(ReadStoredNumber(file, "AlertLevel", 0)), c.bit) << c.parameters;
    EXPECT_EQ(ReadStoredText(file, "ErrorTitle", ""), "Configuration Test E-mail Alert");
    EXPECT_EQ(ReadStoredText(file, "AppName", ""), "Configuration Test Alert");
    EXPECT_EQ(ReadStoredText(file, "AdditionalInfo1", ""), "Velmora Test Only");
    EXPECT_EQ(ReadStoredText(file, "Message", ""),
              "*** Test Message *** This is a test alert generated by the Velmora Tavish Log Monitor on WEBTEST, "
              "alert level " +
                  std::to_string(c.level) + ". No action need be taken in response to this message ...");
  }
  // No button, or a mode that is not the router's: no alert.
  EXPECT_EQ(ConfigCheck("hAlertLevel=16").find("has been triggered"), std::string::npos);
  // The trigger button without mode 0, or no button at all, must raise no alert, and no further
  // stored file may appear.
  EXPECT_EQ(ConfigCheck("hAlertLevel=16&hTriggerAlert=x", 1).find("has been triggered"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(StoredMessagePath(number + 1)));
}

TEST_F(ReportPagesTest, ConfigCheckPageForm) {
  std::string page = ConfigCheck();
  // The form posts back to ZTConfigCheck.htm and holds both the level select and the trigger
  // button.
  EXPECT_NE(page.find("<form method=\"post\" action=\"ZTConfigCheck.htm\" name=\"VerifyConfig\">"), std::string::npos);
  EXPECT_NE(page.find("Server : <b>WEBTEST</b>"), std::string::npos);
  EXPECT_NE(page.find("Version 4.3"), std::string::npos);
  EXPECT_NE(page.find("ZTLogout.htm?ckVelmoraLogSession=77"), std::string::npos);
  EXPECT_EQ(page.find("has been triggered"), std::string::npos);
  size_t select = page.find("name=\"hAlertLevel\"");
  size_t button = page.find("name=\"hTriggerAlert\"");
  ASSERT_NE(select, std::string::npos);
  ASSERT_NE(button, std::string::npos);
  EXPECT_LT(page.find("<form method=\"post\""), select);
  EXPECT_LT(button, page.find("</form>"));
  // This page closes with upper-case tags, unlike the other pages.
  EXPECT_TRUE(page.ends_with("</BODY>\n</HTML>\n"));
}

TEST_F(ReportPagesTest, ConfigCheckPageFromTheStatusFile) {
  const std::string file = ConfigStatusFilePath();
  auto set = [&](const char* section, const std::string& key, const std::string& value) {
    ASSERT_TRUE(platform::WritePrivateProfileString(section, key.c_str(), value.c_str(), file));
  };
  auto reset = [&] { std::filesystem::remove(file); };
  // With no status file the page shows fragments 139 and 82 and no failure section.
  std::string page = ConfigCheck();
  EXPECT_NE(page.find(std::string(StringFragment(139))), std::string::npos) << "no status file";
  EXPECT_NE(page.find(std::string(StringFragment(82))), std::string::npos);
  EXPECT_EQ(page.find("Event Log Monitoring Failures"), std::string::npos);

  struct Case {
    const char* name;
    std::function<void()> write;
    std::vector<int> shown;
    std::vector<int> notShown;
  } cases[] = {
      {"all well", [&] { set("EventLogs", "Other", "1"); }, {113, 114, 115, 117, 119, 120, 121, 122, 124, 126},
       {116, 118, 134, 135, 139, 82, 149, 150}},
      {"nothing configured", [&] { set("EventLogs", "NoConfigValues", "1"); set("LogFiles", "NoConfigValues", "1"); },
       {116, 123}, {115, 122}},
      {"permanent errors", [&] { set("EventLogs", "PermanentError", "1"); set("LogFiles", "PermanentError", "1"); },
       {134, 149}, {115, 122, 135, 150}},
      {"no keywords", [&] { set("EventLogs", "NoKeywordError", "1"); set("LogFiles", "NoKeywordError", "1"); },
       {135, 150}, {115, 122, 134, 149}},
      {"log file without keywords only", [&] { set("LogFiles", "NoKeywordError", "1"); }, {115, 150}, {135, 122}},
      {"titles over flags", [&] {
         set("EventLogs", "Title1", "Missing <b>log</b>");
         set("EventLogs", "PermanentError", "1");
         set("LogFiles", "Title1", "App & file");
         set("LogFiles", "Reason1", "Cannot open <file>");
         set("LogFiles", "Title2", "Second file");
         set("LogFiles", "Title4", "After the gap");
       }, {118, 125}, {134, 115, 122}},
  };
  for (const Case& c : cases) {
    reset();
    c.write();
    page = ConfigCheck();
    for (int n : c.shown) EXPECT_NE(page.find(std::string(StringFragment(n))), std::string::npos) << c.name << " " << n;
    for (int n : c.notShown) EXPECT_EQ(page.find(std::string(StringFragment(n))), std::string::npos) << c.name << " " << n;
  }
  // Titles and reasons are escaped; a reason is shown in its own row under its title.
  EXPECT_NE(page.find("alt=\"\"></td><td>Missing &lt;b&gt;log&lt;/b&gt;</td></tr>"), std::string::npos) << page;
  EXPECT_NE(page.find("<td>App &amp; file</td></tr>\n<tr><td></td><td><font color=\"#C00000\"><i>Cannot open "
                      "&lt;file&gt;</i></font>"),
            std::string::npos);
  EXPECT_NE(page.find("Second file"), std::string::npos);
  EXPECT_EQ(page.find("After the gap"), std::string::npos);
  // The event log heading fragment comes before its listed title.
  EXPECT_LT(page.find(std::string(StringFragment(118))), page.find("Missing &lt;b&gt;"));
}

TEST_F(ReportPagesTest, LogonPagePostsBackToTheFirstPage) {
  // The target of the first request becomes the form's action, escaped.
  std::string page = Built([](const std::string& f) { return BuildLogon(f, "/LogErrors.htm?a=1&b=<x>", ""); });
  EXPECT_NE(page.find("<form class=\"zt-form\" method=\"post\" action=\"/LogErrors.htm?a=1&amp;b=&lt;x&gt;\" "
                      "name=\"LogonForm\">"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("<title>Velmora Tavish Monitor - Please Login</title>"), std::string::npos);
  EXPECT_NE(page.find("name=\"hPassword\" size=\"45\""), std::string::npos);
  EXPECT_NE(page.find("name=\"btnLogon\" value=\"Login to Velmora\""), std::string::npos);
  EXPECT_NE(page.find("Please login to Velmora."), std::string::npos);
  // A target beginning with // leaves the action empty.
  page = Built([](const std::string& f) { return BuildLogon(f, "//elsewhere.example/x", ""); });
  EXPECT_NE(page.find("action=\"\""), std::string::npos);
}

TEST_F(ReportPagesTest, ErrorPageBodyFromItsTemplate) {
  // The title appears escaped in both the page title and the heading, while the detail text is put
  // in as it is, keeping its <BR>.
  std::string body = ErrorPageBody(404, "Page <Not> Found", "Detail <BR>text");
  EXPECT_EQ(body.rfind("<html>\r\n<head>\r\n<title>Velmora Tavish Monitor Embedded Web Server - Page &lt;Not&gt; "
                       "Found</title>\r\n</head>\r\n<html>\r\n<body>\r\n",
                       0),
            0u)
      << body;
  EXPECT_NE(body.find("<h1 align=\"center\"><font face=\"Arial\" size=\"3\">Error: HTTP/1.0 404 (Page &lt;Not&gt; "
                      "Found)</font></h1>\r\n"),
            std::string::npos);
  EXPECT_NE(body.find("<p align=\"center\"><font face=\"Arial\" size=\"2\">\r\nDetail <BR>text</font></p>\r\n"),
            std::string::npos);
  EXPECT_TRUE(body.ends_with("</body>\r\n</html>\r\n"));
  // Every line ends in CRLF: the first newline follows the first carriage return, and both counts
  // match.
  EXPECT_EQ(body.find_first_of('\n'), body.find("\r\n") + 1);
  EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), std::count(body.begin(), body.end(), '\r'));
}

}  // namespace
}  // namespace vlzt::testing
