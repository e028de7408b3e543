// The service controller against the real monitor service, on this computer and on another of
// the computer map: start, stop, restart, the state query, and every failure's message.
#include <QApplication>
#include <QTest>
#include <QTimer>
#include <cstdlib>

#include "support/names.h"
#include "support/vlZTREG.h"
#include "platform/machine_root.h"
#include "tests/utility/ui_testing.h"
#include "utility/service_controller.h"
#include "utility/wait_dlg.h"

namespace vlzt {
namespace {

using namespace platform;
using testing::MessageBoxAnswerer;

// Each test gets a controller and a timer that records the texts of visible wait windows. Both
// live as long as the fixture.
class ServiceControllerTest : public testing::UtilityTest {
 protected:
  void SetUp() override {
    UtilityTest::SetUp();
    // The poll interval is set in SetUp, so every test body's controller calls use it.
    m_Controller.SetPollInterval(100);
  }
  void TearDown() override {
    // One test sets this variable for the service. Clearing it here keeps it out of later tests in
    // the same process.
    unsetenv("VLZT_TEST_UPTIME_MS");
    UtilityTest::TearDown();
  }
  // The wait windows shown while an operation ran.
  std::vector<std::string> WaitTexts() const { return m_WaitTexts; }
  // Notes every wait window that is shown until the object goes.
  void WatchWaitWindows() {
    // The timer is parented to m_Watch, so it is deleted with the fixture and stops firing then.
    // It fires every 5 ms while events are processed.
    auto* timer = new QTimer(&m_Watch);
    QObject::connect(timer, &QTimer::timeout, [this] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* wait = qobject_cast<CWaitDlg*>(w); wait && wait->isVisible()) {
          std::string text = wait->Text().toStdString();
          // Only consecutive repeats are dropped. One window seen on many ticks is noted once,
          // while the same text shown again after another text is noted again.
          if (m_WaitTexts.empty() || m_WaitTexts.back() != text) m_WaitTexts.push_back(text);
        }
    });
    timer->start(5);
  }
  bool NoWaitWindowLeft() const {
    // A wait window that is merely hidden, but still a top-level widget, makes this false.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<CWaitDlg*>(w)) return false;
    return true;
  }

  CServiceController m_Controller;
  QObject m_Watch;
  std::vector<std::string> m_WaitTexts;
};

TEST_F(ServiceControllerTest, StartsStopsAndRestartsTheRealService) {
  RegisterService();
  MessageBoxAnswerer boxes;
  WatchWaitWindows();
  // A service that was just registered has not been started.
  EXPECT_FALSE(m_Controller.IsServerRunning());
  EXPECT_EQ(m_Controller.StartServer(), 1);
  EXPECT_TRUE(WaitForState(SERVICE_RUNNING));
  EXPECT_TRUE(m_Controller.IsServerRunning());
  // The process id is kept to show that the second StartServer leaves the running process alone.
  uint32_t first = ProcessId();
  EXPECT_EQ(m_Controller.StartServer(), 1) << "already running counts as started";
  EXPECT_EQ(ProcessId(), first);

  // A restart must replace the process, so the id changes.
  EXPECT_EQ(m_Controller.RestartServer(), 1);
  EXPECT_NE(ProcessId(), first) << "a new service process";
  EXPECT_TRUE(WaitForState(SERVICE_RUNNING));

  EXPECT_EQ(m_Controller.StopServer(), 1);
  // No WaitForState call is needed here, because StopServer returns only after the service has
  // reached STOPPED.
  EXPECT_EQ(State(), static_cast<uint32_t>(SERVICE_STOPPED)) << "stopped by the time StopServer returns";
  EXPECT_FALSE(m_Controller.IsServerRunning());
  EXPECT_EQ(m_Controller.StopServer(), 1) << "a stopped service needs no stop";

  EXPECT_EQ(m_Controller.RestartServer(), 1) << "a stopped service is simply started";
  EXPECT_TRUE(WaitForState(SERVICE_RUNNING));
  EXPECT_TRUE(boxes.Seen().empty()) << boxes.Texts();
  EXPECT_TRUE(NoWaitWindowLeft());
  std::vector<std::string> waits = WaitTexts();
  // The stop and restart wait texts must each appear at least once. The start texts are not
  // checked.
  for (const char* text : {"Please wait while the Tavish Monitor is stopped ...",
                           "Please wait while the Tavish Monitor is restarted ..."})
    EXPECT_NE(std::find(waits.begin(), waits.end(), text), waits.end()) << text;
}

TEST_F(ServiceControllerTest, AServiceThatRefusesTheStopIsNotReportedStopped) {
  RegisterService();
  // A long warm-up keeps the service starting, when it accepts no stop.
  ASSERT_EQ(vlZTREG_WriteNumber(kProductKey, "InitialStartupDelay", 600), 0);
  // The warm-up delay and this uptime value keep the service in START_PENDING long enough for the
  // stop attempts below. TearDown clears the variable.
  setenv("VLZT_TEST_UPTIME_MS", "100000", 1);
  MessageBoxAnswerer boxes;
  ASSERT_EQ(m_Controller.StartServer(), 1);
  // Waits up to 60 s for the service to log that it is in its warm-up. From then on it refuses
  // stops.
  ASSERT_TRUE(QTest::qWaitFor([&] { return Log().find("Waiting for server warm-up time") != std::string::npos; },
                              60000));
  EXPECT_EQ(State(), static_cast<uint32_t>(SERVICE_START_PENDING));
  EXPECT_TRUE(m_Controller.IsServerRunning()) << "starting counts as running";

  // The stop is refused and returns 0. The restart also returns 0, because it must stop the
  // service first; its log line names the stop.
  EXPECT_EQ(m_Controller.StopServer(), 0);
  EXPECT_EQ(m_Controller.RestartServer(), 0);
  // Neither failed call changed the service's state.
  EXPECT_EQ(State(), static_cast<uint32_t>(SERVICE_START_PENDING));
  ASSERT_EQ(boxes.Seen().size(), 2u) << boxes.Texts();
  EXPECT_EQ(boxes.Seen()[0].text, "The Configuration Utility was unable to stop the Tavish Monitor service ...");
  EXPECT_EQ(boxes.Seen()[0].caption, "Cannot Stop the Tavish Monitor");
  EXPECT_EQ(boxes.Seen()[1].text,
            "The Configuration Utility was unable to restart the Tavish Monitor service. Please restart this service "
            "manually in order to apply any configuration changes made ...");
  EXPECT_EQ(boxes.Seen()[1].caption, "Cannot Restart Tavish Monitor");
  // Both boxes are critical and have no owner window.
  for (const testing::SeenMessage& m : boxes.Seen()) {
    EXPECT_EQ(m.icon, QMessageBox::Critical);
    // owned false: the boxes are raised without a parent window.
    EXPECT_FALSE(m.owned);
  }
  EXPECT_NE(Log().find("vlZTLogCfg CServiceController::StopServer: Warning: Unable to stop the service"),
            std::string::npos);
  EXPECT_NE(Log().find("vlZTLogCfg CServiceController::RestartServer: Warning: Unable to stop the service"),
            std::string::npos);
}

TEST_F(ServiceControllerTest, MissingServiceAndUnknownMachineAreReported) {
  // One row per failure. An empty machine means this computer, where the service was never
  // registered. \\NOWHERE is not in the computer map, so no connection can be made.
  struct Case {
    std::string machine;
    const char* startText;
    const char* stopText;
    const char* logLine;       // of StartServer and StopServer
    bool restartLogs;          // RestartServer logs only a missing service
  };
  const Case cases[] = {
      {"", "The Configuration Utility was unable to start the Tavish Monitor service because the service is not "
           "registered with Windows ...",
       "The Configuration Utility was unable to stop the Tavish Monitor service because the service is not "
       "registered with Windows ...",
       "Warning: Unable to find the service", true},
      {"\\\\NOWHERE", "The Configuration Utility was unable to start the Tavish Monitor service because a connection "
                      "could not be established ...",
       "The Configuration Utility was unable to stop the Tavish Monitor service because a connection could not be "
       "established ...",
       "Warning: Unable to attach to the SCM", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("machine '" + c.machine + "'");
    // The log is emptied for each case, so the finds below only match lines from that case.
    testing::WriteFile(JoinPath(root(), "log/VLMZT.LOG"), "");
    m_Controller.SetMachineName(c.machine);
    MessageBoxAnswerer boxes;
    // IsServerRunning shows no box. The three boxes come from start, stop and restart, in that
    // order.
    EXPECT_FALSE(m_Controller.IsServerRunning());
    EXPECT_EQ(m_Controller.StartServer(), 0);
    EXPECT_EQ(m_Controller.StopServer(), 0);
    EXPECT_EQ(m_Controller.RestartServer(), 0);
    ASSERT_EQ(boxes.Seen().size(), 3u) << boxes.Texts();
    EXPECT_EQ(boxes.Seen()[0].text, c.startText);
    EXPECT_EQ(boxes.Seen()[0].caption, "Cannot Start the Tavish Monitor");
    EXPECT_EQ(boxes.Seen()[1].text, c.stopText);
    EXPECT_EQ(boxes.Seen()[1].caption, "Cannot Stop the Tavish Monitor");
    EXPECT_EQ(boxes.Seen()[2].text,
              "The Configuration Utility was unable to restart the Tavish Monitor service. Please restart this "
              "service manually in order to apply any configuration changes made ...");
    std::string log = Log();
    EXPECT_NE(log.find("ERROR  pid="), std::string::npos);
    EXPECT_NE(log.find(std::string("CServiceController::StartServer: ") + c.logLine), std::string::npos) << log;
    EXPECT_NE(log.find(std::string("CServiceController::StopServer: ") + c.logLine), std::string::npos) << log;
    // The equality checks both ways: RestartServer must log for a missing service and must not log
    // for an unreachable machine.
    EXPECT_EQ(log.find("CServiceController::RestartServer: ") != std::string::npos, c.restartLogs) << log;
  }
}

TEST_F(ServiceControllerTest, AnotherComputerIsControlledWithOrWithoutBackslashes) {
  RegisterService();
  // SERVER2 is added as a computer of the map. RegisterService above gives this computer a service
  // too, so the test can check that it stays stopped.
  AddComputer("SERVER2", true);
  struct Case {
    std::string given;
    std::string controllerMachine;
  };
  // A bare name gains two leading backslashes, while a name that already has them is kept as is.
  // An empty name stays empty and means this computer.
  for (const Case& c : {Case{"SERVER2", "\\\\SERVER2"}, Case{"\\\\SERVER2", "\\\\SERVER2"}, Case{"", ""}}) {
    m_Controller.SetMachineName(c.given);
    EXPECT_EQ(m_Controller.ControllerMachine(), c.controllerMachine) << c.given;
  }
  MessageBoxAnswerer boxes;
  for (const char* given : {"SERVER2", "\\\\SERVER2"}) {
    SCOPED_TRACE(given);
    m_Controller.SetMachineName(given);
    EXPECT_EQ(m_Controller.StartServer(), 1);
    EXPECT_TRUE(WaitForState(SERVICE_RUNNING, "SERVER2"));
    EXPECT_TRUE(m_Controller.IsServerRunning());
    // Only SERVER2's service was started.
    EXPECT_EQ(State(), static_cast<uint32_t>(SERVICE_STOPPED)) << "this computer's service is left alone";
    EXPECT_EQ(m_Controller.StopServer(), 1);
    EXPECT_EQ(State("SERVER2"), static_cast<uint32_t>(SERVICE_STOPPED));
  }
  EXPECT_TRUE(boxes.Seen().empty()) << boxes.Texts();
}

}  // namespace
}  // namespace vlzt
