// utility/monitor_alerting_page.cpp
#include "utility/monitor_alerting_page.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstdlib>
#include <memory>

#include "platform/text.h"
#include "support/names.h"
#include "support/vlZTLog.h"
#include "support/vlZTREG.h"
#include "utility/add_services_dlg.h"
#include "utility/field_routines.h"
#include "utility/level_schedule_controls.h"
#include "utility/message_boxes.h"
#include "utility/monitor_scripts_page.h"
#include "utility/test_alert_dlg.h"
#include "utility/utility_names.h"

namespace vlzt {
namespace {

// Columns of the contact list. Each line's hidden values are stored on the address column under
// the roles below.
enum Column { kAddressColumn, kSummaryColumn, kLevelsColumn, kTypeColumn };
// Data roles on the address cell for values that have no column. These are the level bits, the
// schedule (day mask, start, end), the contact's own mail server, port and sender, and the kind
// the line was loaded as.
enum Role {
  kLevelsRole = Qt::UserRole,
  kDaysRole,
  kStartRole,
  kEndRole,
  kServerRole,
  kPortRole,
  kSenderRole,
  kKindRole,  // the kind a line was loaded as: its "Type" stays empty without a level
};

// Function names that the load and save warnings are logged under.
constexpr const char* kLoadFunction = "CMonitorAlertingPage::GetContactsFromREG";
constexpr const char* kSaveFunction = "CMonitorAlertingPage::SetContactsInREG";
// The failures of writing a contact carry a leading space, as the log has always shown them.
constexpr const char* kSaveValueFunction = " CMonitorAlertingPage::SetContactsInREG";
// Size passed to each read of a numbered contact value.
constexpr size_t kValueSize = 256;
// Length limits of the server and sender fields (49) and of the port field (8), set in
// OnInitDialog.
constexpr int kFieldLimit = 49;
constexpr int kPortLimit = 8;

// Reads a hidden role value of the line as a std::string. A role that was never set is an invalid
// QVariant, which gives an empty string.
std::string Data(QTreeWidgetItem* item, int role) {
  return item->data(kAddressColumn, role).toString().toStdString();
}
void SetData(QTreeWidgetItem* item, int role, const std::string& value) {
  item->setData(kAddressColumn, role, QString::fromStdString(value));
}

// A warning box captioned with the application title, owned by `owner`.
void Warn(QWidget* owner, const char* text) { ShowMessage(owner, text, kApplicationTitle, QMessageBox::Warning); }

// An e-mail line by its "Type"; a line without one keeps the kind it was stored as, so that
// saving never turns an e-mail address into a network message recipient.
bool IsEmailLine(QTreeWidgetItem* item) {
  std::string type = item->text(kTypeColumn).toStdString();
  // Loaded lines without a LEVEL value get no Type text, so their stored kind decides. Lines made
  // by FillLine always have a Type. The comparison ignores case.
  if (type.empty()) type = Data(item, kKindRole);
  return platform::EqualsIgnoreCase(type, "EMAIL");
}

// Reads one optional text value of a contact into the line.
void ReadInto(HKEY key, const std::string& name, QTreeWidgetItem* item, int role) {
  std::string value;
  // A missing or unreadable value leaves the role unset, so Data later returns an empty string for
  // it.
  if (vlZTREG_KeyReadString(key, name, value, kValueSize) == 0) SetData(item, role, value);
}

}  // namespace

// Hands the base page the position 2, the tab caption and the "#Alerting" string.
CMonitorAlertingPage::CMonitorAlertingPage() : CTavishPropertyPage(2, "Alerting", "#Alerting") {}

// Creates and lays out the page's widgets and connects their signals. OnInitDialog calls it before
// it touches any member widget, since every widget pointer is null until then.
void CMonitorAlertingPage::BuildControls() {
  m_Contacts = new QTreeWidget;
  m_Add = new QPushButton("Add ...");
  m_Edit = new QPushButton("Edit ...");
  m_Remove = new QPushButton("Remove");
  m_Test = new QPushButton("Test ...");
  m_Settings = new QPushButton("Click Here ...");
  m_Server = new QLineEdit;
  m_Port = new QLineEdit;
  m_Sender = new QLineEdit;
  m_Contacts->setObjectName("ContactList");
  m_Contacts->setMinimumHeight(64);
  m_Add->setObjectName("AddContactButton");
  m_Edit->setObjectName("EditContactButton");
  m_Remove->setObjectName("RemoveContactButton");
  m_Test->setObjectName("TestContactButton");
  m_Settings->setObjectName("SettingsButton");
  m_Server->setObjectName("DefaultServerField");
  m_Port->setObjectName("DefaultPortField");
  m_Sender->setObjectName("DefaultSenderField");
  // Only digits can be typed in the port. An empty port still passes the validator, so
  // CheckDefaultServer rejects it separately.
  m_Port->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), m_Port));
  m_Port->setMaximumWidth(70);

  auto* contacts = new QGroupBox("Notify Administrators (alert via e-mail or network message)");
  auto* text = new QLabel("When an alert is triggered, these Administrators will be notified ...");
  // The page has the sheet's fixed size: the line buttons sit two by two beside the list.
  auto* buttons = new QGridLayout;
  int position = 0;
  // Two buttons per row: Add (0,0), Edit (0,1), Remove (1,0), Test (1,1).
  for (QPushButton* button : {m_Add, m_Edit, m_Remove, m_Test}) {
    button->setAutoDefault(false);
    buttons->addWidget(button, position / 2, position % 2);
    ++position;
  }
  // The empty third row takes the spare height, which keeps the four buttons at the top beside the
  // list.
  buttons->setRowStretch(2, 1);
  auto* row = new QHBoxLayout;
  row->addWidget(m_Contacts, 1);
  row->addLayout(buttons);
  auto* server = new QGridLayout;
  server->addWidget(new QLabel("E-mail Server (SMTP) Name : "), 0, 0);
  server->addWidget(m_Server, 0, 1);
  server->addWidget(new QLabel("using port : "), 0, 2);
  server->addWidget(m_Port, 0, 3);
  server->addWidget(new QLabel("Send e-mail from : "), 1, 0);
  server->addWidget(m_Sender, 1, 1);
  auto* settings = new QHBoxLayout;
  settings->addWidget(new QLabel("To configure optional, Network Message & Alert settings ..."), 1);
  m_Settings->setAutoDefault(false);
  settings->addWidget(m_Settings);
  auto* contactsLayout = new QVBoxLayout(contacts);
  contactsLayout->setContentsMargins(8, 4, 8, 6);
  contactsLayout->setSpacing(4);
  contactsLayout->addWidget(text);
  contactsLayout->addLayout(row, 1);
  contactsLayout->addLayout(server);
  contactsLayout->addLayout(settings);

  // The scripts group reports its changes through the first callback, which marks the page
  // modified. Its Test button goes through the second callback to the virtual RunAlertEngineTest.
  // addWidget below reparents the group into this page.
  m_Scripts = new CMonitorScriptsPage([this] { SetModified(); },
                                      [this](const std::string& file, int kind) { RunAlertEngineTest(file, kind); });
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->setSpacing(6);
  layout->addWidget(contacts, 1);
  layout->addWidget(m_Scripts, 1);

  connect(m_Add, &QPushButton::clicked, this, &CMonitorAlertingPage::OnAdd);
  connect(m_Edit, &QPushButton::clicked, this, &CMonitorAlertingPage::OnEdit);
  connect(m_Remove, &QPushButton::clicked, this, &CMonitorAlertingPage::OnDelete);
  connect(m_Test, &QPushButton::clicked, this, &CMonitorAlertingPage::OnTest);
  connect(m_Settings, &QPushButton::clicked, this, &CMonitorAlertingPage::OnSettings);
  connect(m_Contacts, &QTreeWidget::itemDoubleClicked, this, &CMonitorAlertingPage::OnEdit);
  // textEdited fires only on user typing, not on setText. Filling the fields in LoadPageSettings
  // therefore does not mark the page modified.
  for (QLineEdit* field : {m_Server, m_Port, m_Sender})
    connect(field, &QLineEdit::textEdited, this, [this] { SetModified(); });
}

// Builds the controls, sets the field limits and list columns, and loads the contacts and then the
// scripts group. It then selects the first contact and fills the default server fields last.
// Always returns true.
bool CMonitorAlertingPage::OnInitDialog() {
  BuildControls();
  m_Sender->setMaxLength(kFieldLimit);
  m_Server->setMaxLength(kFieldLimit);
  m_Port->setMaxLength(kPortLimit);
  m_Contacts->setColumnCount(4);
  m_Contacts->setHeaderLabels({"Address", "Summary", "Trigger On", "Type"});
  m_Contacts->setRootIsDecorated(false);
  m_Contacts->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_Contacts->setSelectionMode(QAbstractItemView::SingleSelection);
  m_Contacts->setColumnWidth(kAddressColumn, 130);
  m_Contacts->setColumnWidth(kSummaryColumn, 62);
  m_Contacts->setColumnWidth(kLevelsColumn, 75);
  m_Contacts->setColumnWidth(kTypeColumn, 62);
  GetContactsFromREG();
  m_Scripts->Initialise();
  // The first line becomes current. When the list is empty, Edit, Remove and Test are disabled
  // until OnAdd re-enables them.
  if (m_Contacts->topLevelItemCount() > 0) m_Contacts->setCurrentItem(m_Contacts->topLevelItem(0));
  else EnableLineButtons(false);
  LoadPageSettings();
  return true;
}

// Reads the default server, port, sender and the alert message settings from the Contacts key.
// Warnings are logged under OnInitDialog's name. If the key cannot be opened, the fields stay
// empty and m_MessageSettings is untouched.
void CMonitorAlertingPage::LoadPageSettings() {
  constexpr const char* kFunction = "CMonitorAlertingPage::OnInitDialog";
  HKEY key = nullptr;
  if (vlZTREG_OpenKey(kContactsKey, kRegReadValues, &key) != 0) {
    vlZTLog_Message(2, 0, nullptr, kUtilityModule, kFunction, "ss", "Warning: Unable to open the registry key ",
                    kContactsKey);
    return;
  }
  // A failed read only logs a warning, and the next value is still read.
  auto read = [&](const char* name, size_t size, std::string& value) {
    if (vlZTREG_KeyReadString(key, name, value, size) != 0)
      vlZTLog_Message(2, 0, nullptr, kUtilityModule, kFunction, "ss", "Warning: Unable to read the registry value - ",
                      name);
  };
  std::string server, sender;
  read("E-Mail Server", 50, server);
  int32_t port = 0;
  // A missing or unreadable port shows as 25.
  if (vlZTREG_KeyReadNumber(key, "E-Mail Server Port", &port) != 0) port = 25;
  read("Sender", 50, sender);
  read("NetSend Server", 50, m_MessageSettings.netSendServer);
  read("TitleText", 260, m_MessageSettings.title);
  read("MessageText", 600, m_MessageSettings.text);
  vlZTREG_CloseKey(key);
  m_Server->setText(QString::fromStdString(server));
  m_Port->setText(QString::number(port));
  m_Sender->setText(QString::fromStdString(sender));
}

// Loads network message lines first, then e-mail lines. Each kind is read from number 1 up to the
// first missing address, so a gap hides every higher number. Every line is inserted at the top.
// For example, NETSEND1, NETSEND2, EMAIL1 and EMAIL2 end up listed as EMAIL2, EMAIL1, NETSEND2,
// NETSEND1.
void CMonitorAlertingPage::GetContactsFromREG() {
  HKEY key = nullptr;
  if (vlZTREG_OpenKey(kContactsKey, kRegReadValues, &key) != 0) {
    vlZTLog_Message(2, 0, nullptr, kUtilityModule, kLoadFunction, "ss", "Warning: Unable to open the registry key ",
                    kContactsKey);
    return;
  }
  for (bool email : {false, true}) {
    const std::string name = email ? "EMAIL" : "NETSEND";
    for (int n = 1;; ++n) {
      const std::string number = std::to_string(n);
      std::string address;
      if (vlZTREG_KeyReadString(key, name + number, address, kValueSize) != 0) break;
      auto* item = new QTreeWidgetItem;
      item->setText(kAddressColumn, QString::fromStdString(address));
      SetData(item, kKindRole, name);
      int32_t levels = 0;
      // Without a LEVEL value, the Trigger On and Type columns stay blank. The level role stays
      // unset and kKindRole alone keeps the kind.
      if (vlZTREG_KeyReadNumber(key, name + "LEVEL" + number, &levels) == 0) {
        item->setData(kAddressColumn, kLevelsRole, static_cast<uint32_t>(levels));
        item->setText(kLevelsColumn, QString::fromStdString(LevelsText(static_cast<uint32_t>(levels))));
        item->setText(kTypeColumn, email ? "EMAIL" : "NETSEND");
      }
      if (email) {
        int32_t summary = 0;
        // A missing DAILYREPORT flag shows as "N". Network message lines leave Summary blank.
        if (vlZTREG_KeyReadFlag(key, "DAILYREPORT" + number, &summary) != 0) summary = 0;
        item->setText(kSummaryColumn, summary ? "Y" : "N");
      }
      ReadInto(key, name + "MASK" + number, item, kDaysRole);
      ReadInto(key, name + "STARTTIME" + number, item, kStartRole);
      ReadInto(key, name + "ENDTIME" + number, item, kEndRole);
      if (email) {
        ReadInto(key, "EMAILSERVER" + number, item, kServerRole);
        int32_t port = 0;
        // The port is kept as decimal text, as FillLine also stores it.
        if (vlZTREG_KeyReadNumber(key, "EMAILPORTNO" + number, &port) == 0) SetData(item, kPortRole, std::to_string(port));
        ReadInto(key, "EMAILSENDER" + number, item, kSenderRole);
      }
      m_Contacts->insertTopLevelItem(0, item);
    }
  }
  vlZTREG_CloseKey(key);
}

// Writes the list back under the Contacts key. If the key cannot be opened, it is created and
// opened again; either failure shows a box and aborts. Old numbered values are purged only when
// the first open succeeded.
void CMonitorAlertingPage::SetContactsInREG() {
  HKEY key = nullptr;
  bool openedAtOnce = true;
  if (vlZTREG_OpenKey(kContactsKey, kRegWriteValues, &key) != 0) {
    openedAtOnce = false;
    vlZTLog_Message(2, 0, nullptr, kUtilityModule, kSaveFunction, "ss", "Warning: Unable to open the registry key ",
                    kContactsKey);
    if (!vlZTREG_CreateKey(kContactsKey)) {
      vlZTLog_Message(2, 1, Owner(this), kUtilityModule, kSaveFunction, "ss",
                      "Warning: Unable to create the registry key ", kContactsKey);
      return;
    }
    if (vlZTREG_OpenKey(kContactsKey, kRegWriteValues, &key) != 0) {
      vlZTLog_Message(2, 1, Owner(this), kUtilityModule, kSaveFunction, "ss",
                      "Warning: Unable to open the registry key ", kContactsKey);
      return;
    }
  }
  if (openedAtOnce) {
    // For each number from 1, the loop goes on while deleting the main value returns nonzero. Each
    // such number also drops its companion values.
    for (int n = 1; vlZTREG_DeleteValue(key, "NETSEND" + std::to_string(n)); ++n)
      for (const char* name : {"NETSENDLEVEL", "NETSENDMASK", "NETSENDSTARTTIME", "NETSENDENDTIME"})
        vlZTREG_DeleteValue(key, name + std::to_string(n));
    for (int n = 1; vlZTREG_DeleteValue(key, "EMAIL" + std::to_string(n)); ++n)
      for (const char* name : {"EMAILLEVEL", "DAILYREPORT", "EMAILMASK", "EMAILSTARTTIME", "EMAILENDTIME",
                               "EMAILSERVER", "EMAILPORTNO", "EMAILSENDER"})
        vlZTREG_DeleteValue(key, name + std::to_string(n));
  }
  // Each kind is numbered separately in list order. For example, lines EMAIL a, NETSEND b, EMAIL c
  // are written as EMAIL1=a, NETSEND1=b, EMAIL2=c.
  int netSendCount = 0, emailCount = 0;
  for (int line = 0; line < m_Contacts->topLevelItemCount(); ++line) {
    QTreeWidgetItem* item = m_Contacts->topLevelItem(line);
    const bool email = IsEmailLine(item);
    const std::string number = std::to_string(email ? ++emailCount : ++netSendCount);
    const std::string prefix = email ? "EMAIL" : "NETSEND";
    // A failed address write logs a warning and stops the loop. Later lines are not written, but
    // the key is still closed.
    if (vlZTREG_KeyWriteString(key, prefix + number, item->text(kAddressColumn).toStdString()) != 0) {
      vlZTLog_Message(2, 0, nullptr, kUtilityModule, kSaveValueFunction, "ss",
                      email ? "Warning: Unable to Set the registry value -" : "Warning: Unable to Set the registry value - ",
                      prefix + number);
      break;
    }
    // A line with no level role is written as LEVEL 0, because an invalid QVariant converts to 0.
    vlZTREG_KeyWriteNumber(key, prefix + "LEVEL" + number,
                           static_cast<int32_t>(item->data(kAddressColumn, kLevelsRole).toUInt()));
    // The Summary text "Y" is stored as the DAILYREPORT flag. A failed flag write stops the loop
    // just like a failed address write.
    if (email && vlZTREG_KeyWriteFlag(key, "DAILYREPORT" + number, item->text(kSummaryColumn) == "Y") != 0) {
      vlZTLog_Message(2, 0, nullptr, kUtilityModule, kSaveValueFunction, "ss",
                      "Warning: Unable to Set the registry value - ", "DAILYREPORT" + number);
      break;
    }
    // Unscheduled lines and unset roles are written as empty strings.
    vlZTREG_KeyWriteString(key, prefix + "MASK" + number, Data(item, kDaysRole));
    vlZTREG_KeyWriteString(key, prefix + "STARTTIME" + number, Data(item, kStartRole));
    vlZTREG_KeyWriteString(key, prefix + "ENDTIME" + number, Data(item, kEndRole));
    if (email) {
      vlZTREG_KeyWriteString(key, "EMAILSERVER" + number, Data(item, kServerRole));
      // An empty port text is written as 0 by atoi.
      vlZTREG_KeyWriteNumber(key, "EMAILPORTNO" + number, std::atoi(Data(item, kPortRole).c_str()));
      vlZTREG_KeyWriteString(key, "EMAILSENDER" + number, Data(item, kSenderRole));
    }
  }
  vlZTREG_CloseKey(key);
}

// Writes the default server fields and the message settings. Warnings are logged under OnOK's name
// and shown to the user. Failures of the three message settings writes are ignored.
void CMonitorAlertingPage::SavePageSettings() {
  constexpr const char* kFunction = "CMonitorAlertingPage::OnOK";
  HKEY key = nullptr;
  if (vlZTREG_OpenKey(kContactsKey, kRegWriteValues, &key) != 0) {
    vlZTLog_Message(2, 1, Owner(this), kUtilityModule, kFunction, "ss", "Warning: Unable to open the registry key ",
                    kContactsKey);
    return;
  }
  if (vlZTREG_KeyWriteString(key, "E-Mail Server", FieldText(m_Server, 49)) != 0)
    vlZTLog_Message(2, 1, Owner(this), kUtilityModule, kFunction, "s",
                    "Warning: Unable to set the registry value - E-Mail Server");
  if (vlZTREG_KeyWriteNumber(key, "E-Mail Server Port", std::atoi(FieldText(m_Port).c_str())) != 0)
    vlZTLog_Message(2, 1, Owner(this), kUtilityModule, kFunction, "s",
                    "Warning: Unable to set the registry value - E-mail Server port");
  if (vlZTREG_KeyWriteString(key, "Sender", FieldText(m_Sender, 49)) != 0)
    vlZTLog_Message(2, 1, Owner(this), kUtilityModule, kFunction, "s", "Warning: Unable to set the registry value - Sender");
  vlZTREG_KeyWriteString(key, "NetSend Server", m_MessageSettings.netSendServer);
  vlZTREG_KeyWriteString(key, "TitleText", m_MessageSettings.title);
  vlZTREG_KeyWriteString(key, "MessageText", m_MessageSettings.text);
  vlZTREG_CloseKey(key);
}

// Saves in order: the contacts, the scripts, the page settings, then the base class's closing
// step. SavePageSettings never creates the key, but SetContactsInREG runs first and creates it
// when it is missing.
void CMonitorAlertingPage::OnOK() {
  SetContactsInREG();
  m_Scripts->SetContactsInREG();
  SavePageSettings();
  RunApplyClosingStep();
}

// Add is never disabled, so a line can always be added.
void CMonitorAlertingPage::EnableLineButtons(bool enable) {
  for (QPushButton* button : {m_Edit, m_Remove, m_Test}) button->setEnabled(enable);
}

// Writes a Contact into a line's columns and hidden roles. The schedule roles are cleared when the
// contact is not scheduled. Leading spaces are stripped from the server, so an all-space server
// becomes empty and OnTest then uses the page defaults.
void CMonitorAlertingPage::FillLine(QTreeWidgetItem* item, const Contact& contact) {
  item->setText(kAddressColumn, QString::fromStdString(contact.address));
  item->setText(kSummaryColumn, contact.email ? (contact.summary ? "Y" : "N") : "");
  item->setText(kTypeColumn, contact.email ? "EMAIL" : "NETSEND");
  item->setData(kAddressColumn, kLevelsRole, contact.levels);
  item->setText(kLevelsColumn, QString::fromStdString(LevelsText(contact.levels)));
  std::string days;
  // One '1' or '0' per entry of contact.days. OnEdit reads the mask back only when it has exactly
  // 7 characters.
  for (bool day : contact.days) days += day ? '1' : '0';
  SetData(item, kDaysRole, contact.scheduled ? days : "");
  SetData(item, kStartRole, contact.scheduled ? contact.start : "");
  SetData(item, kEndRole, contact.scheduled ? contact.end : "");
  size_t first = contact.server.find_first_not_of(' ');
  SetData(item, kServerRole, first == std::string::npos ? "" : contact.server.substr(first));
  SetData(item, kPortRole, contact.port);
  SetData(item, kSenderRole, contact.sender);
}

// Edits a fresh Contact and appends the result as the last line. The page is marked modified
// whenever the dialog is accepted.
void CMonitorAlertingPage::OnAdd() {
  Contact contact;
  CAddServices dialog(contact, this);
  if (dialog.exec() != QDialog::Accepted) return;
  auto* item = new QTreeWidgetItem;
  FillLine(item, dialog.Result());
  m_Contacts->addTopLevelItem(item);
  EnableLineButtons(true);
  SetModified();
}

// Rebuilds a Contact from the current line, lets the dialog edit it, and writes the result back
// into the same line.
void CMonitorAlertingPage::OnEdit() {
  QTreeWidgetItem* item = m_Contacts->currentItem();
  // A line can be current without being selected. Log level 3 with the show flag puts the notice
  // in a message box.
  if (!item || !item->isSelected()) {
    vlZTLog_Message(3, 1, Owner(this), kUtilityModule, "CMonitorAlertingPage::OnEdit", "s", "No Item is selected ...");
    return;
  }
  Contact contact;
  contact.address = item->text(kAddressColumn).toStdString();
  contact.levels = item->data(kAddressColumn, kLevelsRole).toUInt();
  // The kind is taken only from the Type text, and it must be exactly "EMAIL".
  contact.email = item->text(kTypeColumn) == "EMAIL";
  contact.summary = item->text(kSummaryColumn) == "Y";
  contact.server = Data(item, kServerRole);
  contact.port = Data(item, kPortRole);
  contact.sender = Data(item, kSenderRole);
  std::string days = Data(item, kDaysRole);
  // Only a 7-character day mask marks the line as scheduled. Any other length, including empty,
  // opens the dialog unscheduled.
  if (days.size() == 7) {
    contact.scheduled = true;
    for (int day = 0; day < 7; ++day) contact.days[day] = days[static_cast<size_t>(day)] == '1';
    contact.start = Data(item, kStartRole);
    contact.end = Data(item, kEndRole);
  }
  CAddServices dialog(contact, this);
  if (dialog.exec() != QDialog::Accepted) return;
  FillLine(item, dialog.Result());
  // The line is always rewritten, but the page is marked modified only when the dialog reports a
  // change.
  if (dialog.Changed()) SetModified();
}

void CMonitorAlertingPage::OnDelete() {
  QTreeWidgetItem* item = m_Contacts->currentItem();
  if (!item || !item->isSelected()) {
    vlZTLog_Message(3, 1, Owner(this), kUtilityModule, "CMonitorAlertingPage::OnDelete", "s",
                    "No Item is selected for deletion.");
    return;
  }
  // After the delete, the line now at the same position is selected, or the last line if the
  // deleted one was last. For example, deleting index 2 of 3 lines leaves 2 lines and selects
  // min(2, 1) = 1.
  int line = m_Contacts->indexOfTopLevelItem(item);
  delete item;
  int count = m_Contacts->topLevelItemCount();
  if (count == 0) EnableLineButtons(false);
  else m_Contacts->setCurrentItem(m_Contacts->topLevelItem(std::min(line, count - 1)));
  SetModified();
}

// Edits a copy of the message settings. The result replaces them on OK, but only a reported change
// marks the page modified.
void CMonitorAlertingPage::OnSettings() {
  CAlertMessageSettingsDlg dialog(m_MessageSettings, this);
  if (dialog.exec() != QDialog::Accepted) return;
  m_MessageSettings = dialog.Result();
  if (dialog.Changed()) SetModified();
}

// Checks in this order: server present, port not empty, port not zero, sender present, sender
// format. The first failure explains itself, focuses its field where shown, and returns 0. Because
// the port is digits only, "000" gives 0 and is rejected, while "0025" gives 25 and passes.
int CMonitorAlertingPage::CheckDefaultServer(const char* serverLabel, const char* portEmptyText) {
  if (!vlZTUTL_ValidateEntry(this, m_Server, serverLabel)) return 0;
  std::string port = FieldText(m_Port, 20);
  if (port.empty()) {
    Warn(this, portEmptyText);
    FocusAndSelectField(this, m_Port);
    return 0;
  }
  if (std::atoi(port.c_str()) == 0) {
    Warn(this,
         "The entered port for your SMTP server cannot be zero. Please enter the correct port for this server. "
         "The default SMTP listen port is 25 ...");
    FocusAndSelectField(this, m_Port);
    return 0;
  }
  if (!vlZTUTL_ValidateEntry(this, m_Sender, "Sender's Address")) return 0;
  if (!ConfirmSenderFormat(this, FieldText(m_Sender, 260))) {
    FocusAndSelectField(this, m_Sender);
    return 0;
  }
  return 1;
}

bool CMonitorAlertingPage::OnKillActive() {
  // Before OnInitDialog has built the controls, leaving the page is always allowed.
  if (!m_Contacts) return true;
  bool anyEmail = false;
  // Counts lines by IsEmailLine, so a loaded e-mail line with a blank Type still requires the
  // default server.
  for (int line = 0; line < m_Contacts->topLevelItemCount(); ++line)
    anyEmail = anyEmail || IsEmailLine(m_Contacts->topLevelItem(line));
  if (anyEmail && !CheckDefaultServer("Default E-Mail Server",
                                      "Please enter the default port for your SMTP server. The default SMTP listen "
                                      "port is 25 ..."))
    return false;
  return CTavishPropertyPage::OnKillActive();
}

// Builds a test notification for the current line. Network messages use the network message server
// from the message settings. An e-mail line with its own server uses its own port and sender
// unchecked. Otherwise the page defaults are validated first.
void CMonitorAlertingPage::OnTest() {
  QTreeWidgetItem* item = m_Contacts->currentItem();
  if (!item || !item->isSelected()) {
    vlZTLog_Message(3, 1, Owner(this), kUtilityModule, "CMonitorAlertingPage::OnTest", "s", "No Item is selected...");
    return;
  }
  NotificationTest test;
  // The address is cut to at most kPathSize - 1 characters.
  test.address = item->text(kAddressColumn).toStdString().substr(0, kPathSize - 1);
  if (item->text(kTypeColumn) != "EMAIL") {
    test.email = false;
    test.netSendServer = m_MessageSettings.netSendServer;
  } else if (!Data(item, kServerRole).empty()) {
    test.server = Data(item, kServerRole);
    test.port = std::atoi(Data(item, kPortRole).c_str());
    test.sender = Data(item, kSenderRole);
  } else {
    if (!CheckDefaultServer("E-Mail Server",
                            "Please enter the port for your SMTP server. The default SMTP listen port is 25 ..."))
      return;
    test.server = FieldText(m_Server, 49);
    test.port = std::atoi(FieldText(m_Port, 20).c_str());
    test.sender = FieldText(m_Sender, 49);
  }
  RunNotificationTest(test);
}

// A negative port becomes 0 before the unsigned conversion. The unique_ptr deletes the dialog once
// exec returns.
void CMonitorAlertingPage::RunNotificationTest(const NotificationTest& test) {
  std::unique_ptr<CTestAlertDlg> dialog(CTestAlertDlg::NotificationTest(
      test.email, test.address, test.email ? test.server : test.netSendServer, test.sender,
      static_cast<uint32_t>(test.port < 0 ? 0 : test.port), this));
  dialog->exec();
}

// The scripts group calls this through the callback it was given at construction.
void CMonitorAlertingPage::RunAlertEngineTest(const std::string& file, int kind) {
  std::unique_ptr<CTestAlertDlg> dialog(CTestAlertDlg::AlertEngineTest(file, kind, this));
  dialog->exec();
}

}  // namespace vlzt
