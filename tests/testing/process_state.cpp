// tests/testing/process_state.cpp
#include "tests/testing/process_state.h"

#include "alertengine/script_compiler.h"
#include "alerting/alert_notification.h"
#include "alerting/database_log.h"
#include "alerting/email.h"
#include "alerting/network_message.h"
#include "alerting/substitution.h"
#include "console/activity.h"
#include "console/runtime_activity.h"
#include "platform/clock.h"
#include "platform/machine_root.h"
#include "support/service_state.h"
#include "support/summary_counters.h"
#include "web/report_pages.h"
#include "web/web_sessions.h"
#include "web/web_settings.h"
#include "web/web_workers.h"

namespace vlzt::testing {

// Returns shared process state to blank. It clears the service record's texts and flags, resets
// its events and takes the summary counters. It then calls each Forget and Reset function and sets
// every channel and hook to nullptr, so one test's settings and hooks do not carry into the next.
void ResetProcessState() {
  ServiceStateRecord& s = ServiceState();
  for (std::string* text : {&s.Home, &s.ComputerName, &s.DataDirectory, &s.HTMLTargetDirectory,
                            &s.ImagesDirectory, &s.LogErrorsPage})
    text->clear();
  s.EnableWebReports = 0;
  s.EnableConsoleSupport = 0;
  s.AutoAdjustPrivileges = 0;
  s.SendOneOffWarnings = 0;
  s.NotifyRunningActions = 0;
  s.InitialStartupDelay = 0;
  s.FirstRun = 0;
  s.TraceMode = 0;
  s.StopServerEvent.Reset();
  s.SendErrorEvent.Reset();
  s.ThreadsReleased.Reset();
  s.ThreadsReady = 0;
  s.WebListener = 0;
  TakeSummaryCounters();

  platform::ResetClock();
  ForgetDateFormat();
  ForgetActivityDateFormat();
  ForgetEMailTemplates();
  ForgetNetworkMessageTemplate();
  ForgetDatabaseSettings();
  ForgetMissingScriptReport();
  ForgetReportPageSettings();
  ForgetWebRetrySettings();
  ResetWebLogonState();
  ResetWebWorkers();

  SetEMailChannel(nullptr);
  SetNetworkMessageChannel(nullptr);
  SetDatabaseChannel(nullptr);
  SetAlertEngineChannel(nullptr);
  SetErrorPageBuilder(nullptr);
  SetConsoleEventPush(nullptr);
  SetActivitySink(nullptr);
}

// TestRoot is set up first so path() refers to this test's root. The state is then reset, and the
// service folders are pointed under that root and created.
void ServiceFixture::SetUp() {
  TestRoot::SetUp();
  ResetProcessState();
  ServiceStateRecord& s = ServiceState();
  s.Home = path("home");
  s.DataDirectory = path("home/data");
  s.HTMLTargetDirectory = path("home/html");
  s.ImagesDirectory = path("home/images");
  for (const std::string* dir : {&s.Home, &s.DataDirectory, &s.HTMLTargetDirectory, &s.ImagesDirectory})
    ASSERT_TRUE(platform::MakeDirectories(*dir)) << *dir;
  s.ComputerName = "TESTSRV";
}

void ServiceFixture::TearDown() {
  // Resets shared state before TestRoot tears down, the reverse of SetUp's order.
  ResetProcessState();
  TestRoot::TearDown();
}

}  // namespace vlzt::testing
