// utility/server_name_dlg.h
// CServerNameDlg: asks at start-up which server's monitor to configure, and connects the
// registry library to it.
#pragma once
#include <QDialog>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace vlzt {

class CServerNameDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CServerNameDlg(QWidget* parent = nullptr);

  // After OK: the server, connected already; empty for this computer.
  const std::string& ServerName() const { return m_ServerName; }

 public slots:
  void accept() override;

 private slots:
  void OnBrowse();

 private:
  void EnableControls(bool enable);

  QLineEdit* m_Server;
  QPushButton* m_Browse;
  QPushButton* m_OK;
  QPushButton* m_Cancel;
  QLabel* m_Status;
  std::string m_ServerName;
};

}  // namespace vlzt
