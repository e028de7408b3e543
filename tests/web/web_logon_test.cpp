// Logon modes, the administrator logon, web sessions and their cookies, through the server on
// loopback as a browser meets them.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "platform/process.h"
#include "tests/web/web_fixture.h"
#include "web/http_request.h"

namespace vlzt {
namespace {

using testing::Clock;
using testing::Response;
using testing::SecondsSince;

// '+' decodes to a space, so the submitted password is "s3cret pass", the same one StartWithLogon
// stores.
const std::string kLogonBody = "hPassword=s3cret+pass&btnLogon=Login+to+Velmora";
// 32 lowercase hex digits, 128 bits.
const std::regex kSessionCookie("ckVelmoraLogSession=[0-9a-f]{32}");

class WebLogonTest : public testing::WebServerTest {
 protected:
  // The logon mode and password are written before Start.
  void StartWithLogon(int32_t mode) {
    Setting("WebSessionLogon", mode);
    SetAdminPassword("s3cret pass");
    Start();
  }
  // Logs on from `source` and returns the session cookie.
  std::string LogOn(const std::string& source = "127.0.0.1") {
    // Posting the logon form to a protected page both logs on and serves that page.
    Response r = Post("/LogErrors.htm", kLogonBody, "", source);
    EXPECT_EQ(r.status, "HTTP/1.0 200 0K") << r.raw;
    return SessionCookieOf(r);
  }
};

// Without a cookie the server redirects to the logon page, carrying the wanted page after '?', and
// sends an emptied session cookie. No builder runs.
TEST_F(WebLogonTest, RedirectToTheLogonPageAndBack) {
  StartWithLogon(1);
  Response first = Get("/LogErrors.htm");
  EXPECT_EQ(first.status, "HTTP/1.0 302 Redirect") << first.raw;
  EXPECT_EQ(first.Header("Location"), "ZTLogon.sgp?/LogErrors.htm");
  EXPECT_EQ(first.Header("Set-Cookie"), "ckVelmoraLogSession=; HttpOnly; SameSite=Strict");
  EXPECT_TRUE(calls_.pages.empty());

  // The logon page's form posts straight back to the page first asked for.
  Response logon = Get("/ZTLogon.sgp?/LogErrors.htm");
  EXPECT_EQ(logon.status, "HTTP/1.0 200 0K");
  EXPECT_NE(logon.body.find("method=\"post\" action=\"/LogErrors.htm\" name=\"LogonForm\">"), std::string::npos)
      << logon.body;
  EXPECT_NE(logon.body.find("<input type=\"password\" name=\"hPassword\" size=\"45\""), std::string::npos);
  EXPECT_NE(logon.body.find("name=\"btnLogon\" value=\"Login to Velmora\""), std::string::npos);
  EXPECT_NE(logon.body.find("<title>Velmora Tavish Monitor - Please Login</title>"), std::string::npos);

  Response page = Post("/LogErrors.htm", kLogonBody);
  EXPECT_EQ(page.status, "HTTP/1.0 200 0K") << page.raw;
  std::string setCookie = page.Header("Set-Cookie");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(setCookie, match, kSessionCookie)) << setCookie;
  // The cookie set is exactly the new id plus its attributes.
  EXPECT_EQ(setCookie, match.str() + "; HttpOnly; SameSite=Strict");
  ASSERT_EQ(calls_.pages, std::vector<std::string>{"errors"});
  EXPECT_EQ(calls_.cookies[0], match.str()) << "the page's links carry the session";

  Response next = Get("/LogStatus.htm", match.str());
  EXPECT_EQ(next.status, "HTTP/1.0 200 0K") << next.raw;
  EXPECT_EQ(calls_.pages.back(), "status");
  // A second logon from the same address gets a new id.
  EXPECT_NE(LogOn(), match.str()) << "each logon opens a session of its own";
}

// After a wrong password the redirect keeps the other form fields, re-encoded with %20, but never
// the password itself.
TEST_F(WebLogonTest, WrongOrMissingPasswordIsLoggedAndAskedForAgain) {
  StartWithLogon(1);
  Response wrong = Post("/LogErrors.htm", "hPassword=guess&btnLogon=Login+to+Velmora");
  EXPECT_EQ(wrong.status, "HTTP/1.0 302 Redirect") << wrong.raw;
  EXPECT_EQ(wrong.Header("Location"), "ZTLogon.sgp?/LogErrors.htm?btnLogon=Login%20to%20Velmora");
  EXPECT_EQ(wrong.raw.find("guess"), std::string::npos);
  EXPECT_FALSE(wrong.HasHeader("Set-Cookie"));
  EXPECT_TRUE(Logged("Login Error - Velmora Supervisor password was not matched from browser running on 127.0.0.1"));

  // The password is compared case-sensitively.
  Response differentCase = Post("/LogErrors.htm", "hPassword=S3CRET+PASS&btnLogon=x");
  EXPECT_EQ(differentCase.status, "HTTP/1.0 302 Redirect");

  Response missing = Post("/LogErrors.htm", "btnLogon=x");
  EXPECT_EQ(missing.status, "HTTP/1.0 302 Redirect");
  EXPECT_TRUE(Logged("Login Error - Velmora Supervisor password missing from browser running on 127.0.0.1"));
  EXPECT_TRUE(calls_.pages.empty());
}

// Each earlier failure from the same address adds at least 300 ms. The second failure waits 0.3 s,
// the third 0.6 s, and the right password after three failures waits 0.9 s.
TEST_F(WebLogonTest, FailedLogonsFromOneAddressAreSlowedDown) {
  Options([](WebServerOptions& o) { o.logonDelayUnitMs = 300; });
  StartWithLogon(1);
  const std::string wrong = "hPassword=guess&btnLogon=x";
  Post("/LogErrors.htm", wrong);  // the first failure is answered at once
  auto start = Clock::now();
  Post("/LogErrors.htm", wrong);
  EXPECT_GE(SecondsSince(start), 0.3) << "one earlier failure";
  start = Clock::now();
  Post("/LogErrors.htm", wrong);
  EXPECT_GE(SecondsSince(start), 0.6) << "two earlier failures";
  // Even the right password waits its turn after failures, and then clears them.
  start = Clock::now();
  EXPECT_EQ(Post("/LogErrors.htm", kLogonBody).status, "HTTP/1.0 200 0K");
  EXPECT_GE(SecondsSince(start), 0.9) << "three earlier failures";
  // Another address has its own count.
  Response other = Post("/LogErrors.htm", kLogonBody, "", "127.0.0.2");
  EXPECT_EQ(other.status, "HTTP/1.0 200 0K");
}

// The timeout is 5 minutes, measured from the last use. Uses at 4 and 8 minutes each renew the
// session, so at 13 minutes plus 1 second it is 5 minutes and 1 second past its last use and has
// expired.
TEST_F(WebLogonTest, UnusedSessionExpires) {
  Setting("WebSessionTimeout", 5);
  StartWithLogon(1);
  std::string cookie = LogOn();
  platform::SetClockOffset(4 * 60);
  EXPECT_EQ(Get("/LogStatus.htm", cookie).status, "HTTP/1.0 200 0K") << "used within its time, and renewed";
  platform::SetClockOffset(4 * 60 + 4 * 60);
  EXPECT_EQ(Get("/LogStatus.htm", cookie).status, "HTTP/1.0 200 0K") << "renewed by the last use";
  platform::SetClockOffset(4 * 60 + 4 * 60 + 5 * 60 + 1);
  Response expired = Get("/LogStatus.htm", cookie);
  EXPECT_EQ(expired.status, "HTTP/1.0 302 Redirect") << expired.raw;
  EXPECT_EQ(expired.Header("Location"), "ZTLogon.sgp?/LogStatus.htm");
  EXPECT_EQ(expired.Header("Set-Cookie"), "ckVelmoraLogSession=; HttpOnly; SameSite=Strict");
  // substr(20) drops the cookie name and '=', leaving the 32-digit id that the log names.
  EXPECT_TRUE(Logged("Session " + cookie.substr(20) + " at IP Address 127.0.0.1 has timed out and will be removed"))
      << Log();
}

TEST_F(WebLogonTest, SessionCookieIsBoundToItsAddress) {
  StartWithLogon(1);
  std::string cookie = LogOn("127.0.0.1");
  Response elsewhere = Get("/LogStatus.htm", cookie, "127.0.0.3");
  EXPECT_EQ(elsewhere.status, "HTTP/1.0 302 Redirect") << elsewhere.raw;
  EXPECT_EQ(Get("/LogStatus.htm", cookie, "127.0.0.1").status, "HTTP/1.0 200 0K");
}

// The logout URL carries the cookie. The home builder answers, and the cookie stops working
// afterwards.
TEST_F(WebLogonTest, LogoutEndsTheSession) {
  StartWithLogon(1);
  std::string cookie = LogOn();
  Response out = Get("/ZTLogout.htm?" + cookie, cookie);
  EXPECT_EQ(out.status, "HTTP/1.0 200 0K") << out.raw;
  EXPECT_EQ(out.Header("Set-Cookie"), "ckVelmoraLogSession=; HttpOnly; SameSite=Strict");
  EXPECT_EQ(calls_.pages.back(), "home");
  EXPECT_EQ(Get("/LogStatus.htm", cookie).status, "HTTP/1.0 302 Redirect");
  // Home and logon pages need no logon.
  EXPECT_EQ(Get("/").status, "HTTP/1.0 200 0K");
  EXPECT_EQ(Get("/ZTHome.htm").status, "HTTP/1.0 200 0K");
}

// In mode 2 ordinary pages open without logon and hand out an automatic session, but the
// remote-execution page still demands a real logon.
TEST_F(WebLogonTest, ModeTwoAsksForTheLogonOnlyForTheVirtualSession) {
  StartWithLogon(2);
  Response status = Get("/LogStatus.htm");
  EXPECT_EQ(status.status, "HTTP/1.0 200 0K");
  std::string automatic = SessionCookieOf(status);
  EXPECT_TRUE(std::regex_match(automatic, kSessionCookie)) << automatic;

  Response rexec = Get("/ZTRExec.htm", automatic);
  EXPECT_EQ(rexec.status, "HTTP/1.0 302 Redirect") << "an automatic session is no logon";
  EXPECT_EQ(rexec.Header("Location"), "ZTLogon.sgp?/ZTRExec.htm?/ZTRExec.htm");

  // The logon succeeds, but EnableRExecSessions is unset, so the disabled page is built and the
  // refusal is logged.
  Response logged = Post("/ZTRExec.htm", kLogonBody);
  EXPECT_EQ(logged.status, "HTTP/1.0 200 0K") << logged.raw;
  EXPECT_EQ(calls_.pages.back(), "rexec-disabled");
  EXPECT_TRUE(Logged("Attempt to access virtual session forbidden by installation"));
}

// In mode 3 the remote-execution page opens directly, and its builder receives the query text as
// parameters.
TEST_F(WebLogonTest, ModeThreeNeedsNoLogonAnywhere) {
  Setting("EnableRExecSessions", 1);
  Setting("WebSessionLogon", 3);
  Start();
  Response r = Get("/ZTRExec.sgp?hCommands=dir");
  EXPECT_EQ(r.status, "HTTP/1.0 200 0K");
  ASSERT_EQ(calls_.pages, std::vector<std::string>{"rexec"});
  EXPECT_EQ(calls_.parameters[0], "hCommands=dir");
  // The session is kept while the browser brings its cookie.
  std::string cookie = SessionCookieOf(r);
  EXPECT_EQ(SessionCookieOf(Get("/LogStatus.htm", cookie)), cookie);
}

// Deleting the stored password after start means an empty submitted password is still refused and
// no page is built.
TEST_F(WebLogonTest, AnEmptyStoredPasswordNeverOpensASession) {
  StartWithLogon(1);
  // The password vanishes before the first logon reads it.
  HKEY key = nullptr;
  ASSERT_EQ(vlZTREG_OpenKey(kProductKey, kRegWriteValues, &key), 0);
  vlZTREG_DeleteValue(key, "Data2");
  vlZTREG_CloseKey(key);
  Response r = Post("/LogErrors.htm", "hPassword=&btnLogon=Login+to+Velmora");
  EXPECT_EQ(r.status, "HTTP/1.0 302 Redirect") << r.raw;
  EXPECT_TRUE(calls_.pages.empty());
}

// Twenty sessions created back to back must all differ.
TEST_F(WebLogonTest, SessionIdsAreRandom128BitValues) {
  Setting("WebSessionLogon", 3);
  Start();
  std::set<std::string> ids;
  for (int i = 0; i < 20; ++i) {
    std::string cookie = SessionCookieOf(Get("/LogStatus.htm"));
    ASSERT_TRUE(std::regex_match(cookie, kSessionCookie)) << cookie;
    ids.insert(cookie);
  }
  EXPECT_EQ(ids.size(), 20u) << "sessions made within one second must differ";
}

// Calls the session store directly, without the server. The results are 1 or 0, and a session
// created as logged on hands back its id through the out string.
TEST_F(WebLogonTest, SessionRequestsOfTheVirtualCommandSession) {
  std::string id;
  ASSERT_EQ(ManageWebSessions(kSessionCreate, "", "10.0.0.5", &id, nullptr, kSessionLoggedOn), 1);
  const std::string cookie = std::string(kSessionCookieName) + "=" + id;
  std::string text;
  // Get reports 0 while no password has been set.
  EXPECT_EQ(ManageWebSessions(kSessionGetPassword, cookie, "10.0.0.5", &text, nullptr, 0), 0) << "none yet";
  std::string password = "winpass";
  EXPECT_EQ(ManageWebSessions(kSessionSetPassword, cookie, "10.0.0.5", &password, nullptr, 0), 1);
  EXPECT_EQ(ManageWebSessions(kSessionGetPassword, cookie, "10.0.0.5", &text, nullptr, 0), 1);
  EXPECT_EQ(text, "winpass");
  std::string empty;
  ManageWebSessions(kSessionSetPassword, cookie, "10.0.0.5", &empty, nullptr, 0);
  EXPECT_EQ(ManageWebSessions(kSessionGetPassword, cookie, "10.0.0.5", &text, nullptr, 0), 1);
  EXPECT_EQ(text, "") << "<NO PASSWORD> reads as empty";
  EXPECT_EQ(ManageWebSessions(kSessionClearPassword, cookie, "10.0.0.5", nullptr, nullptr, 0), 1);
  EXPECT_EQ(ManageWebSessions(kSessionGetPassword, cookie, "10.0.0.5", &text, nullptr, 0), 0);

  EXPECT_EQ(ManageWebSessions(kSessionIsRunning, cookie, "10.0.0.5", nullptr, nullptr, 0), 0);
  EXPECT_EQ(ManageWebSessions(kSessionSetRunning, cookie, "10.0.0.5", nullptr, nullptr, 0), 1);
  EXPECT_EQ(ManageWebSessions(kSessionIsRunning, cookie, "10.0.0.5", nullptr, nullptr, 0), 1);
  // A long-running command to cancel. Wait returning 0 within 10 s shows the cancel ended it.
  std::shared_ptr<platform::Process> process(platform::Process::Start("CMD /c \"sleep 30\"", {}));
  ASSERT_TRUE(process);
  EXPECT_EQ(ManageWebSessions(kSessionSetProcess, cookie, "10.0.0.5", nullptr, process, 0), 1);
  EXPECT_EQ(ManageWebSessions(kSessionCancelProcess, cookie, "10.0.0.5", nullptr, nullptr, 0), 1);
  EXPECT_EQ(process->Wait(10000), 0) << "the command was ended";
  EXPECT_TRUE(Logged(">>> The remote process from IP address 10.0.0.5 (Session " + id +
                     ") is being cancelled & will be terminated <<<"));
  EXPECT_EQ(ManageWebSessions(kSessionSetFinished, cookie, "10.0.0.5", nullptr, nullptr, 0), 1);
  // Once the session is marked finished, cancelling reports 0.
  EXPECT_EQ(ManageWebSessions(kSessionCancelProcess, cookie, "10.0.0.5", nullptr, nullptr, 0), 0) << "no process";
  EXPECT_EQ(ManageWebSessions(kSessionRenew, cookie, "10.0.0.5", nullptr, nullptr, 0), 1);

  // Another address, or an empty cookie.
  EXPECT_EQ(ManageWebSessions(kSessionRenew, cookie, "10.0.0.6", nullptr, nullptr, 0), 0);
  EXPECT_EQ(ManageWebSessions(kSessionSetRunning, cookie, "10.0.0.6", nullptr, nullptr, 0), 0);
  EXPECT_TRUE(Logged("Unable to update the running status of session " + id + " at IP Address 10.0.0.6"));
  // An empty cookie renews with 1 but cannot cancel.
  EXPECT_EQ(ManageWebSessions(kSessionRenew, "", "10.0.0.5", nullptr, nullptr, 0), 1);
  EXPECT_EQ(ManageWebSessions(kSessionCancelProcess, "", "10.0.0.5", nullptr, nullptr, 0), 0);
  // An unknown request code still returns 1.
  EXPECT_EQ(ManageWebSessions(99, cookie, "10.0.0.5", nullptr, nullptr, 0), 1);

  // Removal takes the bare id, not the name=id cookie text. A second removal finds nothing.
  EXPECT_EQ(ManageWebSessions(kSessionRemove, id, "10.0.0.5", nullptr, nullptr, 0), 1);
  EXPECT_EQ(ManageWebSessions(kSessionRemove, id, "10.0.0.5", nullptr, nullptr, 0), 0);
}

// After 5000 automatic sessions from one address, the first has been pushed out, the last remains
// and the logged-on session survives. RemoveAll then clears everything.
TEST_F(WebLogonTest, AutomaticSessionsAreBounded) {
  // Every browser without a cookie gets a session; a flood of them cannot grow the list
  // without end: the oldest automatic sessions give way, a logged-on one stays.
  std::string admin;
  ASSERT_EQ(ManageWebSessions(kSessionCreate, "", "10.0.0.1", &admin, nullptr, kSessionLoggedOn), 1);
  std::string first, last;
  for (int i = 0; i < 5000; ++i) {
    std::string id;
    ASSERT_EQ(ManageWebSessions(kSessionCreate, "", "10.0.0.2", &id, nullptr, kSessionAutomatic), 1);
    if (i == 0) first = id;
    last = id;
  }
  EXPECT_EQ(ManageWebSessions(kSessionFind, first, "10.0.0.2", nullptr, nullptr, 0), 0);
  EXPECT_EQ(ManageWebSessions(kSessionFind, last, "10.0.0.2", nullptr, nullptr, 0), 1);
  EXPECT_EQ(ManageWebSessions(kSessionFind, admin, "10.0.0.1", nullptr, nullptr, kSessionLoggedOn), 1);
  ManageWebSessions(kSessionRemoveAll, "", "", nullptr, nullptr, 0);
  EXPECT_EQ(ManageWebSessions(kSessionFind, last, "10.0.0.2", nullptr, nullptr, 0), 0);
}

}  // namespace
}  // namespace vlzt
