// utility/web_security_dlg.h
// CWebSecurityDlg: "Velmora Tavish Monitor - Configure Web Server Security": the
// administrator's password, when a web logon is required, the session time-out and the
// client addresses allowed to see the web reports.
#pragma once
#include <QDialog>
#include <QStringList>
#include <cstdint>
#include <string>

class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace vlzt {

// Logon types of "WebSessionLogOn".
inline constexpr int32_t kLogonAnyReport = 1;
inline constexpr int32_t kLogonNonReadOnly = 2;
inline constexpr int32_t kLogonNever = 3;

// The longest password the web server reads back whole.
inline constexpr size_t kWebPasswordLimit = 99;
// Session time-outs in minutes: at least one, and few enough that the seconds fit 32 bits.
inline constexpr int64_t kMinSessionTimeout = 1;
inline constexpr int64_t kMaxSessionTimeout = 35791394;

class CWebSecurityDlg : public QDialog {
  Q_OBJECT

 public:
  CWebSecurityDlg(QWidget* parent, int32_t logonType, int32_t timeout, const std::string& storedPassword,
                  const QStringList& addresses);

  // After OK:
  int32_t LogonType() const { return m_LogonType; }
  int32_t Timeout() const { return m_Timeout; }
  const std::string& NewPassword() const { return m_NewPassword; }
  QStringList Addresses() const { return m_Addresses; }
  bool Changed() const { return m_Changed; }

 public slots:
  void accept() override;

 private slots:
  void OnAdd();
  void OnEdit();
  void OnRemove();

 private:
  void EnableListButtons();
  // Adds `address` in its sorted place (letter case ignored); returns its row.
  int InsertSorted(const QString& address);

  QLineEdit* m_Current;
  QLineEdit* m_New;
  QLineEdit* m_Confirm;
  QRadioButton* m_Radio[3];
  QLineEdit* m_TimeoutField;
  QListWidget* m_List;
  QPushButton* m_Add;
  QPushButton* m_Edit;
  QPushButton* m_Remove;
  int32_t m_LogonType;
  int32_t m_Timeout;
  std::string m_StoredPassword;
  std::string m_NewPassword;
  QStringList m_Addresses;
  bool m_Changed = false;
};

}  // namespace vlzt
