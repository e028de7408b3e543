// utility/add_edit_log_page.cpp
#include "utility/add_edit_log_page.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/text.h"
#include "support/vlZTLog.h"
#include "utility/check_icons.h"
#include "utility/config_keyword_dlg.h"
#include "utility/field_routines.h"
#include "utility/icons.h"
#include "utility/message_boxes.h"
#include "utility/programs.h"
#include "utility/utility_names.h"

namespace vlzt {
namespace {

// Lines of the lists with icons are at least this high, so that the icons are not cramped.
constexpr int kLineHeight = 18;

// Each line of a list using this delegate is at least kLineHeight pixels high, with the style's
// width and any taller height kept: a 14-pixel line becomes 18, while a 22-pixel line stays 22.
class LineHeightDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(std::max(size.height(), kLineHeight));
    return size;
  }
};

// Sets the Qt object name and returns the same pointer, so that each member initializer below can
// create, name and store a widget in one expression.
template <class T>
T* Named(T* widget, const char* name) {
  widget->setObjectName(name);
  return widget;
}

// Sets the text of the editable file field without offering its list lines as the text.
void SetFileText(QComboBox* field, const QString& text) {
  // With index -1 no list line stays selected, so the field shows exactly `text`, whether or not
  // it matches one of the lines.
  field->setCurrentIndex(-1);
  field->setEditText(text);
}

}  // namespace

// Builds and lays out every widget, fills them from the record and connects the signals only at
// the end, so that this filling cannot reach the slots wired to the user's actions. The record is
// held by reference and written only in accept.
CAddEditLogPage::CAddEditLogPage(CheckRecord& record, const CCheckNames* page, int ownRecord,
                                 QWidget* parent)
    : QDialog(parent),
      m_Record(record),
      m_Page(page),
      m_OwnRecord(ownRecord),
      m_OriginalName(record.name),
      m_LogType(Named(new QComboBox, "LogTypeList")),
      m_File(Named(new QComboBox, "FileField")),
      m_Browse(Named(new QPushButton("..."), "BrowseButton")),
      m_Name(Named(new QLineEdit, "NameField")),
      m_EventTypeBox(Named(new QCheckBox("Event Type ..."), "EventTypeBox")),
      m_EventType(Named(new QComboBox, "EventTypeList")),
      m_SourceBox(Named(new QCheckBox("Event Source ..."), "SourceBox")),
      m_Source(Named(new QLineEdit, "SourceField")),
      m_EventIdBox(Named(new QCheckBox("Event ID ..."), "EventIdBox")),
      m_EventId(Named(new QLineEdit, "EventIdField")),
      m_Phrases(Named(new QListWidget, "PhraseList")),
      m_AddKeyword(Named(new QPushButton("Add Keyword"), "AddKeywordButton")),
      m_AddExclude(Named(new QPushButton("Add Exclude"), "AddExcludeButton")),
      m_EditPhrase(Named(new QPushButton("Edit"), "EditButton")),
      m_DeletePhrase(Named(new QPushButton("Delete"), "DeleteButton")),
      m_AllPhrases(Named(new QRadioButton("All phrases"), "AllPhrasesButton")),
      m_AnyPhrase(Named(new QRadioButton("Any phrase must be present"), "AnyPhraseButton")),
      m_OK(Named(new QPushButton("OK"), "OKButton")),
      m_Cancel(Named(new QPushButton("Cancel"), "CancelButton")),
      m_Help(Named(new QPushButton("Help"), "HelpButton")) {
  setObjectName("CAddEditLogPage");
  setWindowTitle("Add or Edit a Monitored Event Log or Log File");
  setWindowIcon(ApplicationIcon());
  // The user may type any name, and with NoInsert pressing Enter does not add the typed text to
  // the list as a new line.
  m_File->setEditable(true);
  m_File->setInsertPolicy(QComboBox::NoInsert);
  m_Browse->setFixedWidth(32);
  // Each delegate is parented to its list, so it is deleted along with that list.
  for (QComboBox* list : {m_LogType, m_EventType}) {
    list->setItemDelegate(new LineHeightDelegate(list));
    list->setIconSize(QSize(16, 16));
  }
  m_Phrases->setItemDelegate(new LineHeightDelegate(m_Phrases));
  m_Phrases->setIconSize(QSize(16, 16));
  m_Phrases->setSelectionMode(QAbstractItemView::SingleSelection);
  // The group makes the two radio buttons exclusive and is owned by the dialog.
  auto* radios = new QButtonGroup(this);
  radios->addButton(m_AllPhrases);
  radios->addButton(m_AnyPhrase);
  // With autoDefault off on every other push button, pressing Enter in a field triggers OK rather
  // than whichever button last had focus.
  m_OK->setDefault(true);
  for (QPushButton* b : {m_Browse, m_AddKeyword, m_AddExclude, m_EditPhrase, m_DeletePhrase, m_Cancel, m_Help})
    b->setAutoDefault(false);

  // Layout: the log at the top, the criteria and the phrases side by side, the buttons
  // down the right-hand side.
  auto* intro = new QLabel(
      "This option allows you to monitor Windows Event Logs & text-based log files. Simply define the file you "
      "wish to monitor and the events/messages you wish to detect ...");
  intro->setWordWrap(true);
  auto* icon = new QLabel;
  icon->setPixmap(EventLogIcon().pixmap(32, 32));
  auto* top = new QHBoxLayout;
  top->addWidget(icon, 0, Qt::AlignTop);
  top->addWidget(intro, 1);

  auto* logForm = new QGridLayout;
  logForm->addWidget(new QLabel("The type of this file is : "), 0, 0);
  logForm->addWidget(m_LogType, 0, 1, 1, 2);
  logForm->addWidget(new QLabel("The Name and/or Path of this file is : "), 1, 0);
  logForm->addWidget(m_File, 1, 1);
  logForm->addWidget(m_Browse, 1, 2);
  logForm->addWidget(new QLabel("Refer to this log file or check as : "), 2, 0);
  logForm->addWidget(m_Name, 2, 1, 1, 2);
  logForm->setColumnStretch(1, 1);

  auto* criteria = new QGroupBox("Monitor Criteria");
  auto* criteriaLayout = new QGridLayout(criteria);
  criteriaLayout->addWidget(new QLabel("To tigger an alert ..."), 0, 0, 1, 2);
  criteriaLayout->addWidget(m_EventTypeBox, 1, 0);
  criteriaLayout->addWidget(m_EventType, 1, 1);
  criteriaLayout->addWidget(m_SourceBox, 2, 0);
  criteriaLayout->addWidget(m_Source, 2, 1);
  criteriaLayout->addWidget(m_EventIdBox, 3, 0);
  criteriaLayout->addWidget(m_EventId, 3, 1);
  criteriaLayout->setColumnStretch(1, 1);
  criteriaLayout->setRowStretch(4, 1);

  auto* phrases = new QGroupBox("Keywords and/or Phrases to Check or Ignore ...");
  auto* phraseButtons = new QVBoxLayout;
  for (QPushButton* b : {m_AddKeyword, m_AddExclude, m_EditPhrase, m_DeletePhrase}) phraseButtons->addWidget(b);
  phraseButtons->addStretch(1);
  auto* phraseRow = new QHBoxLayout;
  phraseRow->addWidget(m_Phrases, 1);
  phraseRow->addLayout(phraseButtons);
  auto* radioRow = new QHBoxLayout;
  radioRow->addWidget(m_AllPhrases);
  radioRow->addWidget(m_AnyPhrase);
  radioRow->addStretch(1);
  auto* phraseLayout = new QVBoxLayout(phrases);
  phraseLayout->addLayout(phraseRow, 1);
  phraseLayout->addLayout(radioRow);

  auto* middle = new QHBoxLayout;
  middle->addWidget(criteria, 1);
  middle->addWidget(phrases, 1);

  auto* left = new QVBoxLayout;
  left->addLayout(top);
  left->addLayout(logForm);
  left->addLayout(middle, 1);
  auto* buttons = new QVBoxLayout;
  for (QPushButton* b : {m_OK, m_Cancel, m_Help}) buttons->addWidget(b);
  buttons->addStretch(1);
  auto* layout = new QHBoxLayout(this);
  layout->addLayout(left, 1);
  layout->addLayout(buttons);
  setMinimumSize(720, 420);

  // Opening: the limits, the log type and its rule, the phrases, the criteria.
  for (QWidget* field : {static_cast<QWidget*>(m_File), static_cast<QWidget*>(m_Name),
                         static_cast<QWidget*>(m_Source), static_cast<QWidget*>(m_EventId)})
    LimitFieldText(0, this, field, static_cast<int>(kPathSize));
  // Lines are added in log-type order, so a line's index is the log type itself; accept relies on
  // this when it stores currentIndex as logType.
  for (int type = 0; type < kLogTypeCount; ++type) m_LogType->addItem(LogTypeIcon(type), LogTypeText(type));
  // A type the list does not know (a log file type of another tool) shows no line and is
  // kept unless the user picks one.
  int logType = record.logType;
  // The criteria fields start disabled; the boxes below enable them only for an event log type
  // that has stored values.
  m_EventType->setEnabled(false);
  m_Source->setEnabled(false);
  m_EventId->setEnabled(false);
  // The signals are not connected yet, so setting the index does not run OnLogTypeChanged and the
  // rule is applied explicitly. An out-of-range type gives -1, and the rule's last branch keeps
  // the file text.
  m_LogType->setCurrentIndex(logType >= 0 && logType < kLogTypeCount ? logType : -1);
  ApplyLogTypeRule(logType);

  // AddPhrase inserts in sorted order, so includes and excludes end up mixed in one alphabetical
  // list, with each line tagged with its kind.
  for (const std::string& phrase : record.includes) AddPhrase(phrase, kIncludePhrase);
  for (const std::string& phrase : record.excludes) AddPhrase(phrase, kExcludePhrase);
  // The stored all-or-any choice is shown only when there are phrases; an empty list opens on
  // "Any".
  if (m_Phrases->count() > 0) {
    m_Phrases->setCurrentRow(0);
    (record.allPhrases ? m_AllPhrases : m_AnyPhrase)->setChecked(true);
  } else {
    m_AnyPhrase->setChecked(true);
  }
  EnablePhraseButtons();

  // A log file has no event criteria: whatever a stored check of that type still carries
  // is not offered again, so that it is not written back.
  if (IsEventLogType(logType)) {
    // setChecked does not emit clicked, so each handler is called directly; with true it enables
    // the field without clearing it, and only then is the stored text put in.
    if (!record.source.empty()) {
      m_SourceBox->setChecked(true);
      OnSourceBox(true);
      m_Source->setText(QString::fromStdString(record.source));
    }
    if (!record.eventId.empty()) {
      m_EventIdBox->setChecked(true);
      OnEventIdBox(true);
      m_EventId->setText(QString::fromStdString(record.eventId));
    }
    if (record.eventTypeIndex >= 0) {
      m_EventTypeBox->setChecked(true);
      OnEventTypeBox(true);
      m_EventType->setCurrentIndex(record.eventTypeIndex < m_EventType->count() ? record.eventTypeIndex : -1);
    }
  }
  // A non-empty stored file replaces whatever text ApplyLogTypeRule put in the field, including
  // the standard name of a fixed log.
  if (!record.file.empty()) SetFileText(m_File, QString::fromStdString(record.file));
  m_Name->setText(QString::fromStdString(record.name));

  connect(m_LogType, &QComboBox::currentIndexChanged, this, &CAddEditLogPage::OnLogTypeChanged);
  connect(m_Browse, &QPushButton::clicked, this, &CAddEditLogPage::OnBrowse);
  connect(m_EventTypeBox, &QCheckBox::clicked, this, &CAddEditLogPage::OnEventTypeBox);
  connect(m_SourceBox, &QCheckBox::clicked, this, &CAddEditLogPage::OnSourceBox);
  connect(m_EventIdBox, &QCheckBox::clicked, this, &CAddEditLogPage::OnEventIdBox);
  connect(m_AddKeyword, &QPushButton::clicked, this, &CAddEditLogPage::OnAddKeyword);
  connect(m_AddExclude, &QPushButton::clicked, this, &CAddEditLogPage::OnAddExclude);
  connect(m_EditPhrase, &QPushButton::clicked, this, &CAddEditLogPage::OnEditPhrase);
  connect(m_Phrases, &QListWidget::itemDoubleClicked, this, &CAddEditLogPage::OnEditPhrase);
  connect(m_DeletePhrase, &QPushButton::clicked, this, &CAddEditLogPage::OnDeletePhrase);
  connect(m_OK, &QPushButton::clicked, this, &CAddEditLogPage::accept);
  connect(m_Cancel, &QPushButton::clicked, this, &CAddEditLogPage::reject);
  connect(m_Help, &QPushButton::clicked, this, &CAddEditLogPage::OnHelp);
  // textEdited and activated fire only on user input, so the handlers' own clear and
  // setCurrentIndex calls do not reach MarkChanged; editTextChanged is silenced by the
  // QSignalBlocker in ApplyLogTypeRule.
  connect(m_File, &QComboBox::editTextChanged, this, &CAddEditLogPage::MarkChanged);
  for (QLineEdit* field : {m_Name, m_Source, m_EventId})
    connect(field, &QLineEdit::textEdited, this, &CAddEditLogPage::MarkChanged);
  connect(m_EventType, &QComboBox::activated, this, &CAddEditLogPage::MarkChanged);
  connect(m_AllPhrases, &QRadioButton::clicked, this, &CAddEditLogPage::MarkChanged);
  connect(m_AnyPhrase, &QRadioButton::clicked, this, &CAddEditLogPage::MarkChanged);

  // ApplyLogTypeRule and the box handlers called during opening set m_Changed, so it is reset
  // last.
  m_File->setFocus(Qt::OtherFocusReason);
  m_Changed = false;
}

void CAddEditLogPage::OnLogTypeChanged(int logType) { ApplyLogTypeRule(logType); }

// Refills the file list for the type and sets its text, enables the file field except for the
// three fixed logs, enables the criteria boxes only for event log types, and marks the check as
// changed.
void CAddEditLogPage::ApplyLogTypeRule(int logType) {
  {
    // The blocker keeps clear and the refill from emitting editTextChanged, and so from reaching
    // MarkChanged; the text is saved first because clear empties it.
    QSignalBlocker quiet(m_File);
    QString text = m_File->currentText();
    m_File->clear();
    if (logType == kWindowsEventLog) {
      // Any event log of the server may be watched: its logs are offered, the text stays.
      for (const std::string& name : EventLogNames()) m_File->addItem(EventLogIcon(), QString::fromStdString(name));
      SetFileText(m_File, text);
    } else if (IsEventLogType(logType)) {
      // Any other event log type gets its standard name, and text and memory-mapped files start
      // blank, so that a previous event log name is not kept as a path; unknown types keep the
      // text.
      SetFileText(m_File, QString::fromStdString(StandardLogName(logType)));
    } else if (logType == kTextLogFile || logType == kMemoryMappedLogFile) {
      SetFileText(m_File, "");
    } else {
      SetFileText(m_File, text);
    }
  }
  // The three fixed logs have their name set by the rule above, so the field and Browse are
  // disabled for them.
  bool fixedLog = logType == kApplicationLog || logType == kSystemLog || logType == kSecurityLog;
  m_File->setEnabled(!fixedLog);
  m_Browse->setEnabled(!fixedLog);

  bool eventLog = IsEventLogType(logType);
  // For non-event types the boxes are unticked without emitting clicked, so the handlers are
  // called below to clear and disable their fields.
  for (QCheckBox* box : {m_EventTypeBox, m_SourceBox, m_EventIdBox}) {
    box->setEnabled(eventLog);
    if (!eventLog) box->setChecked(false);
  }
  if (eventLog) {
    FillEventTypes(logType);
    OnEventTypeBox(m_EventTypeBox->isChecked());
  } else {
    m_EventType->clear();
    m_EventType->setEnabled(false);
    OnSourceBox(false);
    OnEventIdBox(false);
  }
  m_Changed = true;
}

// Line i holds the icon and text of event type i of this log type, so a line's index is the stored
// event type index; the list ends with no selection.
void CAddEditLogPage::FillEventTypes(int logType) {
  m_EventType->clear();
  std::vector<QString> texts = EventTypeTexts(logType);
  for (size_t i = 0; i < texts.size(); ++i)
    m_EventType->addItem(EventTypeIcon(logType, static_cast<int>(i)), texts[i]);
  m_EventType->setCurrentIndex(-1);
}

void CAddEditLogPage::OnEventTypeBox(bool ticked) {
  m_EventType->setEnabled(ticked);
  // A ticked box over an empty list still gives -1.
  m_EventType->setCurrentIndex(ticked && m_EventType->count() > 0 ? 0 : -1);
  m_Changed = true;
}

void CAddEditLogPage::OnSourceBox(bool ticked) {
  // Unticking clears the text, so a hidden value is neither saved by accept nor offered again;
  // ticking keeps any text the field already has.
  if (!ticked) m_Source->clear();
  m_Source->setEnabled(ticked);
  m_Changed = true;
}

void CAddEditLogPage::OnEventIdBox(bool ticked) {
  if (!ticked) m_EventId->clear();
  m_EventId->setEnabled(ticked);
  m_Changed = true;
}

void CAddEditLogPage::OnBrowse() {
  QFileDialog chooser(this, "Select a file");
  chooser.setObjectName("SelectFileDialog");
  chooser.setFileMode(QFileDialog::ExistingFile);
  chooser.setAcceptMode(QFileDialog::AcceptOpen);
  // "*" rather than "*.*": names here need no dot, and many log files have none.
  chooser.setNameFilters({"All Files (*)", "Log Files (*.log)"});
  // A cancelled chooser, or one with no selection, leaves the field and m_Changed untouched;
  // ExistingFile allows only a file that exists.
  if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) return;
  SetFileText(m_File, chooser.selectedFiles().first());
  m_Changed = true;
}

void CAddEditLogPage::AddPhrase(const std::string& text, PhraseKind kind) {
  // The list is kept in alphabetical order, letter case aside, as phrases are added.
  QString line = QString::fromStdString(text);
  // The insertion row follows every line whose lower-cased text is <= key. With "alpha" and "Beta"
  // in the list, "b" lands at row 1, before "Beta", while "ALPHA" lands after "alpha". The new
  // line becomes the current one.
  std::string key = platform::ToLowerAscii(text);
  int row = 0;
  while (row < m_Phrases->count() && platform::ToLowerAscii(m_Phrases->item(row)->text().toStdString()) <= key) ++row;
  auto* item = new QListWidgetItem(kind == kIncludePhrase ? IncludePhraseIcon() : ExcludePhraseIcon(), line);
  // The kind is stored in UserRole, and accept uses it to split the lines back into includes and
  // excludes.
  item->setData(Qt::UserRole, static_cast<int>(kind));
  m_Phrases->insertItem(row, item);
  m_Phrases->setCurrentItem(item);
}

void CAddEditLogPage::EnablePhraseButtons() {
  // Edit and Delete act on the current line, so they are enabled only while the list has a line.
  bool any = m_Phrases->count() > 0;
  m_EditPhrase->setEnabled(any);
  m_DeletePhrase->setEnabled(any);
}

void CAddEditLogPage::AskForPhrase(PhraseKind kind) {
  // Asks for a new phrase with empty starting text; on cancel neither the list nor m_Changed
  // changes.
  CConfigKeywordDlg ask("", m_Phrases, this);
  if (ask.exec() != QDialog::Accepted) return;
  AddPhrase(ask.Phrase(), kind);
  EnablePhraseButtons();
  m_Changed = true;
}

void CAddEditLogPage::OnAddKeyword() { AskForPhrase(kIncludePhrase); }

void CAddEditLogPage::OnAddExclude() { AskForPhrase(kExcludePhrase); }

void CAddEditLogPage::OnEditPhrase() {
  // Also reached by double-clicking a line; with no current line, or when the user cancels,
  // nothing changes.
  QListWidgetItem* item = m_Phrases->currentItem();
  if (!item) return;
  CConfigKeywordDlg ask(item->text().toStdString(), m_Phrases, this);
  if (ask.exec() != QDialog::Accepted) return;
  // The line keeps its place and its kind.
  item->setText(QString::fromStdString(ask.Phrase()));
  m_Phrases->setCurrentItem(item);
  m_Changed = true;
}

void CAddEditLogPage::OnDeletePhrase() {
  int row = m_Phrases->currentRow();
  if (row < 0) return;
  if (!AskYesNo(this, "Are you sure you want to delete this entry ...?", kApplicationTitle)) return;
  // takeItem hands over the item, so delete frees it.
  delete m_Phrases->takeItem(row);
  m_Changed = true;
  if (m_Phrases->count() == 0) {
    EnablePhraseButtons();
    return;
  }
  // Selects the line now at the same row, or the new last line: deleting row 2 of 3 selects row
  // min(2, 1) = 1.
  m_Phrases->setCurrentRow(std::min(row, m_Phrases->count() - 1));
}

void CAddEditLogPage::OnHelp() { vlZTUTL_LaunchHelpFile("", 1); }

void CAddEditLogPage::accept() {
  bool allPhrases = m_AllPhrases->isChecked();
  // The file and name are always required, while the source and event ID are required only when
  // their boxes are ticked; any failure returns with the dialog still open.
  if (!vlZTUTL_ValidateEntry(this, m_File, "Log File/Event Log Name")) return;
  if (!vlZTUTL_ValidateEntry(this, m_Name, "Test Name")) return;
  if (m_SourceBox->isChecked() && !vlZTUTL_ValidateEntry(this, m_Source, "Source Name")) return;
  if (m_EventIdBox->isChecked() && !vlZTUTL_ValidateEntry(this, m_EventId, "Event ID")) return;

  std::string name = FieldText(m_Name, static_cast<int>(kPathSize));
  // The duplicate test runs only when the name differs from the opening name and a page was given;
  // the page leaves out this check's own record.
  if (name != m_OriginalName && m_Page && m_Page->HasCheckNamed(name, m_OwnRecord)) {
    // The message first: once it is dismissed the user finds the name focused and selected.
    vlZTLog_Message(1, 1, Owner(this), kApplicationTitle, "CAddEditLogPage::OnOK", "s",
                    "The name of the check entered already exists in the list ...");
    FocusAndSelectField(this, m_Name);
    return;
  }

  // Both phrase lists are rebuilt in display order from each line's UserRole kind.
  m_Record.includes.clear();
  m_Record.excludes.clear();
  for (int row = 0; row < m_Phrases->count(); ++row) {
    QListWidgetItem* item = m_Phrases->item(row);
    (item->data(Qt::UserRole).toInt() == kExcludePhrase ? m_Record.excludes : m_Record.includes)
        .push_back(item->text().toStdString());
  }
  m_Record.allPhrases = allPhrases;
  m_Record.name = name;
  m_Record.file = FieldText(m_File, static_cast<int>(kPathSize));
  m_Record.source = m_SourceBox->isChecked() ? FieldText(m_Source, static_cast<int>(kPathSize)) : "";
  m_Record.eventId = m_EventIdBox->isChecked() ? FieldText(m_EventId, static_cast<int>(kPathSize)) : "";
  // The log type is written only when a line is chosen, so an unknown stored type survives unless
  // the user picks one.
  if (m_LogType->currentIndex() >= 0) m_Record.logType = m_LogType->currentIndex();
  // A ticked box without a line keeps a stored event type that no line stands for.
  if (!m_EventTypeBox->isChecked())
    m_Record.eventTypeIndex = -1;
  else if (m_EventType->currentIndex() >= 0)
    m_Record.eventTypeIndex = m_EventType->currentIndex();
  // The dialog closes as Accepted only after every field of the record has been written.
  QDialog::accept();
}

}  // namespace vlzt
