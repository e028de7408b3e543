// utility/test_alert_dlg.cpp
#include "utility/test_alert_dlg.h"

#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "support/vlZTLog.h"
#include "utility/icons.h"
#include "utility/programs.h"
#include "utility/server_connection.h"
#include "utility/test_alerts.h"

namespace vlzt {
namespace {

constexpr const char* kDiagnostics =
    "Progress & results will be displayed below. Additional diagnostics may be found in the Velmora log file, "
    "located in the Velmora home directory ...";

}  // namespace

// Test alerts are prepared here, on the window thread, before the test thread exists. The server
// name is read now and copied into the closure, so the thread never calls ServerName.
CTestAlertDlg* CTestAlertDlg::AlertEngineTest(const std::string& specification, int kind, QWidget* parent) {
  PrepareTestAlerts();
  const std::string server = ServerName();
  return new CTestAlertDlg(
      "Test Alert Engine File or Script",
      QString("Please wait while the Velmora Tavish Monitor Alert Engine processes the file or script. ") + kDiagnostics,
      [=](const ProgressSink& progress) { return TestAlertEngine(specification, kind, progress, server); }, parent);
}

// Every argument is copied into the closure, since the test runs later on another thread; `email`
// becomes notification kind 1, otherwise 0.
CTestAlertDlg* CTestAlertDlg::NotificationTest(bool email, const std::string& recipient, const std::string& server,
                                               const std::string& sender, uint32_t port, QWidget* parent) {
  PrepareTestAlerts();
  return new CTestAlertDlg(
      "Test Alert Notification",
      QString("Please wait while the Velmora Tavish Monitor sends the notification. ") + kDiagnostics,
      [=](const ProgressSink& progress) {
        return TestNotification(email ? 1 : 0, server, sender, recipient, port, progress);
      },
      parent);
}

CTestAlertDlg::CTestAlertDlg(const QString& caption, const QString& intro, Test test, QWidget* parent)
    : QDialog(parent), m_Test(std::move(test)), m_Progress(new QListWidget), m_OK(new QPushButton("OK")),
      m_ViewLog(new QPushButton("View Log ...")) {
  setObjectName("CTestAlertDlg");
  setWindowTitle(caption);
  setWindowIcon(ApplicationIcon());
  m_Progress->setObjectName("ProgressList");
  m_OK->setObjectName("OKButton");
  m_ViewLog->setObjectName("ViewLogButton");
  m_Progress->setSelectionMode(QAbstractItemView::NoSelection);
  m_Progress->setFocusPolicy(Qt::NoFocus);
  auto* text = new QLabel(intro);
  text->setWordWrap(true);
  auto* buttons = new QDialogButtonBox;
  buttons->addButton(m_ViewLog, QDialogButtonBox::ActionRole);
  buttons->addButton(m_OK, QDialogButtonBox::AcceptRole);
  m_ViewLog->setAutoDefault(false);
  m_OK->setDefault(true);
  // The test ends before the dialog does.
  m_OK->setEnabled(false);
  // The log is this computer's: there is nothing to show for another server's test.
  m_ViewLog->setEnabled(ServerName().empty());
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text);
  layout->addWidget(m_Progress, 1);
  layout->addWidget(buttons);
  resize(560, 360);

  // Single-shot, so a test is started at most once per timer; OnTimer guards against a second
  // start too.
  m_Timer.setSingleShot(true);
  m_Timer.setInterval(500);
  connect(&m_Timer, &QTimer::timeout, this, &CTestAlertDlg::OnTimer);
  connect(m_OK, &QPushButton::clicked, this, &CTestAlertDlg::accept);
  connect(m_ViewLog, &QPushButton::clicked, this, &CTestAlertDlg::OnViewLog);
}

// Destroying the dialog waits for a running test to return.
CTestAlertDlg::~CTestAlertDlg() {
  if (m_Thread.joinable()) m_Thread.join();
}

void CTestAlertDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The dialog is painted before the test starts.
  if (!m_Started) m_Timer.start();
}

void CTestAlertDlg::OnTimer() {
  // exchange makes only the first timeout start the test, even if the dialog is shown again.
  if (m_Started.exchange(true)) return;
  ProgressSink sink = [this](const std::string& line) {
    // Each line is copied into a QString and queued to the dialog's thread, so the list is only
    // touched there.
    QMetaObject::invokeMethod(this, "AddLine", Qt::QueuedConnection, Q_ARG(QString, QString::fromStdString(line)));
  };
  m_Thread = std::thread([this, sink] {
    int result = m_Test(sink);
    QMetaObject::invokeMethod(this, "OnTestEnded", Qt::QueuedConnection, Q_ARG(int, result));
  });
}

void CTestAlertDlg::AddLine(const QString& line) {
  m_Progress->addItem(line);
  m_Progress->scrollToBottom();
}

void CTestAlertDlg::OnTestEnded(int result) {
  // The thread has posted its last call but may still be returning; the join waits for it.
  if (m_Thread.joinable()) m_Thread.join();
  m_Result = result;
  // From now on accept and reject close the dialog.
  m_Finished = true;
  m_OK->setEnabled(true);
  m_OK->setFocus();
  emit TestFinished();
}

void CTestAlertDlg::OnViewLog() {
  if (!ServerName().empty()) return;
  OpenDocument(vlZTLog_CurrentFile());
}

void CTestAlertDlg::accept() {
  // Until the test ends, OK and the close box do nothing, so the dialog and its thread outlive the
  // test.
  if (m_Finished) QDialog::accept();
}

void CTestAlertDlg::reject() {
  if (m_Finished) QDialog::reject();
}

void CTestAlertDlg::keyPressEvent(QKeyEvent* event) {
  // Escape never closes this dialog; it opens the log only when View Log is enabled.
  if (event->key() == Qt::Key_Escape) {
    if (m_ViewLog->isEnabled()) OnViewLog();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace vlzt
