// utility/add_data_source_dlg.cpp
#include "utility/add_data_source_dlg.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "platform/text.h"
#include "support/odbc_setup.h"
#include "support/vlZTDB.h"
#include "support/vlZTLog.h"
#include "utility/field_routines.h"
#include "utility/icons.h"
#include "utility/message_boxes.h"
#include "utility/utility_names.h"

namespace vlzt {
namespace {

// Every log message of this dialog names this function, including those raised while testing a
// connection.
constexpr const char* kFunction = "CAddDataSourceDlg::OnOK";

}  // namespace

// The child widgets start without a parent and are taken over by the dialog when the layouts below
// place them. The user ID and password are kept only for OnTestConnection.
CAddDataSourceDlg::CAddDataSourceDlg(QWidget* parent, std::string userId, std::string password)
    : QDialog(parent),
      m_Name(new QLineEdit),
      m_Driver(new QComboBox),
      m_Database(new QLineEdit),
      m_Server(new QLineEdit),
      m_Port(new QLineEdit),
      m_Test(new QPushButton("Test Connection")),
      m_Result(new QLabel),
      m_UserId(std::move(userId)),
      m_Password(std::move(password)) {
  setObjectName("CAddDataSourceDlg");
  setWindowTitle("Add a System Data Source");
  setWindowIcon(ApplicationIcon());
  m_Name->setObjectName("NameField");
  m_Driver->setObjectName("DriverList");
  m_Database->setObjectName("DatabaseField");
  m_Server->setObjectName("ServerField");
  m_Port->setObjectName("PortField");
  m_Test->setObjectName("TestButton");
  m_Result->setObjectName("TestResult");
  m_Result->setWordWrap(true);
  m_Result->setTextFormat(Qt::PlainText);
  m_Name->setMaxLength(static_cast<int>(kDataSourceNameLimit));
  // The database path is kept one place below kPathSize. The port takes at most five characters.
  m_Database->setMaxLength(static_cast<int>(kPathSize) - 1);
  m_Server->setMaxLength(255);
  m_Port->setMaxLength(5);
  // Digits only; an empty port still passes. The validator is parented to the field, so it is
  // deleted with it.
  m_Port->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), m_Port));
  // With no drivers the list stays empty and its index is -1, which WriteDataSource reports as an
  // error.
  for (const std::string& driver : vlZTDB_Drivers()) m_Driver->addItem(QString::fromStdString(driver));
  // Keeps the test button from becoming the default when it has focus, so Enter still goes to OK.
  m_Test->setAutoDefault(false);

  auto* intro = new QLabel(
      "The data source is added to the system data sources of this computer. Enter the database file or the "
      "server of the chosen driver. The user ID and password are those of the Logging page; they are not "
      "written to the data source.");
  intro->setWordWrap(true);
  auto* form = new QFormLayout;
  form->addRow("Data Source Name : ", m_Name);
  form->addRow("Driver : ", m_Driver);
  form->addRow("Database : ", m_Database);
  form->addRow("Server : ", m_Server);
  form->addRow("Port : ", m_Port);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("OKButton");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("CancelButton");
  buttons->addButton(m_Test, QDialogButtonBox::ActionRole);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(intro);
  layout->addLayout(form);
  layout->addWidget(m_Result);
  layout->addWidget(buttons);
  setMinimumWidth(460);
  // These reach the accept and reject overrides below, so OK writes the data source before closing
  // and Cancel removes what was written.
  connect(buttons, &QDialogButtonBox::accepted, this, &CAddDataSourceDlg::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CAddDataSourceDlg::reject);
  connect(m_Test, &QPushButton::clicked, this, &CAddDataSourceDlg::OnTestConnection);
  m_Name->setFocus();
}

// Validates the fields, writes or rewrites the data source and records its name in m_Written, the
// one entry this dialog owns. On any failure it reports and returns false, leaving the dialog
// open.
bool CAddDataSourceDlg::WriteDataSource() {
  const std::string name = m_Name->text().toStdString();
  if (!vlZTUTL_ValidateEntry(this, m_Name, "Data Source Name")) return false;
  if (!vlZTDB_ValidDataSourceName(name)) {
    vlZTLog_Message(1, 1, Owner(this), kUtilityModule, kFunction, "s",
                    "The data source name may not begin or end with a space nor hold any of []{}(),;?*=!@\\ ...");
    FocusAndSelectField(this, m_Name);
    return false;
  }
  // A data source of another program is never replaced from here; only one this dialog wrote.
  if (!platform::EqualsIgnoreCase(name, m_Written)) {
    for (const std::string& existing : vlZTDB_DataSources()) {
      if (platform::EqualsIgnoreCase(existing, name)) {
        vlZTLog_Message(1, 1, Owner(this), kUtilityModule, kFunction, "sss", "The data source ", name,
                        " already exists. Please enter another name ...");
        FocusAndSelectField(this, m_Name);
        return false;
      }
    }
  }
  if (m_Driver->currentIndex() < 0) {
    vlZTLog_Message(1, 1, Owner(this), kUtilityModule, kFunction, "s", "No ODBC driver is installed on this computer");
    return false;
  }
  std::string error;
  std::vector<std::pair<std::string, std::string>> fields = {{"Database", m_Database->text().toStdString()},
                                                             {"Servername", m_Server->text().toStdString()},
                                                             {"Port", m_Port->text().toStdString()}};
  // Compared with case here. A name changed from Sales to SALES skips the duplicate test above,
  // yet Sales is still removed and SALES written. The old entry is removed before the new write;
  // if that write fails, neither remains and m_Written stays empty.
  if (!m_Written.empty() && m_Written != name) {
    vlZTDB_RemoveDataSource(m_Written);
    m_Written.clear();
  }
  // Empty fields are passed along with the filled ones.
  if (!vlZTDB_WriteDataSource(name, m_Driver->currentText().toStdString(), fields, error)) {
    vlZTLog_Message(1, 1, Owner(this), kUtilityModule, kFunction, "ssss", "Unable to add the data source ", name,
                    ". ", error);
    return false;
  }
  m_Written = name;
  return true;
}

void CAddDataSourceDlg::OnTestConnection() {
  m_Result->clear();
  // The connection is made by data-source name, so the entry is written first. A test therefore
  // leaves a data source in place until OK keeps it or Cancel removes it.
  if (!WriteDataSource()) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  DBCONN connection = nullptr;
  DBSTMT statement = nullptr;
  char* error = nullptr;
  int rc = vlZTDB_Connect(&connection, m_Written, m_UserId, m_Password, 1, &statement, &error);
  QApplication::restoreOverrideCursor();
  // The wait cursor is restored before either result is shown.
  if (rc == kDBOk) {
    vlZTDB_Disconnect(connection, 0, 0, nullptr);
    m_Result->setText("Connection succeeded.");
  } else {
    // With no error text, the label shows only "Connection failed: ". The text is freed after it
    // has been copied into the label.
    m_Result->setText(QString("Connection failed: ") + QString::fromUtf8(error ? error : ""));
    vlZTDB_FreeText(error);
  }
}

void CAddDataSourceDlg::accept() {
  // After a failed write the dialog stays open, with focus where WriteDataSource put it.
  if (!WriteDataSource()) return;
  QDialog::accept();
}

void CAddDataSourceDlg::reject() {
  // Removes the entry written by a test or an earlier attempt, so Cancel leaves none of this
  // dialog's data sources behind.
  if (!m_Written.empty()) vlZTDB_RemoveDataSource(m_Written);
  m_Written.clear();
  QDialog::reject();
}

}  // namespace vlzt
