// The Logging page as a user meets it: the AlertLogging values loaded and saved, the user ID
// and password kept scrambled, the machine's data sources offered, the checks on leaving the
// page, and the dialog that adds a data source, against the SQLite ODBC driver.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QApplication>
#include <filesystem>
#include <memory>

#include "platform/machine_root.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "support/names.h"
#include "support/odbc_setup.h"
#include "support/vlHlpSvcs.h"
#include "support/vlZTDB.h"
#include "support/vlZTREG.h"
#include "tests/testing/odbc_config.h"
#include "tests/utility/ui_testing.h"
#include "utility/add_data_source_dlg.h"
#include "utility/monitor_logging_page.h"
#include "utility/server_connection.h"
#include "utility/tavish_monitor_sheet.h"

namespace vlzt {
namespace {

using testing::Child;
using testing::Click;
using testing::MessageBoxAnswerer;
using testing::OnModal;

// Ticks or clears a check box with the mouse, on its indicator.
void Tick(QCheckBox* box) {
  // A failed ASSERT here returns only from this helper; the calling test goes on.
  ASSERT_NE(box, nullptr);
  QStyleOptionButton option;
  option.initFrom(box);
  // Clicking the indicator's centre toggles the box as a user would, whatever the style or label
  // width.
  QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
  QTest::mouseClick(box, Qt::LeftButton, {}, indicator.center());
}

class LoggingPageTest : public testing::UtilityTest {
 protected:
  void SetUp() override {
    UtilityTest::SetUp();
    // m_Odbc is only created past this check, so a skipped test builds no ODBC configuration.
    if (testing::SqliteOdbcDriver().empty()) GTEST_SKIP() << "libsqliteodbc is not installed";
    m_Odbc = std::make_unique<testing::OdbcConfig>();
  }
  // The sheet goes before the ODBC configuration, so no page is still showing data sources while
  // they are removed.
  void TearDown() override {
    m_Sheet.reset();
    m_Odbc.reset();
    // The remote-server test leaves a server name behind; reconnecting to "" stops later tests
    // from inheriting it.
    if (!ServerName().empty()) {
      SetServerName("");
      ConnectToServer("");
    }
    UtilityTest::TearDown();
  }
  // A sheet whose Logging page is shown; the other pages are empty stand-ins.
  CMonitorLoggingPage& ShowPage(const std::string& server = "") {
    // Replacing m_Sheet destroys the previous sheet. m_Page is only used while this sheet exists.
    m_Sheet = std::make_unique<CTavishMonitorSheet>(server);
    m_Page = new CMonitorLoggingPage;
    // The page sits at index 1, so SetActivePage(0) in the tests means leaving it.
    testing::ShowAmongStandIns(*m_Sheet, m_Page, 1, "FileLoggingCheck");
    return *m_Page;
  }
  template <class T>
  T* Field(const char* name) {
    return Child<T>(m_Page, name);
  }
  std::vector<std::string> ListedSources() {
    std::vector<std::string> names;
    auto* list = Field<QComboBox>("DataSourceList");
    for (int i = 0; i < list->count(); ++i) names.push_back(list->itemText(i).toStdString());
    return names;
  }
  std::string Text(const char* value) {
    std::string text;
    // Reads at most 600 characters; a missing value leaves the result empty.
    vlZTREG_ReadString(kAlertLoggingKey, value, text, 600);
    return text;
  }
  int32_t Number(const char* value) {
    // Starts at -1, so a missing value can be told apart from a stored 0.
    int32_t number = -1;
    vlZTREG_ReadNumber(kAlertLoggingKey, value, &number);
    return number;
  }
  // A scrambled value read back as the service reads it.
  std::string Scrambled(const char* value) {
    std::string text;
    // vlHlpSvc2 returns 1 on success and reads at most 256 characters.
    EXPECT_EQ(vlHlpSvc2(platform::HKEY_LOCAL_MACHINE, kAlertLoggingKey, value, text, 256), 1);
    return text;
  }
  // Apply, answering No to the restart question.
  void Apply() {
    // The restart question must be the only box; answering No declines the restart, and the values
    // are already written when it is asked.
    MessageBoxAnswerer boxes({QMessageBox::No});
    Click(Child<QPushButton>(m_Sheet.get(), "ApplyButton"));
    ASSERT_EQ(boxes.Seen().size(), 1u) << boxes.Texts();
    EXPECT_EQ(boxes.Seen()[0].caption, "Apply Changes Now");
  }

  // TearDown resets these explicitly in its own order rather than relying on reverse declaration
  // order.
  std::unique_ptr<testing::OdbcConfig> m_Odbc;
  std::unique_ptr<CTavishMonitorSheet> m_Sheet;
  CMonitorLoggingPage* m_Page = nullptr;
};

TEST_F(LoggingPageTest, ValuesAreLoadedAndSavedWithTheUserAndPasswordScrambled) {
  std::string first = m_Odbc->AddSqlite("first", path("first.db"));
  std::string second = m_Odbc->AddSqlite("second", path("second.db"));
  ASSERT_EQ(vlZTREG_WriteNumber(kAlertLoggingKey, "EnableAlertLogging", 1), 0);
  ASSERT_EQ(vlZTREG_WriteString(kAlertLoggingKey, "AlertDataFile", path("alerts.csv")), 0);
  ASSERT_EQ(vlZTREG_WriteString(kAlertLoggingKey, "AlertString", "<$$TIMELOGGED>,<$$ERROR>"), 0);
  ASSERT_EQ(vlZTREG_WriteNumber(kAlertLoggingKey, "EnableDBLogging", 0), 0);
  // Stored in upper case to show that matching it against the listed names ignores letter case.
  ASSERT_EQ(vlZTREG_WriteString(kAlertLoggingKey, "Database", platform::ToUpperAscii(second)), 0);
  ASSERT_EQ(vlZTREG_WriteString(kAlertLoggingKey, "SQL", "INSERT INTO t VALUES ('<$$ERROR>')"), 0);
  // vlHlpSvc1 stores the user ID and password scrambled under Data1 and Data2, as the page will
  // expect to find them.
  ASSERT_EQ(vlHlpSvc1("monitor", platform::HKEY_LOCAL_MACHINE, kAlertLoggingKey, "Data1"), 1);
  ASSERT_EQ(vlHlpSvc1("pa55 word", platform::HKEY_LOCAL_MACHINE, kAlertLoggingKey, "Data2"), 1);

  // Alive only while the page loads, to prove that loading raises no box. It is reset before
  // Apply, which sets up its own.
  auto none = std::make_unique<MessageBoxAnswerer>();
  CMonitorLoggingPage& page = ShowPage();
  EXPECT_TRUE(Field<QCheckBox>("FileLoggingCheck")->isChecked());
  EXPECT_EQ(Field<QLineEdit>("FilePathField")->text().toStdString(), path("alerts.csv"));
  EXPECT_EQ(Field<QLineEdit>("RecordStringField")->text().toStdString(), "<$$TIMELOGGED>,<$$ERROR>");
  EXPECT_FALSE(Field<QCheckBox>("DatabaseLoggingCheck")->isChecked());
  EXPECT_EQ(ListedSources(), (std::vector<std::string>{first, second}));
  EXPECT_EQ(Field<QComboBox>("DataSourceList")->currentText().toStdString(), second) << "letter case ignored";
  EXPECT_EQ(Field<QPlainTextEdit>("SQLField")->toPlainText().toStdString(), "INSERT INTO t VALUES ('<$$ERROR>')");
  EXPECT_EQ(Field<QLineEdit>("UserIdField")->text().toStdString(), "monitor");
  EXPECT_EQ(Field<QLineEdit>("PasswordField")->text().toStdString(), "pa55 word");
  EXPECT_EQ(Field<QLineEdit>("PasswordField")->echoMode(), QLineEdit::Password);
  // The database rule: cleared disables its five controls.
  for (const char* name : {"DataSourceList", "UserIdField", "PasswordField", "SQLField", "AddDataSourceButton"})
    EXPECT_FALSE(m_Page->findChild<QWidget*>(name)->isEnabled()) << name;
  EXPECT_FALSE(page.IsModified()) << "loading changes nothing";
  EXPECT_TRUE(none->Seen().empty()) << none->Texts();
  none.reset();

  // A user ID of 128 characters and an empty password.
  Tick(Field<QCheckBox>("DatabaseLoggingCheck"));
  EXPECT_TRUE(page.IsModified());
  for (const char* name : {"DataSourceList", "UserIdField", "PasswordField", "SQLField", "AddDataSourceButton"})
    EXPECT_TRUE(m_Page->findChild<QWidget*>(name)->isEnabled()) << name;
  // 128 characters is the largest user ID the leave check accepts; 129 is refused in the next
  // test.
  const std::string longUser(128, 'u');
  Field<QLineEdit>("UserIdField")->setText(QString::fromStdString(longUser));
  Field<QLineEdit>("PasswordField")->clear();
  // Clearing file logging disables the path field and its browse button.
  Tick(Field<QCheckBox>("FileLoggingCheck"));
  EXPECT_FALSE(Field<QLineEdit>("FilePathField")->isEnabled());
  EXPECT_FALSE(Field<QPushButton>("BrowseFileButton")->isEnabled());
  Apply();

  EXPECT_EQ(Number("EnableAlertLogging"), 0);
  EXPECT_EQ(Number("EnableDBLogging"), 1);
  EXPECT_EQ(Text("AlertDataFile"), path("alerts.csv"));
  // Saved as the listed name, not in the upper case stored before loading.
  EXPECT_EQ(Text("Database"), second);
  EXPECT_EQ(Text("SQL"), "INSERT INTO t VALUES ('<$$ERROR>')");
  EXPECT_EQ(Scrambled("Data1"), longUser);
  EXPECT_EQ(Scrambled("Data2"), "");
  platform::RegValue raw;
  EXPECT_EQ(platform::RegGetValue(platform::HKEY_LOCAL_MACHINE, kAlertLoggingKey, "Data1", &raw), 0);
  // 128 characters at four bytes each gives 512 bytes.
  EXPECT_EQ(raw.data.size(), 128u * 4) << "one word per character";
  EXPECT_EQ(raw.data.find("uuuu"), std::string::npos) << "not in clear";
}

// The stored name matches no listed source, so the list falls back to its first entry, and that
// entry is what Apply writes.
TEST_F(LoggingPageTest, AStoredDataSourceThatIsGoneShowsTheFirstAndIsSavedSo) {
  std::string first = m_Odbc->AddSqlite("first", path("first.db"));
  m_Odbc->AddSqlite("second", path("second.db"));
  ASSERT_EQ(vlZTREG_WriteString(kAlertLoggingKey, "Database", "RemovedLongAgo"), 0);
  ShowPage();
  EXPECT_EQ(Field<QComboBox>("DataSourceList")->currentText().toStdString(), first);
  Tick(Field<QCheckBox>("DatabaseLoggingCheck"));
  // An SQL string is needed, or the database check refuses the page before anything is saved.
  Field<QPlainTextEdit>("SQLField")->setPlainText("INSERT INTO t VALUES (1)");
  Apply();
  EXPECT_EQ(Text("Database"), first);
}

TEST_F(LoggingPageTest, LeavingThePageChecksOnlyTheTickedParts) {
  struct Case {
    bool file, database;
    std::string recordString, filePath, sql;
    bool withSource;
    std::string user;
    const char* message;  // nullptr: the page may be left
    const char* focus;
  };
  // One more than the 128-character limit.
  const std::string tooLong(129, 'x');
  // Empty or all-space record strings are refused. With nothing ticked, everything may be empty.
  // Ticking database logging with no data source defined gives the Data Source message.
  const Case cases[] = {
      {true, false, "", "/tmp/a.csv", "", false, "", "You must enter a valid File String", "RecordStringField"},
      {true, false, "   ", "/tmp/a.csv", "", false, "", "You must enter a valid File String", "RecordStringField"},
      {true, false, "<$$ERROR>", "", "", false, "", "You must enter a valid File name", "FilePathField"},
      {false, true, "", "", "", true, "", "You must enter a valid SQL Insert String", "SQLField"},
      {false, true, "", "", "INSERT", false, "", "You must enter a valid Data Source", "DataSourceList"},
      {false, false, "", "", "", false, "", nullptr, nullptr},
      {true, true, "<$$ERROR>", "/tmp/a.csv", "INSERT", true, "", nullptr, nullptr},
      {false, true, "", "", "INSERT", true, tooLong, "The User ID may hold at most 128 characters ...", "UserIdField"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message ? c.message : "accepted");
    // The old configuration is destroyed before the new one is made, so two never exist at once
    // and each case starts with only the sources it adds.
    std::unique_ptr<testing::OdbcConfig> odbc = std::move(m_Odbc);
    odbc.reset();
    m_Odbc = std::make_unique<testing::OdbcConfig>();
    if (c.withSource) m_Odbc->AddSqlite("only", path("only.db"));
    m_Sheet.reset();
    ShowPage();
    if (c.file) Tick(Field<QCheckBox>("FileLoggingCheck"));
    if (c.database) Tick(Field<QCheckBox>("DatabaseLoggingCheck"));
    Field<QLineEdit>("RecordStringField")->setText(QString::fromStdString(c.recordString));
    Field<QLineEdit>("FilePathField")->setText(QString::fromStdString(c.filePath));
    Field<QPlainTextEdit>("SQLField")->setPlainText(QString::fromStdString(c.sql));
    Field<QLineEdit>("UserIdField")->setText(QString::fromStdString(c.user));
    MessageBoxAnswerer boxes;
    // Returns false when the page refuses to be left; the focus then sits on the field named in
    // the message.
    bool left = m_Sheet->SetActivePage(0);
    EXPECT_EQ(left, c.message == nullptr);
    if (c.message) {
      ASSERT_EQ(boxes.Seen().size(), 1u) << boxes.Texts();
      EXPECT_EQ(boxes.Seen()[0].text, c.message);
      EXPECT_EQ(m_Sheet->focusWidget(), m_Page->findChild<QWidget*>(c.focus)) << c.focus;
    } else {
      EXPECT_TRUE(boxes.Seen().empty()) << boxes.Texts();
    }
  }
}

TEST_F(LoggingPageTest, AMissingKeyShowsNothingAndIsNotCreatedOnSaving) {
  m_Odbc->AddSqlite("only", path("only.db"));
  // Deleting the whole AlertLogging subkey, so loading finds nothing and saving must not create
  // it.
  ASSERT_EQ(vlZTREG_DeleteSubKey(kProductKey, "AlertLogging", 0), 0);
  ShowPage();
  EXPECT_FALSE(Field<QCheckBox>("FileLoggingCheck")->isChecked());
  EXPECT_TRUE(Field<QLineEdit>("UserIdField")->text().isEmpty());
  Tick(Field<QCheckBox>("FileLoggingCheck"));
  Field<QLineEdit>("RecordStringField")->setText("x");
  Field<QLineEdit>("FilePathField")->setText("/tmp/x.csv");
  MessageBoxAnswerer boxes;
  Click(Child<QPushButton>(m_Sheet.get(), "ApplyButton"));
  // Saving stops at the failed open, so only the warning box is raised.
  ASSERT_EQ(boxes.Seen().size(), 1u) << boxes.Texts() << "no restart question: the closing step does not run";
  EXPECT_EQ(boxes.Seen()[0].text, std::string("Warning: Unable to open the registry key") + kAlertLoggingKey);
  platform::HKEY key = nullptr;
  // A non-zero result means the key still cannot be opened.
  EXPECT_NE(vlZTREG_OpenKey(kAlertLoggingKey, kRegReadValues, &key), 0) << "not created";
}

TEST_F(LoggingPageTest, OnARemoteServerNoDataSourceCanBeAdded) {
  // A remote server: the data source list stays usable, but the add button stays disabled even
  // with database logging ticked.
  AddComputer("SERVER2", false);
  m_Odbc->AddSqlite("only", path("only.db"));
  SetServerName("SERVER2");
  ASSERT_EQ(ConnectToServer("SERVER2"), 1);
  ShowPage("SERVER2");
  Tick(Field<QCheckBox>("DatabaseLoggingCheck"));
  EXPECT_TRUE(Field<QComboBox>("DataSourceList")->isEnabled());
  EXPECT_FALSE(Field<QPushButton>("AddDataSourceButton")->isEnabled());
}

TEST_F(LoggingPageTest, TheAddedDataSourceIsSelectedAndTheDatabaseLibraryConnectsToIt) {
  std::string existing = m_Odbc->AddSqlite("existing", path("existing.db"));
  ShowPage();
  // Set so the test can later show this user ID never reaches odbc.ini.
  Field<QLineEdit>("UserIdField")->setText("nobody");
  Tick(Field<QCheckBox>("DatabaseLoggingCheck"));
  const std::string name = "Alerts Added";
  MessageBoxAnswerer boxes;
  std::string testAnswer;
  // Runs when the add dialog opens modally. The first OK uses an existing name in upper case, so
  // the duplicate check ignores letter case and the dialog stays open.
  OnModal fill("vlzt::CAddDataSourceDlg", [&](QWidget* dialog) {
    auto* drivers = Child<QComboBox>(dialog, "DriverList");
    int sqlite = drivers->findText("SQLite3 Test");
    ASSERT_GE(sqlite, 0);
    drivers->setCurrentIndex(sqlite);
    // An existing name (in another letter case) is refused; a new one is written.
    Child<QLineEdit>(dialog, "NameField")->setText(QString::fromStdString(platform::ToUpperAscii(existing)));
    Click(Child<QPushButton>(dialog, "OKButton"));
    EXPECT_TRUE(dialog->isVisible());
    Child<QLineEdit>(dialog, "NameField")->setText(QString::fromStdString(name));
    Child<QLineEdit>(dialog, "DatabaseField")->setText(QString::fromStdString(path("added.db")));
    // The test connection runs before OK; its label text is kept to check after the dialog closes.
    Click(Child<QPushButton>(dialog, "TestButton"));
    testAnswer = Child<QLabel>(dialog, "TestResult")->text().toStdString();
    Click(Child<QPushButton>(dialog, "OKButton"));
  });
  Click(Field<QPushButton>("AddDataSourceButton"));
  ASSERT_TRUE(fill.Did());
  EXPECT_EQ(testAnswer, "Connection succeeded.");
  ASSERT_EQ(boxes.Seen().size(), 1u) << boxes.Texts();
  EXPECT_EQ(boxes.Seen()[0].text, "The data source " + platform::ToUpperAscii(existing) +
                                       " already exists. Please enter another name ...");
  // The new source is selected on return, which marks the page modified.
  EXPECT_EQ(Field<QComboBox>("DataSourceList")->currentText().toStdString(), name);
  EXPECT_TRUE(m_Page->IsModified());

  DBCONN connection = nullptr;
  char* error = nullptr;
  // Connecting by name with an empty user and password shows the new entry works for the database
  // library.
  ASSERT_EQ(vlZTDB_Connect(&connection, name, "", "", 1, nullptr, &error), kDBOk) << (error ? error : "");
  EXPECT_EQ(vlZTDB_Execute(connection, "CREATE TABLE t (a TEXT)", 1, 1, nullptr, nullptr, nullptr, &error, 10), kDBOk);
  vlZTDB_Disconnect(connection, 1, 0, nullptr);
  // Creating a table makes the driver write the SQLite file at the configured path.
  EXPECT_TRUE(std::filesystem::exists(path("added.db")));
  std::string ini = testing::ReadFile(m_Odbc->folder() + "/odbc.ini");
  EXPECT_NE(ini.find("[" + name + "]"), std::string::npos) << ini;
  EXPECT_EQ(ini.find("nobody"), std::string::npos) << "the user ID stays in the registry";
}

TEST_F(LoggingPageTest, TheDataSourceDialogWritesNothingThatCouldStartALineAndTakesBackWhatCancelLeaves) {
  MessageBoxAnswerer boxes;
  std::string before = testing::ReadFile(m_Odbc->folder() + "/odbc.ini");
  {
    CAddDataSourceDlg dialog(nullptr, "", "");
    dialog.show();
    Child<QComboBox>(&dialog, "DriverList")->setCurrentIndex(Child<QComboBox>(&dialog, "DriverList")->findText("SQLite3 Test"));
    struct Case {
      std::string name, database;
      const char* message;
    } cases[] = {
        {"bad]name", "/tmp/x.db", "may not begin or end with a space"},
        {"Injected", "/tmp/x.db\n[Evil]\nDriver=/tmp/evil.so", "holds a line break or another control character"},
    };
    for (const Case& c : cases) {
      Child<QLineEdit>(&dialog, "NameField")->setText(QString::fromStdString(c.name));
      Child<QLineEdit>(&dialog, "DatabaseField")->setText(QString::fromStdString(c.database));
      Click(Child<QPushButton>(&dialog, "OKButton"));
      EXPECT_TRUE(dialog.isVisible()) << c.name;
      ASSERT_FALSE(boxes.Seen().empty());
      EXPECT_NE(boxes.Seen().back().text.find(c.message), std::string::npos) << boxes.Seen().back().text;
    }
    // A refused entry leaves odbc.ini byte for byte as it was.
    EXPECT_EQ(testing::ReadFile(m_Odbc->folder() + "/odbc.ini"), before);

    // A test connection writes the data source; Cancel takes it back.
    Child<QLineEdit>(&dialog, "NameField")->setText("Tried");
    Child<QLineEdit>(&dialog, "DatabaseField")->setText(QString::fromStdString(path("tried.db")));
    Click(Child<QPushButton>(&dialog, "TestButton"));
    EXPECT_EQ(Child<QLabel>(&dialog, "TestResult")->text().toStdString(), "Connection succeeded.");
    // The test connection writes the source so the driver can reach it. It is the only one listed
    // because this test added no others.
    EXPECT_EQ(vlZTDB_DataSources(), std::vector<std::string>{"Tried"});
    Click(Child<QPushButton>(&dialog, "CancelButton"));
  }
  EXPECT_TRUE(vlZTDB_DataSources().empty());
  // The driver's own answer when the database cannot be opened.
  CAddDataSourceDlg dialog(nullptr, "", "");
  dialog.show();
  Child<QComboBox>(&dialog, "DriverList")->setCurrentIndex(Child<QComboBox>(&dialog, "DriverList")->findText("SQLite3 Test"));
  Child<QLineEdit>(&dialog, "NameField")->setText("Nowhere");
  Child<QLineEdit>(&dialog, "DatabaseField")->setText(QString::fromStdString(path("no/such/folder/x.db")));
  Click(Child<QPushButton>(&dialog, "TestButton"));
  EXPECT_TRUE(Child<QLabel>(&dialog, "TestResult")->text().startsWith("Connection failed: ["))
      << Child<QLabel>(&dialog, "TestResult")->text().toStdString();
  Click(Child<QPushButton>(&dialog, "CancelButton"));
}

}  // namespace
}  // namespace vlzt
