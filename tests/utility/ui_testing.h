// Driving the utility as a user does in tests: answering its message boxes, catching what it
// hands to the desktop (browser, text viewer), and a machine root with the real monitor
// service registered in it.
#pragma once
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/scm.h"
#include "tests/testing/test_root.h"

class QAbstractButton;
class QWidget;

namespace vlzt {
class CTavishMonitorSheet;
class CTavishPropertyPage;
}  // namespace vlzt

namespace vlzt::testing {

// A message box as the user saw it.
struct SeenMessage {
  std::string caption;
  std::string text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  bool owned = false;  // it had an owner window
};

// While it lives, answers every message box that opens: the first with answers[0], the
// next with answers[1] ..., the last answer repeating (Ok when none is given). It clicks the
// button as a user would and keeps what each box said.
class MessageBoxAnswerer : public QObject {
  Q_OBJECT

 public:
  explicit MessageBoxAnswerer(std::vector<QMessageBox::StandardButton> answers = {});
  const std::vector<SeenMessage>& Seen() const { return m_Seen; }
  // All texts seen, one per line (for failure messages).
  std::string Texts() const;

 private slots:
  void Look();

 private:
  std::vector<QMessageBox::StandardButton> m_Answers;
  std::vector<SeenMessage> m_Seen;
  QPointer<QMessageBox> m_Answered;
  QTimer m_Timer;
};

// While it lives, what the utility opens with the desktop's default handler (http and file
// addresses) is recorded here instead of being opened.
class DesktopRecorder : public QObject {
  Q_OBJECT

 public:
  DesktopRecorder();
  ~DesktopRecorder() override;
  const std::vector<QUrl>& Opened() const { return m_Opened; }

 public slots:
  void Open(const QUrl& url);

 private:
  std::vector<QUrl> m_Opened;
};

// While it lives, runs `action` once on the first active modal window of class `className`
// (the caller then starts what opens it, such as exec()). Did() says whether it ran.
class OnModal : public QObject {
  Q_OBJECT

 public:
  OnModal(const char* className, std::function<void(QWidget*)> action);
  bool Did() const { return m_Done; }

 private slots:
  void Look();

 private:
  const char* m_ClassName;
  std::function<void(QWidget*)> m_Action;
  bool m_Done = false;
  QTimer m_Timer;
};

// Clicks `button` with the mouse.
void Click(QAbstractButton* button);

// The child of `parent` with this object name, failing the test when there is none.
template <class T>
T* Child(QObject* parent, const char* name) {
  T* child = parent->findChild<T*>(name);
  EXPECT_NE(child, nullptr) << "no " << name;
  return child;
}

// Adds `page` to `sheet` at `position` (0 to 3) among empty stand-ins for the other pages,
// shows the sheet, turns to the page and waits until its control `laidOut` has a size: a
// page's controls are laid out once the events of its first showing are handled.
void ShowAmongStandIns(vlzt::CTavishMonitorSheet& sheet, vlzt::CTavishPropertyPage* page, int position,
                       const char* laidOut);

// A machine root whose registry holds the monitor's directories and in which the real
// service program vlZTEventLog is registered (not started). Stops whatever service of the
// test still runs when the test ends.
class UtilityTest : public TestRoot {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes Home, DataDirectory, HTMLTargetDirectory and ImagesDirectory below `root` into
  // the registry of this test's computer and registers the service there.
  void RegisterService();
  // A second computer of the computer map, `name`, with a root of its own (prepared as
  // above when `withService`); returns its root.
  std::string AddComputer(const std::string& name, bool withService);

  // The service's state on computer `machine` ("" this one), 0 when it cannot be queried.
  uint32_t State(const std::string& machine = "");
  uint32_t ProcessId(const std::string& machine = "");
  bool WaitForState(uint32_t state, const std::string& machine = "", int seconds = 60);
  // Starts or stops the service from outside the utility (the vlsc tool).
  void StartFromOutside(const std::string& machine = "");
  void StopFromOutside(const std::string& machine = "");
  // The program log of this computer.
  std::string Log();

 private:
  std::string RootOf(const std::string& machine) const;
  std::vector<std::pair<std::string, std::string>> m_Machines;  // name ("" this one), root
};

}  // namespace vlzt::testing
