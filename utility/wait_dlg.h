// utility/wait_dlg.h
// CWaitDlg: the "please wait" window shown while the service is started, stopped or
// restarted.
#pragma once
#include <QDialog>

class QLabel;

namespace vlzt {

class CWaitDlg : public QDialog {
  Q_OBJECT

 public:
  // Shows `text` at once, painted before the caller starts its work.
  explicit CWaitDlg(const QString& text, QWidget* parent = nullptr);

  QString Text() const;

 private:
  QLabel* m_Text;
};

}  // namespace vlzt
