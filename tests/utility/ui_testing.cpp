// Driving the utility in tests: message boxes, desktop handlers, the service's machine root.
#include "tests/utility/ui_testing.h"

#include <signal.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QTest>
#include <chrono>
#include <thread>

#include "platform/machine_root.h"
#include "support/names.h"
#include "support/vlZTLog.h"
#include "support/vlZTREG.h"
#include "utility/message_boxes.h"
#include "utility/property_page.h"
#include "utility/server_connection.h"
#include "utility/tavish_monitor_sheet.h"

namespace vlzt::testing {

using namespace platform;

// Answers message boxes by polling every 10 ms. The timer also fires inside nested modal loops, so
// boxes opened from within other dialogs are answered too.
MessageBoxAnswerer::MessageBoxAnswerer(std::vector<QMessageBox::StandardButton> answers)
    : m_Answers(std::move(answers)) {
  connect(&m_Timer, &QTimer::timeout, this, &MessageBoxAnswerer::Look);
  m_Timer.start(10);
}

std::string MessageBoxAnswerer::Texts() const {
  std::string all;
  for (const SeenMessage& m : m_Seen) all += "[" + m.caption + "] " + m.text + "\n";
  return all;
}

void MessageBoxAnswerer::Look() {
  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  // m_Answered stops the same box from being answered twice while the click is still closing it.
  if (!box || !box->isVisible() || box == m_Answered) return;
  m_Answered = box;
  size_t n = m_Seen.size();
  // Box n gets answers[n], and the last answer repeats: with {Yes, No}, the third box gets No. An
  // empty list means Ok.
  QMessageBox::StandardButton answer =
      m_Answers.empty() ? QMessageBox::Ok : m_Answers[std::min(n, m_Answers.size() - 1)];
  m_Seen.push_back({box->windowTitle().toStdString(), box->text().toStdString(), box->icon(),
                    box->parentWidget() != nullptr});
  QAbstractButton* button = box->button(answer);
  if (!button) {
    ADD_FAILURE() << "the message box \"" << m_Seen.back().text << "\" has no button " << answer;
    // Rejecting the box keeps the test from hanging on a box that cannot be answered.
    box->reject();
    return;
  }
  Click(button);
}

DesktopRecorder::DesktopRecorder() {
  // Routes opened URLs with these schemes to Open until the destructor removes the handlers.
  for (const char* scheme : {"http", "https", "file"}) QDesktopServices::setUrlHandler(scheme, this, "Open");
}

DesktopRecorder::~DesktopRecorder() {
  for (const char* scheme : {"http", "https", "file"}) QDesktopServices::unsetUrlHandler(scheme);
}

void DesktopRecorder::Open(const QUrl& url) { m_Opened.push_back(url); }

OnModal::OnModal(const char* className, std::function<void(QWidget*)> action)
    : m_ClassName(className), m_Action(std::move(action)) {
  connect(&m_Timer, &QTimer::timeout, this, &OnModal::Look);
  m_Timer.start(10);
}

// Matches the class name from the meta-object system, which is why callers pass "vlzt::" names.
// The timer is stopped before the action, because the action can open nested loops in which the
// timer would fire again.
void OnModal::Look() {
  QWidget* modal = QApplication::activeModalWidget();
  if (!modal || !modal->isVisible() || !modal->inherits(m_ClassName)) return;
  m_Timer.stop();
  m_Done = true;
  m_Action(modal);
}

void Click(QAbstractButton* button) {
  // ASSERT returns from this function only, so a missing or disabled button records a failure and
  // the click is skipped.
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString() << " is disabled";
  QTest::mouseClick(button, Qt::LeftButton);
}

void UtilityTest::SetUp() {
  TestRoot::SetUp();
  // The local machine is "" with the test's own root; AddComputer appends the others. TearDown
  // stops services on all of them, and RootOf looks roots up here.
  m_Machines = {{"", root()}};
  SetServerName("");
  InstallLogMessageBoxes();
}

void UtilityTest::TearDown() {
  vlZTREG_Connect("");
  for (const auto& [machine, machineRoot] : m_Machines) {
    // A service that takes the stop is given its time; one that refuses it is killed at once.
    if (RunCommand("VLZT_ROOT='" + machineRoot + "' " + BinPath("vlsc") + " stop vlZTEventLog") == 0)
      WaitForState(SERVICE_STOPPED, machine, 15);
    if (uint32_t pid = ProcessId(machine)) kill(static_cast<pid_t>(pid), SIGKILL);
  }
  // Removes the message-box hook installed in SetUp.
  vlZTLog_SetMessageBoxHook(nullptr);
  SetServerName("");
  TestRoot::TearDown();
}

namespace {

// Points the registry library at `machine` for the life of the object.
class ConnectedTo {
 public:
  // Connects for the object's lifetime; the destructor always returns to the local machine.
  explicit ConnectedTo(const std::string& machine) { EXPECT_EQ(vlZTREG_Connect(machine), 0) << machine; }
  ~ConnectedTo() { vlZTREG_Connect(""); }
};

SC_HANDLE OpenMonitor(const std::string& machine, SC_HANDLE* manager) {
  *manager = OpenSCManager(machine.empty() ? "" : "\\\\" + machine, SC_MANAGER_CONNECT);
  return *manager ? OpenService(*manager, kServiceName, SERVICE_QUERY_STATUS) : nullptr;
}

bool Query(const std::string& machine, SERVICE_STATUS_PROCESS* status) {
  SC_HANDLE manager = nullptr;
  SC_HANDLE service = OpenMonitor(machine, &manager);
  // Both handles are closed whether or not the query succeeded.
  bool ok = service && QueryServiceStatus(service, status);
  if (service) CloseServiceHandle(service);
  if (manager) CloseServiceHandle(manager);
  return ok;
}

}  // namespace

void UtilityTest::RegisterService() {
  std::string home = path("home");
  // Points Home and the data, HTML and images directories at path("home") before registering the
  // service.
  for (const auto& [value, folder] : {std::pair{"Home", ""}, {"DataDirectory", "/data"},
                                      {"HTMLTargetDirectory", "/html"}, {"ImagesDirectory", "/images"}})
    ASSERT_EQ(vlZTREG_WriteString(kProductKey, value, home + folder), 0);
  std::string out;
  ASSERT_EQ(RunCommand(BinPath("vlZTEventLog") + " /register", &out), 0) << out;
}

std::string UtilityTest::AddComputer(const std::string& name, bool withService) {
  // Creates the machine root and maps the name to it in the computers file. It also records the
  // machine for TearDown and RootOf.
  std::string other = path(name + "-root");
  EXPECT_EQ(EnsureMachineRoot(other), 0);
  std::string map = ReadFile(JoinPath(root(), "computers"));
  WriteFile(JoinPath(root(), "computers"), map + name + "=" + other + "\n");
  m_Machines.emplace_back(name, other);
  if (withService) {
    std::string home = path(name + "-home");
    {
      // The registry values are written through the other machine's connection. The scope ends
      // before the service is registered there with VLZT_ROOT.
      ConnectedTo remote(name);
      for (const auto& [value, folder] : {std::pair{"Home", ""}, {"DataDirectory", "/data"},
                                          {"HTMLTargetDirectory", "/html"}, {"ImagesDirectory", "/images"}})
        EXPECT_EQ(vlZTREG_WriteString(kProductKey, value, home + folder), 0);
    }
    std::string out;
    EXPECT_EQ(RunCommand("VLZT_ROOT='" + other + "' " + BinPath("vlZTEventLog") + " /register", &out), 0) << out;
  }
  return other;
}

uint32_t UtilityTest::State(const std::string& machine) {
  SERVICE_STATUS_PROCESS status;
  // 0 when the service cannot be opened or queried.
  return Query(machine, &status) ? status.dwCurrentState : 0;
}

uint32_t UtilityTest::ProcessId(const std::string& machine) {
  SERVICE_STATUS_PROCESS status;
  return Query(machine, &status) ? status.dwProcessId : 0;
}

// Polls every 20 ms; returns false once the deadline has passed.
bool UtilityTest::WaitForState(uint32_t state, const std::string& machine, int seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (State(machine) != state) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string UtilityTest::RootOf(const std::string& machine) const {
  for (const auto& [name, machineRoot] : m_Machines)
    if (name == machine) return machineRoot;
  // An unknown machine name falls back to the local root.
  return root();
}

void UtilityTest::StartFromOutside(const std::string& machine) {
  std::string out;
  ASSERT_EQ(RunCommand("VLZT_ROOT='" + RootOf(machine) + "' " + BinPath("vlsc") + " start vlZTEventLog", &out), 0)
      << out;
}

void UtilityTest::StopFromOutside(const std::string& machine) {
  std::string out;
  ASSERT_EQ(RunCommand("VLZT_ROOT='" + RootOf(machine) + "' " + BinPath("vlsc") + " stop vlZTEventLog", &out), 0)
      << out;
}

void ShowAmongStandIns(CTavishMonitorSheet& sheet, CTavishPropertyPage* page, int position, const char* laidOut) {
  static const char* const kStandIns[][2] = {{"Event Logs/Files", "#EventLogsAndFAndPLogFile"},
                                             {"Logging", "#LoggingPerformanceDataFile"},
                                             {"Alerting", "#Alerting"},
                                             {"Settings", "#ZTSettings"}};
  // Fills all four positions: `page` goes at `position`, and plain pages with the table's title
  // and name fill the rest.
  for (int n = 0; n < 4; ++n)
    sheet.AddPage(n == position ? page : new CTavishPropertyPage(n, kStandIns[n][0], kStandIns[n][1]));
  sheet.show();
  EXPECT_TRUE(QTest::qWaitForWindowActive(&sheet));
  EXPECT_TRUE(sheet.SetActivePage(position));
  QWidget* control = page->findChild<QWidget*>(laidOut);
  // Waits until the named child is visible and has a width, so layout has finished.
  EXPECT_TRUE(QTest::qWaitFor([&] { return control && control->isVisible() && control->width() > 0; }, 5000))
      << laidOut;
}

// Reads the log file from the local root.
std::string UtilityTest::Log() { return ReadFile(JoinPath(root(), "log/VLMZT.LOG")); }

}  // namespace vlzt::testing
