// utility/add_data_source_dlg.h
// CAddDataSourceDlg: adds a system data source from the Logging page: its name, one of the
// installed drivers and the driver's database or server settings, written with the ODBC
// installer. "Test Connection" writes the data source and connects to it with the page's
// user ID and password; Cancel takes back a data source the dialog wrote.
#pragma once
#include <QDialog>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vlzt {

class CAddDataSourceDlg : public QDialog {
  Q_OBJECT

 public:
  CAddDataSourceDlg(QWidget* parent, std::string userId, std::string password);

  // After OK: the name of the data source written.
  const std::string& DataSourceName() const { return m_Written; }

 public slots:
  void accept() override;
  void reject() override;

 private slots:
  void OnTestConnection();

 private:
  // Checks the fields and writes the data source; false (told to the user) when it cannot.
  bool WriteDataSource();

  QLineEdit* m_Name;
  QComboBox* m_Driver;
  QLineEdit* m_Database;
  QLineEdit* m_Server;
  QLineEdit* m_Port;
  QPushButton* m_Test;
  QLabel* m_Result;
  std::string m_UserId;
  std::string m_Password;
  std::string m_Written;  // the data source this dialog wrote, "" none
};

}  // namespace vlzt
