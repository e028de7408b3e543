// utility/test_alert_dlg.h
// CTestAlertDlg: the two test dialogs ("Test Alert Engine File or Script" and "Test Alert
// Notification"). The test runs on a thread of its own once the dialog is painted; each
// progress line it reports is added to the list as it comes, so the dialog stays responsive.
#pragma once
#include <QDialog>
#include <QTimer>
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "protocols/smtp_client.h"  // ProgressSink

class QListWidget;
class QPushButton;

namespace vlzt {

class CTestAlertDlg : public QDialog {
  Q_OBJECT

 public:
  // The test: runs `test` with a sink that posts each line to the list; returns its result.
  using Test = std::function<int(const ProgressSink& progress)>;

  // An Alert Engine test of `specification` and kind position `kind`.
  static CTestAlertDlg* AlertEngineTest(const std::string& specification, int kind, QWidget* parent = nullptr);
  // A notification test: `email` to `recipient` through `server`:`port` from `sender`; else a
  // network message to `recipient` from computer `server`.
  static CTestAlertDlg* NotificationTest(bool email, const std::string& recipient, const std::string& server,
                                         const std::string& sender, uint32_t port, QWidget* parent = nullptr);

  CTestAlertDlg(const QString& caption, const QString& intro, Test test, QWidget* parent = nullptr);
  ~CTestAlertDlg() override;

  QListWidget* Progress() const { return m_Progress; }
  bool Finished() const { return m_Finished; }
  // The test's result once Finished().
  int Result() const { return m_Result; }
  // How long the dialog waits after opening before the test starts (500 ms); tests shorten it.
  void SetStartDelay(int milliseconds) { m_Timer.setInterval(milliseconds); }

 public slots:
  // OK closes the dialog once the test has ended.
  void accept() override;
  // The close box, once the test has ended.
  void reject() override;

 signals:
  void TestFinished();

 protected:
  void showEvent(QShowEvent* event) override;
  // The Escape key opens the log, as "View Log ..." does.
  void keyPressEvent(QKeyEvent* event) override;

 private slots:
  void OnTimer();
  void OnViewLog();
  void AddLine(const QString& line);
  void OnTestEnded(int result);

 private:
  Test m_Test;
  QListWidget* m_Progress;
  QPushButton* m_OK;
  QPushButton* m_ViewLog;
  QTimer m_Timer;
  std::thread m_Thread;
  std::atomic<bool> m_Started{false};
  bool m_Finished = false;
  int m_Result = 0;
};

}  // namespace vlzt
