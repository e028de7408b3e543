// utility/monitor_alerting_page.h
// CMonitorAlertingPage: page 3 of the sheet, the people alerted and the Alert Engine scripts:
// the contacts under the Contacts key with the default mail server, the alert message
// settings, and the Alert Engine group (CMonitorScriptsPage).
#pragma once
#include <cstdint>
#include <string>

#include "utility/alert_message_settings_dlg.h"
#include "utility/property_page.h"

class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace vlzt {

struct Contact;
class CMonitorScriptsPage;

// What "Test ..." of a contact hands to the test notification.
struct NotificationTest {
  bool email = true;
  std::string address;
  std::string netSendServer;          // network message
  std::string server, sender;         // e-mail
  int32_t port = 0;
};

class CMonitorAlertingPage : public CTavishPropertyPage {
  Q_OBJECT

 public:
  CMonitorAlertingPage();

  // Fills the contact list from the Contacts key: per kind the highest number first, the
  // e-mail contacts above the network message ones.
  void GetContactsFromREG();
  // Replaces the numbered contact values under Contacts by the list, each kind from 1.
  void SetContactsInREG();

  bool OnKillActive() override;
  void OnOK() override;

  const AlertMessageSettings& MessageSettings() const { return m_MessageSettings; }

 protected:
  bool OnInitDialog() override;
  // The test alerts of the two lists, each in its test dialog.
  virtual void RunNotificationTest(const NotificationTest& test);
  virtual void RunAlertEngineTest(const std::string& file, int kind);

 private slots:
  void OnAdd();
  void OnEdit();
  void OnDelete();
  void OnTest();
  void OnSettings();

 private:
  void BuildControls();
  void LoadPageSettings();
  void SavePageSettings();
  void EnableLineButtons(bool enable);
  void FillLine(QTreeWidgetItem* item, const Contact& contact);
  // The default server, port and sender: 1 when usable, else says why and focuses the field.
  // `portEmptyText` is the message of an empty port.
  int CheckDefaultServer(const char* serverLabel, const char* portEmptyText);

  QTreeWidget* m_Contacts = nullptr;
  QPushButton* m_Add = nullptr;
  QPushButton* m_Edit = nullptr;
  QPushButton* m_Remove = nullptr;
  QPushButton* m_Test = nullptr;
  QPushButton* m_Settings = nullptr;
  QLineEdit* m_Server = nullptr;
  QLineEdit* m_Port = nullptr;
  QLineEdit* m_Sender = nullptr;
  CMonitorScriptsPage* m_Scripts = nullptr;
  AlertMessageSettings m_MessageSettings;
};

}  // namespace vlzt
