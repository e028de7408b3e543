// utility/html_logging_page.h
// CHTMLLoggingPage: page 4 of the sheet, the monitor's general settings, the port of its web
// server (kept in vlZTWebServer.ini of the home directory and the registry) and, through
// "Web Security...", the web logon and the client addresses allowed to see the reports.
#pragma once
#include <QStringList>
#include <cstdint>
#include <string>

#include "utility/property_page.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace vlzt {

class CHTMLLoggingPage : public CTavishPropertyPage {
  Q_OBJECT

 public:
  CHTMLLoggingPage();

  bool OnKillActive() override;
  void OnOK() override;
  // As the closing page of an apply, this page restarts the service as its box says.
  std::optional<bool> RestartAutomatically() const override;

  // The client addresses of the WebAccess key into the page's list, and back.
  void GetWordListFromREG();
  void SetWordListInREG();
  // Stores the port field's number in vlZTWebServer.ini of the home directory and, when that
  // worked, in "HTTPListenPortNo".
  void UpdatePortNo();
  // 1 when no other monitor listed in vlZTWebServer.ini uses `port`, 0 otherwise (also when
  // the home directory is not known).
  int CheckZTPorts(int32_t port);

  // What the page holds besides its fields (for the tests).
  int32_t LogonType() const { return m_LogonType; }
  int32_t SessionTimeout() const { return m_Timeout; }
  const QStringList& Addresses() const { return m_Addresses; }

 protected:
  bool OnInitDialog() override;

 private slots:
  void OnWebSecurity();
  void OnChanged();

 private:
  // The number in a number field, read as a signed number (0 when it holds none).
  static int32_t FieldNumber(QLineEdit* field);

  QLineEdit* m_StartupDelay = nullptr;
  QLineEdit* m_MaxStoredMsgs = nullptr;
  QLineEdit* m_Port = nullptr;
  QComboBox* m_DateFormat = nullptr;
  QComboBox* m_ResponseType = nullptr;
  QCheckBox* m_ConsoleSupport = nullptr;
  QCheckBox* m_WebReports = nullptr;
  QCheckBox* m_AutoAdjust = nullptr;
  QCheckBox* m_StartAutomatically = nullptr;
  QPushButton* m_WebSecurity = nullptr;

  int32_t m_WebPort = 0;  // the port last loaded or accepted
  int32_t m_LogonType = 1;
  int32_t m_Timeout = 5;
  std::string m_Password;
  QStringList m_Addresses;
};

}  // namespace vlzt
