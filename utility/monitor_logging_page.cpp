// utility/monitor_logging_page.cpp
#include "utility/monitor_logging_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/text.h"
#include "support/names.h"
#include "support/odbc_setup.h"
#include "support/vlHlpSvcs.h"
#include "support/vlZTLog.h"
#include "support/vlZTREG.h"
#include "utility/add_data_source_dlg.h"
#include "utility/field_routines.h"
#include "utility/message_boxes.h"
#include "utility/server_connection.h"

namespace vlzt {
namespace {

constexpr const char* kClass = "CMonitorLoggingPage";

QLabel* Label(const char* text) { return new QLabel(text); }

QPushButton* BrowseButton(const char* name) {
  auto* button = new QPushButton("...");
  button->setObjectName(name);
  button->setFixedWidth(32);
  button->setAutoDefault(false);
  return button;
}

// A user ID or password longer than a scrambled value holds cannot be stored whole; the
// field refuses it on leaving rather than have the service log on with a cut one.
bool FitsScrambledValue(QWidget* page, QLineEdit* field, const char* label) {
  if (field->text().toStdString().size() <= kScrambledValueLimit) return true;
  vlZTLog_Message(1, 1, Owner(page), kUtilityModule, "CMonitorLoggingPage::OnKillActive", "sss", "The ", label,
                  " may hold at most 128 characters ...");
  FocusAndSelectField(page, field);
  return false;
}

}  // namespace

CMonitorLoggingPage::CMonitorLoggingPage() : CTavishPropertyPage(1, "Logging", "#LoggingPerformanceDataFile") {}

bool CMonitorLoggingPage::OnInitDialog() {
  m_FileLogging = new QCheckBox("Log Triggered Alerts to a file ...");
  m_FilePath = new QLineEdit;
  m_BrowseFile = BrowseButton("BrowseFileButton");
  m_RecordString = new QLineEdit;
  m_DatabaseLogging = new QCheckBox("Log Triggered Alerts to a database ...");
  m_DataSource = new QComboBox;
  m_AddDataSource = BrowseButton("AddDataSourceButton");
  m_UserId = new QLineEdit;
  m_Password = new QLineEdit;
  m_SQL = new QPlainTextEdit;
  m_FileLogging->setObjectName("FileLoggingCheck");
  m_FilePath->setObjectName("FilePathField");
  m_RecordString->setObjectName("RecordStringField");
  m_DatabaseLogging->setObjectName("DatabaseLoggingCheck");
  m_DataSource->setObjectName("DataSourceList");
  m_UserId->setObjectName("UserIdField");
  m_Password->setObjectName("PasswordField");
  m_SQL->setObjectName("SQLField");
  m_Password->setEchoMode(QLineEdit::Password);
  m_SQL->setTabChangesFocus(true);
  m_SQL->setFixedHeight(64);

  auto* group = new QGroupBox("Alert Logging");
  auto* intro = Label(
      "These options allow you to log alerts to a central file or database. You can configure your own message "
      "format using place markers");
  intro->setWordWrap(true);
  auto* markers = Label("(e.g. <$$TIMELOGGED>, <$$ERROR>, <$$SERVER> etc.) ...");
  auto* grid = new QGridLayout;
  int row = 0;
  grid->addWidget(m_FileLogging, row++, 0, 1, 3);
  grid->addWidget(Label("File Path/Name : "), row, 0);
  grid->addWidget(m_FilePath, row, 1);
  grid->addWidget(m_BrowseFile, row++, 2);
  grid->addWidget(Label("File Record String : "), row, 0);
  grid->addWidget(m_RecordString, row++, 1, 1, 2);
  grid->addWidget(m_DatabaseLogging, row++, 0, 1, 3);
  grid->addWidget(Label("Connecting DSN : "), row, 0);
  grid->addWidget(m_DataSource, row, 1);
  grid->addWidget(m_AddDataSource, row++, 2);
  grid->addWidget(Label("User ID : "), row, 0);
  grid->addWidget(m_UserId, row++, 1, 1, 2);
  grid->addWidget(Label("Password : "), row, 0);
  grid->addWidget(m_Password, row++, 1, 1, 2);
  grid->addWidget(Label("SQL Insert String : "), row, 0, Qt::AlignTop);
  grid->addWidget(m_SQL, row++, 1, 1, 2);
  auto* inner = new QVBoxLayout(group);
  inner->addWidget(intro);
  inner->addWidget(markers);
  inner->addLayout(grid);
  inner->addStretch(1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(group);

  // Texts are read into 260 characters; a user ID or password is one scrambled value.
  LimitFieldText(0, this, m_FilePath, static_cast<int>(kPathSize));
  LimitFieldText(0, this, m_RecordString, static_cast<int>(kPathSize));
  LimitFieldText(0, this, m_UserId, static_cast<int>(kPathSize));
  LimitFieldText(0, this, m_Password, static_cast<int>(kPathSize));

  m_Loading = true;
  int32_t fileLogging = 0;
  int32_t databaseLogging = 0;
  std::string filePath, recordString, database, sql, userId, password;
  HKEY key = nullptr;
  if (vlZTREG_OpenKey(kAlertLoggingKey, kRegReadValues, &key) == 0) {
    vlZTREG_KeyReadFlag(key, "EnableAlertLogging", &fileLogging);
    vlZTREG_KeyReadString(key, "AlertDataFile", filePath, kPathSize);
    vlZTREG_KeyReadString(key, "AlertString", recordString, kPathSize);
    vlZTREG_KeyReadFlag(key, "EnableDBLogging", &databaseLogging);
    vlZTREG_KeyReadString(key, "Database", database, kPathSize);
    vlZTREG_KeyReadString(key, "SQL", sql, kPathSize);
    vlHlpSvc2(platform::HKEY_LOCAL_MACHINE, kAlertLoggingKey, "Data1", userId, kPathSize);
    vlHlpSvc2(platform::HKEY_LOCAL_MACHINE, kAlertLoggingKey, "Data2", password, kPathSize);
    vlZTREG_CloseKey(key);
  }
  m_FileLogging->setChecked(fileLogging != 0);
  m_FilePath->setText(QString::fromStdString(filePath));
  m_RecordString->setText(QString::fromStdString(recordString));
  m_DatabaseLogging->setChecked(databaseLogging != 0);
  m_UserId->setText(QString::fromStdString(userId));
  m_Password->setText(QString::fromStdString(password));
  m_SQL->setPlainText(QString::fromStdString(sql).left(static_cast<int>(kPathSize) - 1));
  FillDataSources();
  if (!SelectDataSource(database) && m_DataSource->count() > 0) m_DataSource->setCurrentIndex(0);
  ApplyFileRule();
  ApplyDatabaseRule();
  m_Loading = false;

  connect(m_FileLogging, &QCheckBox::clicked, this, &CMonitorLoggingPage::OnFileLogging);
  connect(m_DatabaseLogging, &QCheckBox::clicked, this, &CMonitorLoggingPage::OnDatabaseLogging);
  connect(m_BrowseFile, &QPushButton::clicked, this, &CMonitorLoggingPage::OnBrowseFile);
  connect(m_AddDataSource, &QPushButton::clicked, this, &CMonitorLoggingPage::OnAddDataSource);
  connect(m_DataSource, &QComboBox::activated, this, &CMonitorLoggingPage::OnChanged);
  for (QLineEdit* field : {m_FilePath, m_RecordString, m_UserId, m_Password})
    connect(field, &QLineEdit::textEdited, this, &CMonitorLoggingPage::OnChanged);
  connect(m_SQL, &QPlainTextEdit::textChanged, this, &CMonitorLoggingPage::OnSQLChanged);
  return true;
}

bool CMonitorLoggingPage::OnSetActive() {
  if (!m_DataSource) return CTavishPropertyPage::OnSetActive();
  // Data sources may have come or gone while another page was shown.
  std::string selected = m_DataSource->currentText().toStdString();
  FillDataSources();
  if (!SelectDataSource(selected) && m_DataSource->count() > 0) m_DataSource->setCurrentIndex(0);
  return CTavishPropertyPage::OnSetActive();
}

void CMonitorLoggingPage::FillDataSources() {
  m_DataSource->clear();
  for (const std::string& name : vlZTDB_DataSources()) m_DataSource->addItem(QString::fromStdString(name));
}

bool CMonitorLoggingPage::SelectDataSource(const std::string& name) {
  if (name.empty()) return false;
  for (int i = 0; i < m_DataSource->count(); ++i) {
    if (platform::EqualsIgnoreCase(m_DataSource->itemText(i).toStdString(), name)) {
      m_DataSource->setCurrentIndex(i);
      return true;
    }
  }
  return false;
}

void CMonitorLoggingPage::ApplyFileRule() {
  bool on = m_FileLogging->isChecked();
  m_FilePath->setEnabled(on);
  m_RecordString->setEnabled(on);
  m_BrowseFile->setEnabled(on);
}

void CMonitorLoggingPage::ApplyDatabaseRule() {
  bool on = m_DatabaseLogging->isChecked();
  m_UserId->setEnabled(on);
  m_DataSource->setEnabled(on);
  m_Password->setEnabled(on);
  m_SQL->setEnabled(on);
  // Data sources can only be added on this computer.
  m_AddDataSource->setEnabled(on && ServerName().empty());
}

void CMonitorLoggingPage::OnFileLogging() {
  ApplyFileRule();
  SetModified();
}

void CMonitorLoggingPage::OnDatabaseLogging() {
  ApplyDatabaseRule();
  SetModified();
}

void CMonitorLoggingPage::OnChanged() {
  if (!m_Loading) SetModified();
}

void CMonitorLoggingPage::OnSQLChanged() {
  if (m_Loading) return;
  // The insert string is kept to 259 characters, as a line field would be.
  const int limit = static_cast<int>(kPathSize) - 1;
  QString text = m_SQL->toPlainText();
  if (text.size() > limit) {
    QSignalBlocker block(m_SQL);
    m_SQL->setPlainText(text.left(limit));
    m_SQL->moveCursor(QTextCursor::End);
  }
  SetModified();
}

void CMonitorLoggingPage::OnBrowseFile() {
  QFileDialog dialog(this, "Select a file", m_FilePath->text(), "CSV Files (*.csv);;All Files (*)");
  dialog.setObjectName("SelectFileDialog");
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::AnyFile);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  m_FilePath->setText(dialog.selectedFiles().front());
  SetModified();
}

void CMonitorLoggingPage::OnAddDataSource() {
  CAddDataSourceDlg dialog(this, m_UserId->text().toStdString(), m_Password->text().toStdString());
  if (dialog.exec() != QDialog::Accepted) return;
  FillDataSources();
  if (!SelectDataSource(dialog.DataSourceName()) && m_DataSource->count() > 0) m_DataSource->setCurrentIndex(0);
  SetModified();
}

bool CMonitorLoggingPage::OnKillActive() {
  if (!m_DataSource) return true;
  if (m_FileLogging->isChecked()) {
    if (!vlZTUTL_ValidateEntry(this, m_RecordString, "File String")) return false;
    if (!vlZTUTL_ValidateEntry(this, m_FilePath, "File name")) return false;
  }
  if (m_DatabaseLogging->isChecked()) {
    if (!vlZTUTL_ValidateEntry(this, m_SQL, "SQL Insert String")) return false;
    if (!vlZTUTL_ValidateEntry(this, m_DataSource, "Data Source")) return false;
  }
  if (!FitsScrambledValue(this, m_UserId, "User ID")) return false;
  if (!FitsScrambledValue(this, m_Password, "Password")) return false;
  return CTavishPropertyPage::OnKillActive();
}

void CMonitorLoggingPage::OnOK() {
  const std::string function = std::string(kClass) + "::OnOK";
  HKEY key = nullptr;
  if (vlZTREG_OpenKey(kAlertLoggingKey, kRegWriteValues, &key) != 0) {
    vlZTLog_Message(1, 1, Owner(this), kUtilityModule, function.c_str(), "ss",
                    "Warning: Unable to open the registry key", kAlertLoggingKey);
    return;
  }
  vlZTREG_KeyWriteFlag(key, "EnableAlertLogging", m_FileLogging->isChecked() ? 1 : 0);
  vlZTREG_KeyWriteString(key, "AlertDataFile", FieldText(m_FilePath, static_cast<int>(kPathSize)));
  vlZTREG_KeyWriteString(key, "AlertString", FieldText(m_RecordString, static_cast<int>(kPathSize)));
  vlZTREG_KeyWriteFlag(key, "EnableDBLogging", m_DatabaseLogging->isChecked() ? 1 : 0);
  for (const auto& [value, field] : {std::pair{"Data1", m_UserId}, {"Data2", m_Password}}) {
    if (!vlHlpSvc1(FieldText(field, static_cast<int>(kPathSize)), platform::HKEY_LOCAL_MACHINE, kAlertLoggingKey,
                   value))
      vlZTLog_Message(2, 0, nullptr, kUtilityModule, "CMonitorLoggingPage::SaveScrambledValue", "ss",
                      "Warning: Unable to Set the registry value - ", value);
  }
  vlZTREG_KeyWriteString(key, "SQL", FieldText(m_SQL, static_cast<int>(kPathSize)));
  vlZTREG_KeyWriteString(key, "Database", m_DataSource->currentText().toStdString());
  vlZTREG_CloseKey(key);
  RunApplyClosingStep();
}

}  // namespace vlzt
