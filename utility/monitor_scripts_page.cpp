// utility/monitor_scripts_page.cpp
#include "utility/monitor_scripts_page.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "platform/text.h"
#include "support/names.h"
#include "support/vlZTLog.h"
#include "support/vlZTREG.h"
#include "utility/alert_engine_entry_dlg.h"
#include "utility/level_schedule_controls.h"
#include "utility/message_boxes.h"
#include "utility/server_connection.h"
#include "utility/utility_names.h"

namespace vlzt {
namespace {

// Function name for the load warnings.
constexpr const char* kLoadFunction = "CMonitorScriptsPage::GetContactsFromREG";
// The function name of the save's failures carries a leading space, as the log has always shown it.
constexpr const char* kSaveFunction = " CMonitorScriptsPage::SetContactsInREG";

// By kind position: the "Type" text and the registry prefix.
struct Kind {
  const char* type;
  const char* prefix;
};
// The index into this table is the kind value stored in ScriptEntry and used by the save counters.
constexpr Kind kKinds[5] = {{"BATCH", "SCRIPTCMD"},
                            {"VBSCRIPT", "SCRIPTVB"},
                            {"SYSLOG", "SCRIPTSYSLOG"},
                            {"SMTP", "SCRIPTSMTP"},
                            {"HTTP", "SCRIPTHTTP"}};
// Loading order (each line goes to the top) and the purge order of the save.
constexpr int kLoadOrder[5] = {0, 1, 2, 4, 3};
// Each loaded line goes to the top, so the list ends up with SMTP lines first, then HTTP, SYSLOG,
// VBSCRIPT and BATCH. Within each kind, the highest number comes first.
constexpr int kPurgeOrder[5] = {0, 1, 2, 3, 4};

// The hidden values live on the file column's cell, under the roles below.
enum Column { kFileColumn, kLevelsColumn, kTypeColumn };
enum Role { kLevelsRole = Qt::UserRole, kDaysRole, kStartRole, kEndRole };

// Size passed to each read of a numbered script value.
constexpr size_t kValueSize = 256;

std::string Data(QTreeWidgetItem* item, int role) {
  return item->data(kFileColumn, role).toString().toStdString();
}

// The kind position of a "Type" text (exact text); -1 for none.
int KindOfType(const std::string& type, bool ignoreCase) {
  // A linear search of the table. With ignoreCase, "smtp" gives 3; without it, only "SMTP" does.
  // Empty or unknown text gives -1.
  for (int kind = 0; kind < 5; ++kind)
    if (ignoreCase ? platform::EqualsIgnoreCase(type, kKinds[kind].type) : type == kKinds[kind].type) return kind;
  return -1;
}

// True when a server name is set. A remote connection disables Test and is passed to the entry
// dialog.
bool IsRemote() { return !ServerName().empty(); }

}  // namespace

// The group box owns the list and its buttons. `changed` runs on every add, accepted-and-changed
// edit and delete. `test` receives the file and kind when Test is pressed.
CMonitorScriptsPage::CMonitorScriptsPage(std::function<void()> changed,
                                         std::function<void(const std::string&, int)> test, QWidget* parent)
    : QGroupBox("Alert Engine (alert via other services && systems)", parent), m_Changed(std::move(changed)),
      m_Test(std::move(test)), m_List(new QTreeWidget), m_Add(new QPushButton("Add ...")),
      m_Edit(new QPushButton("Edit ...")), m_Remove(new QPushButton("Remove")), m_TestButton(new QPushButton("Test ...")) {
  setObjectName("ScriptsGroup");
  m_List->setObjectName("ScriptList");
  m_List->setMinimumHeight(64);
  m_Add->setObjectName("AddScriptButton");
  m_Edit->setObjectName("EditScriptButton");
  m_Remove->setObjectName("RemoveScriptButton");
  m_TestButton->setObjectName("TestScriptButton");
  auto* text = new QLabel(
      "When an alert is triggered, these files & scripts will be run - e.g. run files/scripts, send custom e-mails, "
      "log to a SysLog server, send to an SMS gateway ...");
  text->setWordWrap(true);
  auto* buttons = new QGridLayout;
  int position = 0;
  // Two buttons per row, in the same arrangement as the contact buttons on the alerting page.
  for (QPushButton* button : {m_Add, m_Edit, m_Remove, m_TestButton}) {
    button->setAutoDefault(false);
    buttons->addWidget(button, position / 2, position % 2);
    ++position;
  }
  buttons->setRowStretch(2, 1);
  auto* row = new QHBoxLayout;
  row->addWidget(m_List, 1);
  row->addLayout(buttons);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 4, 8, 6);
  layout->setSpacing(4);
  layout->addWidget(text);
  layout->addLayout(row);

  connect(m_Add, &QPushButton::clicked, this, &CMonitorScriptsPage::OnAdd);
  connect(m_Edit, &QPushButton::clicked, this, &CMonitorScriptsPage::OnEdit);
  connect(m_Remove, &QPushButton::clicked, this, &CMonitorScriptsPage::OnDelete);
  connect(m_TestButton, &QPushButton::clicked, this, &CMonitorScriptsPage::OnTest);
  connect(m_List, &QTreeWidget::itemDoubleClicked, this, &CMonitorScriptsPage::OnEdit);
}

// Sets up the columns and loads the scripts. The alerting page calls it from OnInitDialog, after
// this group has been built.
void CMonitorScriptsPage::Initialise() {
  m_List->setColumnCount(3);
  m_List->setHeaderLabels({"File", "Trigger On", "Type"});
  m_List->setRootIsDecorated(false);
  m_List->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_List->setSelectionMode(QAbstractItemView::SingleSelection);
  m_List->setColumnWidth(kFileColumn, 150);
  m_List->setColumnWidth(kLevelsColumn, 100);
  m_List->setColumnWidth(kTypeColumn, 65);
  GetContactsFromREG();
  if (m_List->topLevelItemCount() > 0) {
    m_List->setCurrentItem(m_List->topLevelItem(0));
    EnableLineButtons(true);
    // With a remote server, Test stays disabled even though lines exist.
    if (IsRemote()) m_TestButton->setEnabled(false);
  } else {
    EnableLineButtons(false);
  }
}

void CMonitorScriptsPage::EnableLineButtons(bool enable) {
  m_Edit->setEnabled(enable);
  m_Remove->setEnabled(enable);
  // Test is enabled only for a local connection.
  m_TestButton->setEnabled(enable && !IsRemote());
}

// Reads each kind in kLoadOrder from number 1 up to the first missing file value. Every line is
// inserted at the top.
void CMonitorScriptsPage::GetContactsFromREG() {
  HKEY key = nullptr;
  if (vlZTREG_OpenKey(kAlertEngineKey, kRegReadValues, &key) != 0) {
    vlZTLog_Message(2, 0, nullptr, kUtilityModule, kLoadFunction, "ss", "Warning: Unable to open the registry key ",
                    kAlertEngineKey);
    return;
  }
  for (int kind : kLoadOrder) {
    const std::string prefix = kKinds[kind].prefix;
    for (int n = 1;; ++n) {
      const std::string number = std::to_string(n);
      std::string file;
      if (vlZTREG_KeyReadString(key, prefix + number, file, kValueSize) != 0) break;
      auto* item = new QTreeWidgetItem;
      item->setText(kFileColumn, QString::fromStdString(file));
      int32_t levels = 0;
      // Without a LEVEL value, the Type stays blank. SetContactsInREG then skips that line,
      // because KindOfType returns -1 for it.
      if (vlZTREG_KeyReadNumber(key, prefix + "LEVEL" + number, &levels) == 0) {
        item->setData(kFileColumn, kLevelsRole, static_cast<uint32_t>(levels));
        item->setText(kLevelsColumn, QString::fromStdString(LevelsText(static_cast<uint32_t>(levels))));
        item->setText(kTypeColumn, kKinds[kind].type);
      }
      const std::pair<const char*, int> schedule[] = {{"MASK", kDaysRole}, {"STARTTIME", kStartRole}, {"ENDTIME", kEndRole}};
      for (auto [name, role] : schedule) {
        std::string value;
        if (vlZTREG_KeyReadString(key, prefix + name + number, value, kValueSize) == 0)
          item->setData(kFileColumn, role, QString::fromStdString(value));
      }
      m_List->insertTopLevelItem(0, item);
    }
  }
  vlZTREG_CloseKey(key);
}

// Follows the same open, create and purge steps as the contact save, under the Alert Engine key.
// Old numbered values are purged only when the key opened at once.
void CMonitorScriptsPage::SetContactsInREG() {
  HKEY key = nullptr;
  bool openedAtOnce = true;
  if (vlZTREG_OpenKey(kAlertEngineKey, kRegWriteValues, &key) != 0) {
    openedAtOnce = false;
    vlZTLog_Message(2, 0, nullptr, kUtilityModule, kSaveFunction, "ss", "Warning: Unable to open the registry key ",
                    kAlertEngineKey);
    if (!vlZTREG_CreateKey(kAlertEngineKey)) {
      vlZTLog_Message(2, 1, Owner(this), kUtilityModule, kSaveFunction, "ss",
                      "Warning: Unable to create the registry key ", kAlertEngineKey);
      return;
    }
    if (vlZTREG_OpenKey(kAlertEngineKey, kRegWriteValues, &key) != 0) {
      vlZTLog_Message(2, 1, Owner(this), kUtilityModule, kSaveFunction, "ss",
                      "Warning: Unable to open the registry key ", kAlertEngineKey);
      return;
    }
  }
  if (openedAtOnce) {
    for (int kind : kPurgeOrder) {
      const std::string prefix = kKinds[kind].prefix;
      for (int n = 1; vlZTREG_DeleteValue(key, prefix + std::to_string(n)); ++n)
        for (const char* name : {"LEVEL", "MASK", "STARTTIME", "ENDTIME"})
          vlZTREG_DeleteValue(key, prefix + name + std::to_string(n));
    }
  }
  // One counter per kind, in list order. For example, BATCH, SMTP, BATCH are written as
  // SCRIPTCMD1, SCRIPTSMTP1, SCRIPTCMD2.
  int counters[5] = {0, 0, 0, 0, 0};
  for (int line = 0; line < m_List->topLevelItemCount(); ++line) {
    QTreeWidgetItem* item = m_List->topLevelItem(line);
    int kind = KindOfType(item->text(kTypeColumn).toStdString(), true);
    // A line whose Type matches no kind is skipped and uses no number.
    if (kind < 0) continue;
    const std::string prefix = kKinds[kind].prefix;
    const std::string number = std::to_string(++counters[kind]);
    // A failed file write logs a warning and stops the loop; the key is still closed.
    if (vlZTREG_KeyWriteString(key, prefix + number, item->text(kFileColumn).toStdString()) != 0) {
      vlZTLog_Message(2, 0, nullptr, kUtilityModule, kSaveFunction, "ss", "Warning: Unable to Set the registry value - ",
                      prefix + number);
      break;
    }
    vlZTREG_KeyWriteNumber(key, prefix + "LEVEL" + number,
                           static_cast<int32_t>(item->data(kFileColumn, kLevelsRole).toUInt()));
    vlZTREG_KeyWriteString(key, prefix + "MASK" + number, Data(item, kDaysRole));
    vlZTREG_KeyWriteString(key, prefix + "STARTTIME" + number, Data(item, kStartRole));
    vlZTREG_KeyWriteString(key, prefix + "ENDTIME" + number, Data(item, kEndRole));
  }
  vlZTREG_CloseKey(key);
}

// entry.kind indexes kKinds directly, so it must lie between 0 and 4.
void CMonitorScriptsPage::FillLine(QTreeWidgetItem* item, const ScriptEntry& entry) {
  item->setText(kFileColumn, QString::fromStdString(entry.file));
  item->setData(kFileColumn, kLevelsRole, entry.levels);
  item->setText(kLevelsColumn, QString::fromStdString(LevelsText(entry.levels)));
  item->setText(kTypeColumn, kKinds[entry.kind].type);
  std::string days;
  for (bool day : entry.days) days += day ? '1' : '0';
  item->setData(kFileColumn, kDaysRole, entry.scheduled ? QString::fromStdString(days) : QString());
  item->setData(kFileColumn, kStartRole, entry.scheduled ? QString::fromStdString(entry.start) : QString());
  item->setData(kFileColumn, kEndRole, entry.scheduled ? QString::fromStdString(entry.end) : QString());
}

void CMonitorScriptsPage::OnAdd() {
  ScriptEntry entry;
  // The dialog is told whether the connection is remote.
  CAlertEngineEntryDlg dialog(entry, IsRemote(), this);
  if (dialog.exec() != QDialog::Accepted) return;
  auto* item = new QTreeWidgetItem;
  FillLine(item, dialog.Result());
  m_List->addTopLevelItem(item);
  EnableLineButtons(true);
  m_Changed();
}

void CMonitorScriptsPage::OnEdit() {
  QTreeWidgetItem* item = m_List->currentItem();
  if (!item || !item->isSelected()) {
    vlZTLog_Message(3, 1, Owner(this), kUtilityModule, "CMonitorAlertingPage::OnEdit2", "s", "No Item is selected ...");
    return;
  }
  ScriptEntry entry;
  entry.file = item->text(kFileColumn).toStdString();
  entry.levels = item->data(kFileColumn, kLevelsRole).toUInt();
  // An unknown Type opens the entry as kind 0 (BATCH).
  entry.kind = std::max(0, KindOfType(item->text(kTypeColumn).toStdString(), false));
  std::string days = Data(item, kDaysRole);
  if (days.size() == 7) {
    entry.scheduled = true;
    for (int day = 0; day < 7; ++day) entry.days[day] = days[static_cast<size_t>(day)] == '1';
    entry.start = Data(item, kStartRole);
    entry.end = Data(item, kEndRole);
  }
  CAlertEngineEntryDlg dialog(entry, IsRemote(), this);
  if (dialog.exec() != QDialog::Accepted) return;
  FillLine(item, dialog.Result());
  if (dialog.Changed()) m_Changed();
}

void CMonitorScriptsPage::OnDelete() {
  QTreeWidgetItem* item = m_List->currentItem();
  if (!item || !item->isSelected()) {
    vlZTLog_Message(3, 1, Owner(this), kUtilityModule, "CMonitorAlertingPage::OnDelete", "s",
                    "No Item is selected for deletion.");
    return;
  }
  // The next selection is chosen the same way as when deleting a contact line.
  int line = m_List->indexOfTopLevelItem(item);
  delete item;
  int count = m_List->topLevelItemCount();
  if (count == 0) EnableLineButtons(false);
  else m_List->setCurrentItem(m_List->topLevelItem(std::min(line, count - 1)));
  m_Changed();
}

void CMonitorScriptsPage::OnTest() {
  QTreeWidgetItem* item = m_List->currentItem();
  if (!item || !item->isSelected()) {
    vlZTLog_Message(3, 1, Owner(this), kUtilityModule, "CMonitorAlertingPage::OnTest2", "s", "No Item is selected...");
    return;
  }
  // The file is cut to kPathSize - 1 characters. An unknown Type is tested as kind 0.
  std::string file = item->text(kFileColumn).toStdString().substr(0, kPathSize - 1);
  m_Test(file, std::max(0, KindOfType(item->text(kTypeColumn).toStdString(), false)));
}

}  // namespace vlzt
