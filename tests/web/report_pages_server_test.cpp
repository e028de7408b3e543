// The report pages served while alerts arrive: every page a browser gets is whole, the recent
// errors table is rebuilt by the alert thread after each alert and ends as the run of the
// newest alerts, and the status page's tables are a snapshot taken under WebDataLock.
#include <algorithm>
#include <atomic>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "alerting/alert_notification.h"
#include "alerting/stored_messages.h"
#include "monitors/logfile_monitor.h"
#include "tests/web/web_fixture.h"
#include "web/report_pages.h"

namespace vlzt::testing {
namespace {

class ReportPagesServerTest : public WebServerTest {
 protected:
  void SetUp() override {
    WebServerTest::SetUp();
    ForgetReportPageSettings();
    SetPageBuilders(ReportPageBuilders());
    Setting("WebSessionLogon", 3);
  }
  void TearDown() override {
    WebServerTest::TearDown();
    ForgetReportPageSettings();
  }
};

// The numbers in "<prefix><n><suffix>" texts of `body`, in page order.
std::vector<int> Numbers(const std::string& body, const std::string& prefix, const std::string& suffix) {
  std::vector<int> out;
  std::regex pattern(prefix + "(\\d+)" + suffix);
  for (auto it = std::sregex_iterator(body.begin(), body.end(), pattern); it != std::sregex_iterator(); ++it)
    out.push_back(std::stoi((*it)[1]));
  return out;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

TEST_F(ReportPagesServerTest, PagesStayWholeWhileAlertsArrive) {
  Setting("MaxStoredMsgs", 20);
  StartLogFileMonitor(path("watched.log"));
  Start();
  ASSERT_NE(Get("/LogErrors.sgp").body.find("No errors or alerts have yet been sent"), std::string::npos) << Log();

  // The alert thread rebuilds the recent errors after each alert, as in the service.
  SetErrorPageBuilder([] { BuildHTMLErrorFile(); });
  struct Deliverer {
    std::thread thread{AlertNotification};
    ~Deliverer() {
      ServiceState().StopServerEvent.Set();
      thread.join();
      SetErrorPageBuilder(nullptr);
    }
  };
  auto deliverer = std::make_unique<Deliverer>();
  constexpr int kAlerts = 45;
  std::atomic<bool> done{false};
  std::thread alerts([&] {
    for (int i = 1; i <= kAlerts; ++i) {
      std::string text = "alert number " + std::to_string(i) + " <b>";
      NotifyError(4, 1, 0, "Disk errors", "vlZTLogFile", text, nullptr, nullptr, nullptr, 0);
      {
        // A monitor changing two rows at once, under the lock the page holds across its table.
        std::lock_guard<std::recursive_mutex> lock(ServiceState().WebDataLock);
        AddLatestLogRecord("Pair", "first half " + std::to_string(i) + ".");
        AddLatestLogRecord("Pair", "second half " + std::to_string(i) + ".");
      }
    }
    done = true;
  });

  std::atomic<int> pages{0};
  std::vector<std::string> faults;
  std::mutex faultsMutex;
  auto fault = [&](const std::string& what, const std::string& body) {
    std::lock_guard<std::mutex> lock(faultsMutex);
    if (faults.size() < 5) faults.push_back(what + "\n" + body.substr(0, 3000));
  };
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&, r] {
      for (int i = 0; (i < 12 || !done) && i < 400; ++i) {
        const bool errorsPage = (i + r) % 2 == 0;
        Response page = Get(errorsPage ? "/LogErrors.sgp" : "/LogStatus.sgp");
        ++pages;
        if (page.status != "HTTP/1.0 200 0K") {
          fault("status " + page.status, page.raw);
          continue;
        }
        if (page.Header("Content-Length") != std::to_string(page.body.size()) ||
            !page.body.ends_with("</html>\r\n") || Count(page.body, "<tr") != Count(page.body, "</tr>")) {
          fault("torn page", page.body);
          continue;
        }
        if (errorsPage) {
          // Whole rows of distinct alerts, at most the ring's size. (Alerts written while the
          // alert thread rebuilds the table may show out of order until its next rebuild.)
          std::vector<int> shown = Numbers(page.body, "alert number ", " &lt;b&gt;");
          std::string list;
          for (int n : shown) list += " " + std::to_string(n);
          std::vector<int> sorted = shown;
          std::sort(sorted.begin(), sorted.end());
          if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end() || shown.size() > 20 ||
              Count(page.body, "<tr><td width=\"4%\"><img") != shown.size())
            fault("recent errors garbled:" + list, page.body);
        } else {
          // Pairs whole and newest first: second k, first k, second k-1 ... (the store keeps
          // 15 rows, so the oldest pair may have lost its first half).
          std::vector<std::pair<bool, int>> rows;
          std::regex row("(first|second) half (\\d+)\\.");
          for (auto it = std::sregex_iterator(page.body.begin(), page.body.end(), row); it != std::sregex_iterator();
               ++it)
            rows.emplace_back((*it)[1] == "second", std::stoi((*it)[2]));
          for (size_t j = 0; j < rows.size(); ++j) {
            bool second = j % 2 == 0;
            int expected = rows[0].second - static_cast<int>(j / 2);
            if (rows[j].first != second || rows[j].second != expected) {
              fault("a pair was torn", page.body);
              break;
            }
          }
        }
      }
    });
  }
  alerts.join();
  for (std::thread& t : readers) t.join();
  const std::string lastAlert = "alert number " + std::to_string(kAlerts) + " &lt;b&gt;";
  bool delivered = false;
  for (int i = 0; i < 600 && !delivered; ++i) {
    delivered = ReadFile(RecentErrorsDataPath()).find(lastAlert) != std::string::npos;
    if (!delivered) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(delivered) << Log();
  EXPECT_TRUE(faults.empty()) << faults.size() << " faults, the first:\n" << (faults.empty() ? "" : faults[0]);
  EXPECT_GE(pages.load(), 48);

  Response last = Get("/LogErrors.sgp");
  std::vector<int> shown = Numbers(last.body, "alert number ", " &lt;b&gt;");
  ASSERT_EQ(shown.size(), 20u) << last.body;
  EXPECT_EQ(shown.front(), kAlerts);
  EXPECT_EQ(shown.back(), kAlerts - 19);
  Response status = Get("/LogStatus.sgp?AutoRefresh=On");
  EXPECT_NE(status.body.find("second half 45."), std::string::npos);
  EXPECT_NE(status.body.find("value=\"On\" CHECKED>"), std::string::npos);
  Stop();
  deliverer.reset();
}

// Each route reaches its page; the logon mode sends the first request to the logon form,
// which posts back to the page first asked for.
TEST_F(ReportPagesServerTest, RoutesServeTheirPages) {
  Setting("WebSessionLogon", 1);
  SetAdminPassword("secret");
  Start();
  Response redirect = Get("/LogErrors.htm");
  EXPECT_EQ(redirect.status, "HTTP/1.0 302 Redirect");
  EXPECT_EQ(redirect.Header("Location"), "ZTLogon.sgp?/LogErrors.htm");
  Response logon = Get("/ZTLogon.sgp?/LogErrors.htm");
  EXPECT_NE(logon.body.find("action=\"/LogErrors.htm\" name=\"LogonForm\""), std::string::npos) << logon.body;
  Response opened = Post("/LogErrors.htm", "hPassword=secret&btnLogon=Login+to+Velmora");
  EXPECT_NE(opened.body.find("Recent Errors Report"), std::string::npos) << opened.raw;
  const std::string cookie = SessionCookieOf(opened);
  ASSERT_FALSE(cookie.empty());
  const std::pair<const char*, const char*> routes[] = {
      {"/", "Available reports are listed below"},
      {"/ZTHome.htm", "Available reports are listed below"},
      {"/LogStatus.htm", "Current Status Report"},
      {"/RecStatus.sgp", "Current Status Report"},
      {"/RecErrors.sgp", "Recent Errors Report"},
      {"/ZTConfigCheck.sgp", "name=\"VerifyConfig\""},
  };
  for (const auto& [target, text] : routes) {
    Response page = Get(target, cookie);
    EXPECT_EQ(page.status, "HTTP/1.0 200 0K") << target;
    EXPECT_NE(page.body.find(text), std::string::npos) << target << "\n" << page.body.substr(0, 400);
  }
  Response status = Get("/LogStatus.htm", cookie);
  EXPECT_NE(status.body.find("href=\"ZTLogout.htm?" + cookie), std::string::npos) << status.body.substr(0, 3000);
  // The virtual session is disabled unless the installation enables it.
  Response rexec = Get("/ZTRExec.htm", cookie);
  EXPECT_EQ(rexec.status, "HTTP/1.0 200 0K");
  EXPECT_NE(rexec.body.find("The virtual session facility has been disabled"), std::string::npos);
}

}  // namespace
}  // namespace vlzt::testing
