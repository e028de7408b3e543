// utility/alert_engine_entry_dlg.cpp
#include "utility/alert_engine_entry_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "utility/edit_script_dlg.h"
#include "utility/field_routines.h"
#include "utility/icons.h"
#include "utility/level_schedule_controls.h"
#include "utility/message_boxes.h"
#include "utility/programs.h"
#include "utility/utility_names.h"

namespace vlzt {
namespace {

// Maximum length of the file field.
constexpr int kFileLimit = 255;
// The index of a line is the entry's kind, 0 to 4: accept stores currentIndex, and the constructor
// maps any other stored kind to 0.
constexpr const char* kKindTexts[5] = {
    "Run as a standard Windows batch file", "Run as VBScript or Windows Scripting Host file",
    "Send a SYSLOG file (click Edit for template)", "Send an SMTP e-mail file (click Edit for template)",
    "Send an HTTP web page (click Edit for template)"};


// A label whose text wraps to the dialog's width.
QLabel* Wrapped(const char* text) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  return label;
}

}  // namespace

// Loads `entry` into the widgets and then connects the signals, so that loading does not mark the
// entry changed; `remote` keeps "Edit ..." disabled throughout.
CAlertEngineEntryDlg::CAlertEngineEntryDlg(const ScriptEntry& entry, bool remote, QWidget* parent)
    : QDialog(parent), m_Entry(entry), m_Remote(remote), m_File(new QLineEdit), m_Browse(new QPushButton("...")),
      m_Kind(new QComboBox), m_Edit(new QPushButton("Edit ...")), m_Levels(new CLevelControls(this)),
      m_Schedule(new CScheduleControls("Run between these times ...", this)) {
  setObjectName("CAlertEngineEntryDlg");
  setWindowTitle("Run a New Alert Engine File or Script ");
  setWindowIcon(ApplicationIcon());
  m_File->setObjectName("FileField");
  m_Browse->setObjectName("BrowseButton");
  m_Kind->setObjectName("KindList");
  m_Edit->setObjectName("EditScriptButton");
  m_Browse->setAutoDefault(false);
  m_Edit->setAutoDefault(false);
  for (const char* text : kKindTexts) m_Kind->addItem(text);

  auto* location = new QGroupBox("Script Location");
  auto* fileRow = new QHBoxLayout;
  fileRow->addWidget(m_File, 1);
  fileRow->addWidget(m_Browse);
  m_Browse->setFixedWidth(32);
  auto* kindRow = new QHBoxLayout;
  kindRow->addWidget(m_Kind, 1);
  kindRow->addWidget(m_Edit);
  auto* locationLayout = new QVBoxLayout(location);
  locationLayout->addWidget(new QLabel("Please enter the full path and name of the file or script to run."));
  locationLayout->addLayout(fileRow);
  locationLayout->addWidget(new QLabel("(Enclose long file names and parameters in double quotes) ..."));
  locationLayout->addWidget(
      new QLabel("What type of file does this represent ?\n(Click Edit to update the file or display a template ) ..."));
  locationLayout->addLayout(kindRow);
  locationLayout->addWidget(Wrapped(
      "SysLog, SMTP and HTTP files let the Alert Engine pass alerts to other systems - e.g. a SysLog server, "
      "a mail server or an SMS gateway - without writing a script."));

  auto* when = new QGroupBox("When should it run ?");
  auto* whenLayout = new QVBoxLayout(when);
  whenLayout->addWidget(new QLabel("Run this file/script when the following Alert Level(s) are triggered ..."));
  whenLayout->addWidget(m_Levels->Widget());
  whenLayout->addWidget(m_Schedule->Widget());

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("OKButton");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("CancelButton");
  connect(buttons, &QDialogButtonBox::accepted, this, &CAlertEngineEntryDlg::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CAlertEngineEntryDlg::reject);
  connect(buttons, &QDialogButtonBox::helpRequested, this,
          [] { vlZTUTL_LaunchHelpFile("#AddingaNewAlertEngineFile", 1); });

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Wrapped("This file or script will be run by the Alert Engine when an alert is generated. The "
                            "Alert Engine automatically compiles the file before running it, expanding any "
                            "placemarkers with error-specific information - e.g. <$$ERROR>."));
  layout->addWidget(location);
  layout->addWidget(when);
  layout->addWidget(buttons);
  setMinimumWidth(540);

  // Opening: "Edit ..." starts disabled and is offered for an entry's file on this computer.
  m_File->setMaxLength(kFileLimit);
  m_File->setText(QString::fromStdString(entry.file));
  // A stored kind outside 0 to 4, such as 7, opens on the batch file line.
  m_Kind->setCurrentIndex(entry.kind >= 0 && entry.kind < 5 ? entry.kind : 0);
  m_Edit->setEnabled(false);
  // A non-empty file means an existing entry: its levels are selected, and Edit is enabled only
  // when it is not remote. A new entry keeps the controls' starting levels.
  if (!entry.file.empty()) {
    m_Levels->Select(entry.levels);
    if (!remote) m_Edit->setEnabled(true);
  }
  std::string days;
  if (entry.scheduled)
    for (bool day : entry.days) days += day ? '1' : '0';
  m_Schedule->Load(days, entry.start, entry.end);
  m_File->setFocus();

  // textChanged also fires for setText in OnBrowse; an empty field disables Edit, and for a remote
  // entry Edit is never enabled.
  connect(m_File, &QLineEdit::textChanged, this, [this](const QString& text) {
    SetChanged();
    if (text.isEmpty()) m_Edit->setEnabled(false);
    else if (!m_Remote) m_Edit->setEnabled(true);
  });
  connect(m_Browse, &QPushButton::clicked, this, &CAlertEngineEntryDlg::OnBrowse);
  connect(m_Edit, &QPushButton::clicked, this, &CAlertEngineEntryDlg::OnEditScript);
  connect(m_Kind, &QComboBox::currentIndexChanged, this, &CAlertEngineEntryDlg::SetChanged);
  connect(m_Levels, &CLevelControls::Changed, this, &CAlertEngineEntryDlg::SetChanged);
  connect(m_Schedule, &CScheduleControls::Changed, this, &CAlertEngineEntryDlg::SetChanged);
  m_Changed = false;
}

void CAlertEngineEntryDlg::OnBrowse() {
  QString chosen = QFileDialog::getOpenFileName(
      this, "Select a file", QString(),
      "Shell Scripts (*.sh *.bat);;Scripts (*.vbs *.py *.pl);;Text Files (*.txt);;All Files (*)");
  // An empty result means the chooser was cancelled, and the field stays as it was.
  if (chosen.isEmpty()) return;
  m_File->setText(chosen);
  SetChanged();
}

bool CAlertEngineEntryDlg::CheckFullPath() {
  // Both Edit and OK run this check, and on failure the warning is shown and the field focused and
  // selected before false is returned.
  if (IsFullScriptPath(FieldText(m_File, 260))) return true;
  ShowWarning(this, "Please enter a full path ... ");
  FocusAndSelectField(this, m_File);
  return false;
}

void CAlertEngineEntryDlg::OnEditScript() {
  if (!CheckFullPath()) return;
  // The editor gets the script path taken from the field and the chosen kind; its result is not
  // used and the entry is not marked changed.
  CEditScriptDlg editor(ScriptPathOfEntry(FieldText(m_File, 260)), m_Kind->currentIndex(), this);
  editor.exec();
}

void CAlertEngineEntryDlg::accept() {
  // The file must be present and a full path, and the levels and schedule must pass, before any
  // field of m_Entry is written.
  if (!vlZTUTL_ValidateEntry(this, m_File, "New Script")) return;
  if (!CheckFullPath()) return;
  uint32_t levels = m_Levels->Selected();
  if (!CheckLevelsAndSchedule(this, *m_Levels, *m_Schedule)) return;
  m_Entry.file = FieldText(m_File, 260);
  m_Entry.kind = m_Kind->currentIndex();
  m_Entry.levels = levels;
  m_Entry.scheduled = m_Schedule->Scheduled();
  std::string days = m_Schedule->DaysText();
  // Each '1' in the schedule's day text sets that day, Sunday first.
  for (int day = 0; day < 7; ++day) m_Entry.days[day] = days[static_cast<size_t>(day)] == '1';
  m_Entry.start = m_Schedule->StartText();
  m_Entry.end = m_Schedule->EndText();
  QDialog::accept();
}

}  // namespace vlzt
