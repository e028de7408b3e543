// utility/monitor_event_logs_page.cpp
#include "utility/monitor_event_logs_page.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <functional>

#include "platform/text.h"
#include "support/names.h"
#include "support/vlZTLog.h"
#include "support/vlZTREG.h"
#include "utility/add_edit_log_page.h"
#include "utility/field_routines.h"
#include "utility/message_boxes.h"
#include "utility/utility_names.h"

namespace vlzt {
namespace {

// The list of checks. The line with the focus may only be left once the page agrees (its
// "Alerting" values must be complete); a refused move leaves focus, selection and check
// boxes as they were. A click beside the lines, or with Ctrl on the selected one, never
// leaves the list without a selected line.
class CheckList : public QListWidget {
 public:
  std::function<bool()> mayLeave;

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    QModelIndex at = indexAt(event->position().toPoint());
    m_Swallow = !at.isValid() || (at != currentIndex() && mayLeave && !mayLeave());
    if (m_Swallow) {
      event->accept();
      return;
    }
    QListWidget::mousePressEvent(event);
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (!m_Swallow) QListWidget::mouseMoveEvent(event);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // The release of a refused press would otherwise tick that line's box.
    if (m_Swallow) {
      m_Swallow = false;
      event->accept();
      return;
    }
    QListWidget::mouseReleaseEvent(event);
  }
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    if (indexAt(event->position().toPoint()) != currentIndex()) {
      event->accept();
      return;
    }
    QListWidget::mouseDoubleClickEvent(event);
  }
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override {
    QModelIndex next = QListWidget::moveCursor(action, modifiers);
    if (next.isValid() && next != currentIndex() && mayLeave && !mayLeave()) return currentIndex();
    return next;
  }
  QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                       const QEvent* event) const override {
    QItemSelectionModel::SelectionFlags command = QListWidget::selectionCommand(index, event);
    if (!index.isValid() || command.testFlag(QItemSelectionModel::Deselect)) return QItemSelectionModel::NoUpdate;
    return command;
  }

 private:
  bool m_Swallow = false;
};

std::string CheckKey(size_t n) { return std::string(kLogsKey) + "\\Log" + std::to_string(n); }

QLabel* Text(const char* text) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  return label;
}

}  // namespace

CMonitorEventLogsPage::CMonitorEventLogsPage() : CTavishPropertyPage(0, "Event Logs/Files", "#EventLogsAndFAndPLogFile") {}

bool CMonitorEventLogsPage::OnInitDialog() {
  auto* list = new CheckList;
  list->mayLeave = [this] { return MayLeaveLine(); };
  m_List = list;
  m_List->setObjectName("CheckList");
  m_Add = new QPushButton("Add ...");
  m_Edit = new QPushButton("Edit ...");
  m_Remove = new QPushButton("Remove");
  m_Response = new QComboBox;
  m_Command = new QLineEdit;
  m_AlertLevel = new QComboBox;
  m_Add->setObjectName("AddButton");
  m_Edit->setObjectName("EditButton");
  m_Remove->setObjectName("RemoveButton");
  m_Response->setObjectName("ResponseList");
  m_Command->setObjectName("CommandField");
  m_AlertLevel->setObjectName("AlertLevelList");
  for (QPushButton* b : {m_Add, m_Edit, m_Remove}) b->setAutoDefault(false);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  for (QPushButton* b : {m_Add, m_Edit, m_Remove}) buttons->addWidget(b);
  auto* alerting = new QGroupBox("Alerting");
  auto* form = new QGridLayout(alerting);
  form->addWidget(new QLabel("Response to run : "), 0, 0);
  form->addWidget(m_Response, 0, 1);
  form->addWidget(new QLabel("Command : "), 1, 0);
  form->addWidget(m_Command, 1, 1);
  form->addWidget(new QLabel("Treat alerts as : "), 2, 0);
  form->addWidget(m_AlertLevel, 2, 1);
  form->setColumnStretch(1, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Text("These options allow you to monitor Event Logs or text-based log files on the local server ..."));
  layout->addWidget(Text("The following logs are currently being monitored ..."));
  layout->addWidget(m_List, 1);
  layout->addLayout(buttons);
  layout->addWidget(alerting);
  layout->addWidget(Text("Errors written to these files are detected automatically - no time interval is required "));

  // 1. The lists of the "Alerting" group and the check list.
  for (int response = 0; response < kListedResponses; ++response) m_Response->addItem(ResponseText(response));
  m_Response->setCurrentIndex(0);
  for (int position = 0; position < kAlertLevelCount; ++position)
    m_AlertLevel->addItem(QString("Alert Level %1").arg(position + 1));
  m_AlertLevel->setCurrentIndex(0);
  LimitFieldText(0, this, m_Command, 256);
  m_List->setSelectionMode(QAbstractItemView::SingleSelection);
  m_List->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_List->setMinimumWidth(300);

  // 2. and 3. The checks, the first one selected.
  LoadChecks();

  // 4. From now on the user's changes mark the page.
  connect(m_List, &QListWidget::currentItemChanged, this, &CMonitorEventLogsPage::OnCurrentLineChanged);
  connect(m_List, &QListWidget::itemChanged, this, &CMonitorEventLogsPage::OnLineChanged);
  connect(m_List, &QListWidget::itemDoubleClicked, this, &CMonitorEventLogsPage::OnEditLog);
  connect(m_Add, &QPushButton::clicked, this, &CMonitorEventLogsPage::OnAddLog);
  connect(m_Edit, &QPushButton::clicked, this, &CMonitorEventLogsPage::OnEditLog);
  connect(m_Remove, &QPushButton::clicked, this, &CMonitorEventLogsPage::OnRemoveLog);
  connect(m_Response, &QComboBox::activated, this, &CMonitorEventLogsPage::OnResponseChanged);
  connect(m_AlertLevel, &QComboBox::activated, this, [this] { SetModified(); });
  connect(m_Command, &QLineEdit::textEdited, this, [this] { SetModified(); });
  return true;
}

void CMonitorEventLogsPage::LoadChecks() {
  m_Loading = true;
  for (size_t n = 1;; ++n) {
    const std::string key = CheckKey(n);
    int32_t enabled = 0;
    if (vlZTREG_ReadFlag(key, "Enabled", &enabled) != 0) break;
    CheckRecord record;
    record.enabled = enabled != 0;
    int32_t flag = 0;
    if (vlZTREG_ReadFlag(key, "And", &flag) == 0) record.allPhrases = flag != 0;
    vlZTREG_ReadString(key, "File", record.file, kPathSize);
    vlZTREG_ReadString(key, "Name", record.name, kPathSize);
    vlZTREG_ReadString(key, "Command", record.command, kPathSize);
    vlZTREG_ReadString(key, "Source", record.source, kPathSize);
    vlZTREG_ReadString(key, "EventID", record.eventId, kPathSize);
    int32_t eventType = 0;
    vlZTREG_ReadNumber(key, "EventType", &eventType, 0);
    // 0 asks for no event type (index -1). Counted as unsigned, so that a value no list line
    // stands for comes back unchanged when the check is saved.
    record.eventTypeIndex = static_cast<int32_t>(static_cast<uint32_t>(eventType) - 1u);
    vlZTREG_ReadNumber(key, "ActionToTake", &record.response);
    vlZTREG_ReadNumber(key, "AlertLevel", &record.alertLevel);
    vlZTREG_ReadNumber(key, "LogType", &record.logType);
    for (auto [prefix, list] : {std::pair{"KeyWordExclude", &record.excludes}, {"KeyWordInclude", &record.includes}}) {
      for (size_t i = 1;; ++i) {
        std::string phrase;
        if (vlZTREG_ReadString(key, prefix + std::to_string(i), phrase, 256) != 0) break;
        list->push_back(std::move(phrase));
      }
    }
    m_Records.push_back(std::move(record));
  }
  // A stored check that starts a service shows its response; the list offers it only then.
  for (const CheckRecord& record : m_Records) {
    if (record.response == kActionStartService) {
      m_Response->addItem(ResponseText(kActionStartService));
      break;
    }
  }
  for (size_t i = 0; i < m_Records.size(); ++i) AddLine(static_cast<int>(i));
  m_Loading = false;

  if (m_List->count() > 0) {
    EnableAlerting(true);
    m_List->setCurrentRow(0);
    ShowAlerting(RecordOf(m_List->item(0)));
  } else {
    EnableAlerting(false);
  }
}

QListWidgetItem* CMonitorEventLogsPage::AddLine(int record) {
  auto* item = new QListWidgetItem(QString::fromStdString(m_Records[static_cast<size_t>(record)].name));
  item->setData(Qt::UserRole, record);
  item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
  item->setCheckState(m_Records[static_cast<size_t>(record)].enabled ? Qt::Checked : Qt::Unchecked);
  m_List->addItem(item);
  return item;
}

int CMonitorEventLogsPage::RecordOf(QListWidgetItem* item) const {
  if (!item) return -1;
  bool ok = false;
  int record = item->data(Qt::UserRole).toInt(&ok);
  return ok && record >= 0 && static_cast<size_t>(record) < m_Records.size() ? record : -1;
}

const CheckRecord* CMonitorEventLogsPage::RecordOfLine(int row) const {
  if (!m_List) return nullptr;
  int record = RecordOf(m_List->item(row));
  return record < 0 ? nullptr : &m_Records[static_cast<size_t>(record)];
}

bool CMonitorEventLogsPage::HasCheckNamed(const std::string& name, int exceptRecord) const {
  if (!m_List) return false;
  for (int row = 0; row < m_List->count(); ++row) {
    QListWidgetItem* item = m_List->item(row);
    if (exceptRecord >= 0 && RecordOf(item) == exceptRecord) continue;
    if (platform::EqualsIgnoreCase(item->text().toStdString(), name)) return true;
  }
  return false;
}

bool CMonitorEventLogsPage::ValidateAlerting() {
  if (!ResponseNeedsCommand(m_Response->currentIndex())) return true;
  return vlZTUTL_ValidateEntry(this, m_Command, "Command") == 1;
}

bool CMonitorEventLogsPage::MayLeaveLine() { return m_ShownRecord < 0 || ValidateAlerting(); }

void CMonitorEventLogsPage::StoreAlerting() {
  if (m_ShownRecord < 0 || static_cast<size_t>(m_ShownRecord) >= m_Records.size()) return;
  CheckRecord& record = m_Records[static_cast<size_t>(m_ShownRecord)];
  record.alertLevel = AlertLevelBit(m_AlertLevel->currentIndex());
  // No line is chosen for a stored response the list does not know: that response and its
  // command are kept as they are.
  if (m_Response->currentIndex() < 0) return;
  record.response = m_Response->currentIndex();
  record.command = FieldText(m_Command, kFieldReadSize);
}

void CMonitorEventLogsPage::ShowAlerting(int record) {
  m_ShownRecord = record;
  if (record < 0) return;
  const CheckRecord& shown = m_Records[static_cast<size_t>(record)];
  QSignalBlocker quietResponse(m_Response), quietLevel(m_AlertLevel), quietCommand(m_Command);
  m_Response->setCurrentIndex(shown.response >= 0 && shown.response < m_Response->count() ? shown.response : -1);
  m_AlertLevel->setCurrentIndex(AlertLevelPosition(shown.alertLevel));
  m_Command->setText(QString::fromStdString(shown.command));
  ApplyCommandRule(m_Response->currentIndex());
}

void CMonitorEventLogsPage::ApplyCommandRule(int response) {
  bool needed = ResponseNeedsCommand(response);
  if (!needed) m_Command->clear();
  m_Command->setEnabled(needed && m_Response->isEnabled());
}

void CMonitorEventLogsPage::EnableAlerting(bool enable) {
  if (!enable) {
    m_Response->setCurrentIndex(0);
    m_ShownRecord = -1;
  }
  m_Response->setEnabled(enable);
  m_AlertLevel->setEnabled(enable);
  m_Edit->setEnabled(enable);
  m_Remove->setEnabled(enable);
  ApplyCommandRule(m_Response->currentIndex());
}

void CMonitorEventLogsPage::OnResponseChanged(int response) {
  ApplyCommandRule(response);
  SetModified();
}

void CMonitorEventLogsPage::OnCurrentLineChanged() {
  if (m_Loading) return;
  StoreAlerting();
  ShowAlerting(RecordOf(m_List->currentItem()));
}

bool CMonitorEventLogsPage::SelectLine(QListWidgetItem* item, bool validate) {
  if (item != m_List->currentItem()) {
    if (validate && !MayLeaveLine()) return false;
    m_List->setCurrentItem(item);
  }
  m_List->scrollToItem(item);
  return true;
}

void CMonitorEventLogsPage::OnLineChanged(QListWidgetItem* item) {
  if (m_Loading) return;
  int record = RecordOf(item);
  if (record < 0) return;
  bool ticked = item->checkState() == Qt::Checked;
  if (item != m_List->currentItem()) {
    // Another line's box: it counts only once the shown line may be left.
    {
      QSignalBlocker quiet(m_List);
      item->setCheckState(ticked ? Qt::Unchecked : Qt::Checked);
    }
    if (!SelectLine(item, true)) return;
    QSignalBlocker quiet(m_List);
    item->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
  }
  m_Records[static_cast<size_t>(record)].enabled = ticked;
  SetModified();
}

void CMonitorEventLogsPage::OnAddLog() {
  CheckRecord record;
  CAddEditLogPage editor(record, this, -1, this);
  if (editor.exec() != QDialog::Accepted) return;
  record.enabled = true;
  record.response = kActionAlertOnly;
  record.alertLevel = 0;
  record.command.clear();
  m_Records.push_back(std::move(record));
  // The first line turns the "Alerting" group on. The line shown so far keeps its values:
  // they are stored when the new line takes the focus.
  if (m_List->count() == 0) EnableAlerting(true);
  QListWidgetItem* item;
  {
    QSignalBlocker quiet(m_List);
    item = AddLine(static_cast<int>(m_Records.size() - 1));
  }
  SelectLine(item, true);
  SetModified();
}

void CMonitorEventLogsPage::OnEditLog() {
  QListWidgetItem* item = m_List->currentItem();
  int record = RecordOf(item);
  if (record < 0) {
    vlZTLog_Message(3, 1, Owner(this), kUtilityModule, "CMonitorEventLogsPage::OnEditlog", "s",
                    "No items are selected");
    return;
  }
  CheckRecord edited = m_Records[static_cast<size_t>(record)];
  CAddEditLogPage editor(edited, this, record, this);
  if (editor.exec() != QDialog::Accepted) return;
  // Only what the editor shows comes back; the "Alerting" values stay the page's.
  CheckRecord& kept = m_Records[static_cast<size_t>(record)];
  kept.name = edited.name;
  kept.file = edited.file;
  kept.source = edited.source;
  kept.eventId = edited.eventId;
  kept.logType = edited.logType;
  kept.eventTypeIndex = edited.eventTypeIndex;
  kept.allPhrases = edited.allPhrases;
  kept.includes = std::move(edited.includes);
  kept.excludes = std::move(edited.excludes);
  {
    QSignalBlocker quiet(m_List);
    item->setText(QString::fromStdString(kept.name));
  }
  if (editor.Changed()) SetModified();
}

void CMonitorEventLogsPage::OnRemoveLog() {
  int row = m_List->currentRow();
  if (row < 0) {
    vlZTLog_Message(3, 1, Owner(this), kUtilityModule, "CMonitorEventLogsPage::OnRemovelog", "s",
                    "No items are selected");
    return;
  }
  // The removed line's values go with it; its record stays unused.
  m_ShownRecord = -1;
  {
    QSignalBlocker quiet(m_List);
    delete m_List->takeItem(row);
    if (m_List->count() > 0) m_List->setCurrentRow(std::min(row, m_List->count() - 1));
  }
  if (m_List->count() > 0) {
    ShowAlerting(RecordOf(m_List->currentItem()));
    m_List->scrollToItem(m_List->currentItem());
  } else {
    EnableAlerting(false);
  }
  SetModified();
}

bool CMonitorEventLogsPage::OnKillActive() {
  if (!m_List) return true;
  if (!ValidateAlerting()) return false;
  if (m_List->currentItem())
    StoreAlerting();
  else
    vlZTLog_Message(3, 0, nullptr, kUtilityModule, "CMonitorEventLogsPage::OnKillActive", "s", "No Item is selected.");
  return CTavishPropertyPage::OnKillActive();
}

void CMonitorEventLogsPage::OnOK() {
  if (m_List) {
    StoreAlerting();
    SaveChecks();
  }
  RunApplyClosingStep();
}

void CMonitorEventLogsPage::SaveChecks() {
  vlZTREG_DeleteSubKey(kProductKey, "LOGS", 0);
  for (int row = 0; row < m_List->count(); ++row) {
    int index = RecordOf(m_List->item(row));
    if (index < 0) continue;
    const CheckRecord& record = m_Records[static_cast<size_t>(index)];
    const std::string key = CheckKey(static_cast<size_t>(row) + 1);
    HKEY opened = nullptr;
    if (vlZTREG_OpenKey(key, kRegWriteValues, &opened) == 0) {
      vlZTREG_CloseKey(opened);
    } else if (vlZTREG_CreateKey(key) != 1) {
      vlZTLog_Message(2, 1, Owner(this), kUtilityModule, "CMonitorEventLogsPage::OnOK", "ss",
                      "Warning: Unable to create the registry key ", key);
      return;
    }
    vlZTREG_WriteFlag(key, "Enabled", record.enabled ? 1 : 0);
    vlZTREG_WriteNumber(key, "LogType", record.logType);
    vlZTREG_WriteNumber(key, "AlertLevel", record.alertLevel);
    vlZTREG_WriteNumber(key, "ActionToTake", record.response);
    vlZTREG_WriteString(key, "File", record.file);
    vlZTREG_WriteString(key, "Name", record.name);
    vlZTREG_WriteString(key, "Command", record.command);
    vlZTREG_WriteString(key, "Source", record.source);
    vlZTREG_WriteString(key, "EventID", record.eventId);
    vlZTREG_WriteNumber(key, "EventType", static_cast<int32_t>(static_cast<uint32_t>(record.eventTypeIndex) + 1u));
    vlZTREG_WriteFlag(key, "And", record.allPhrases ? 1 : 0);
    SetWordListInREG(key, "KeyWordInclude", record.includes);
    SetWordListInREG(key, "KeyWordExclude", record.excludes);
  }
}

void CMonitorEventLogsPage::SetWordListInREG(const std::string& keyPath, const std::string& prefix,
                                             const std::vector<std::string>& phrases) {
  static constexpr const char* kFunction = "CMonitorEventLogsPage::SetWordListInREG";
  HKEY key = nullptr;
  if (vlZTREG_OpenKey(keyPath, kRegWriteValues, &key) != 0) {
    vlZTLog_Message(2, 0, nullptr, kUtilityModule, kFunction, "ss", "Warning: Unable to open the registry key",
                    keyPath);
    if (vlZTREG_CreateKey(keyPath) != 1) {
      vlZTLog_Message(2, 1, Owner(this), kUtilityModule, kFunction, "ss",
                      "Warning: Unable to create the registry key ", keyPath);
      return;
    }
    if (vlZTREG_OpenKey(keyPath, kRegWriteValues, &key) != 0) {
      vlZTLog_Message(2, 1, Owner(this), kUtilityModule, kFunction, "ss", "Warning: Unable to open the registry key",
                      keyPath);
      return;
    }
  }
  for (size_t i = 0; i < phrases.size(); ++i) {
    std::string name = prefix + std::to_string(i + 1);
    if (vlZTREG_KeyWriteString(key, name, phrases[i]) != 0) {
      vlZTLog_Message(2, 0, nullptr, kUtilityModule, kFunction, "ss", "Warning: Unable to create a value ", name);
      break;
    }
  }
  vlZTREG_CloseKey(key);
}

}  // namespace vlzt
