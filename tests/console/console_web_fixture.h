// tests/console/console_web_fixture.h
// The web server with the console link installed, for tests of consoles that talk to it:
// every message is answered within a second and the link stops without a pause.
#pragma once
#include "console/console_link.h"
#include "console/console_registry.h"
#include "tests/web/web_fixture.h"
#include "web/web_access.h"

namespace vlzt::testing {

class ConsoleWebServerTest : public WebServerTest {
 protected:
  void SetUp() override {
    WebServerTest::SetUp();
    Setting("WebSessionLogon", 3);
    ConsoleLinkOptions options;
    options.sendMs = 1000;
    options.stopPauseMs = 0;
    SetConsoleLinkOptions(options);
    InstallConsoleLink();
  }
  void TearDown() override {
    Stop();
    ManageConsoleClient(kConsoleStopLink, "", 0);
    RemoveConsoleLink();
    SetConsoleLinkOptions({});
    CheckWebAccessFromClient(1, "");  // a test may have set an access list
    WebServerTest::TearDown();
  }
};

}  // namespace vlzt::testing
