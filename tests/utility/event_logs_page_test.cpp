// The "Event Logs/Files" page and its check editor as a user meets them: a configuration
// imported with vlreg is shown field by field; checks are edited, added, removed and saved;
// the saved checks are the ones the real service then runs.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "platform/machine_root.h"
#include "support/names.h"
#include "support/vlZTREG.h"
#include "tests/utility/ui_testing.h"
#include "utility/add_edit_log_page.h"
#include "utility/html_logging_page.h"
#include "utility/monitor_alerting_page.h"
#include "utility/monitor_event_logs_page.h"
#include "utility/monitor_logging_page.h"
#include "utility/tavish_monitor_sheet.h"

namespace vlzt {
namespace {

using namespace platform;
using testing::Child;
using testing::Click;
using testing::MessageBoxAnswerer;
using testing::OnModal;

// Kept as a std::string so that suffixes such as "\\Log1" can be joined to it with + when the
// saved values are read back.
const std::string kLogs = kLogsKey;
// Every imported text starts with this header line and its blank line, which is the form the vlreg
// import command is given here.
constexpr const char* kRegHeader = "Windows Registry Editor Version 5.00\n\n";
// The closing bracket is left off, so each section header is built as this prefix plus "\\LogN]".
constexpr const char* kLogsKeyName = "[HKEY_LOCAL_MACHINE\\Software\\Orvane\\Velmora Tavish Log Monitor\\CurrentVersion\\LOGS";

// Three checks as an administrator may have stored them, with the phrase values spelt in
// other letter cases, a level that is no single bit and a check that starts a service. Log5
// comes after a gap and is never read.
std::string StoredChecks() {
  // The chain works with + because its first operand is a std::string. Each section ends in a
  // blank line before the next header. ActionToTake values index the response list (3 is shown as
  // "Run a Command", 5 as "Start a Service"). AlertLevel is one bit per level: 0x200 is 512, which
  // is Alert Level 10.
  return std::string(kRegHeader) + kLogsKeyName + "\\Log1]\n" +
         "\"LogType\"=dword:00000001\n"
         "\"Enabled\"=dword:00000001\n"
         "\"File\"=\"System\"\n"
         "\"Name\"=\"Disk failures\"\n"
         "\"EventType\"=dword:00000001\n"
         "\"Source\"=\"disk\"\n"
         "\"EventID\"=\"7\"\n"
         "\"AlertLevel\"=dword:00000200\n"
         "\"ActionToTake\"=dword:00000003\n"
         "\"Command\"=\"/usr/local/bin/page-oncall --disk\"\n"
         "\"And\"=dword:00000001\n"
         "\"KeywordInclude1\"=\"bad block\"\n"
         "\"KEYWORDINCLUDE2\"=\"Disk [AND] full\"\n"
         "\"keywordexclude1\"=\"test run\"\n\n" +
         kLogsKeyName + "\\Log2]\n" +
         "\"LogType\"=dword:00000003\n"
         "\"Enabled\"=dword:00000000\n"
         "\"File\"=\"/var/log/app.log\"\n"
         "\"Name\"=\"App errors\"\n"
         "\"AlertLevel\"=dword:00000003\n"
         "\"ActionToTake\"=dword:00000001\n"
         "\"KeyWordInclude1\"=\"error\"\n\n" +
         kLogsKeyName + "\\Log3]\n" +
         "\"LogType\"=dword:00000002\n"
         "\"Enabled\"=dword:00000001\n"
         "\"File\"=\"Security\"\n"
         "\"Name\"=\"Logon failures\"\n"
         "\"EventType\"=dword:00000002\n"
         "\"AlertLevel\"=dword:00000004\n"
         "\"ActionToTake\"=dword:00000005\n"
         "\"Command\"=\"sshd\"\n"
         "\"KeyWordInclude1\"=\"failed\"\n\n" +
         kLogsKeyName + "\\Log5]\n" +
         "\"LogType\"=dword:00000000\n"
         "\"Enabled\"=dword:00000001\n"
         "\"Name\"=\"Never shown\"\n";
}

// Gives the shown text of a combo box or line edit and an empty string for any other widget, so
// Alerting() and the editor checks can compare plain strings.
std::string Text(QWidget* w) {
  if (auto* combo = qobject_cast<QComboBox*>(w)) return combo->currentText().toStdString();
  if (auto* line = qobject_cast<QLineEdit*>(w)) return line->text().toStdString();
  return "";
}

// Every item of the list in order, whichever one is current.
std::vector<std::string> Lines(QComboBox* combo) {
  std::vector<std::string> lines;
  for (int i = 0; i < combo->count(); ++i) lines.push_back(combo->itemText(i).toStdString());
  return lines;
}

// Picks line `index` of a list as the user does (the list reports the choice).
void Choose(QComboBox* combo, int index) {
  // A disabled list could not be picked by a user, so the helper stops here. ASSERT_TRUE returns
  // from this helper only, not from the calling test.
  ASSERT_TRUE(combo->isEnabled()) << combo->objectName().toStdString();
  combo->setCurrentIndex(index);
  // setCurrentIndex does not emit activated, and the page reacts to activated, so it is emitted by
  // hand as a user's pick would emit it.
  emit combo->activated(index);
}

// Selects the old text so that one Delete key clears it, then types key by key, so the widget gets
// the same key events as from a user. Combo boxes given here must be editable, since their
// lineEdit() is used. An empty text leaves the field cleared.
void Type(QWidget* field, const QString& text) {
  if (auto* line = qobject_cast<QLineEdit*>(field)) line->selectAll();
  if (auto* combo = qobject_cast<QComboBox*>(field)) combo->lineEdit()->selectAll();
  if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) plain->selectAll();
  QTest::keyClick(field, Qt::Key_Delete);
  QTest::keyClicks(field, text);
}

std::string ReadText(const std::string& key, const char* value) {
  std::string text;
  // At most 1024 characters are read. Any nonzero status gives "<missing>", so an absent value can
  // be told apart from a stored empty string.
  return vlZTREG_ReadString(key, value, text, 1024) == 0 ? text : "<missing>";
}

// The read's status is not checked, so -99 comes back unless the read writes the number.
int32_t ReadNumber(const std::string& key, const char* value) {
  int32_t number = -99;
  vlZTREG_ReadNumber(key, value, &number);
  return number;
}

// One phrase line of the editor: its text and kind.
struct Phrase {
  std::string text;
  int kind;
  // The defaulted comparison lets whole vectors of phrases be compared in EXPECT_EQ.
  bool operator==(const Phrase&) const = default;
};
// Prints a failing phrase as text/kind, for example "test run/" followed by the exclude kind's
// number.
std::ostream& operator<<(std::ostream& out, const Phrase& p) { return out << p.text << "/" << p.kind; }

// Reads PhraseList in its shown order, taking each line's kind from the item's Qt::UserRole data.
std::vector<Phrase> Phrases(QWidget* editor) {
  std::vector<Phrase> lines;
  auto* list = Child<QListWidget>(editor, "PhraseList");
  for (int i = 0; i < list->count(); ++i)
    lines.push_back({list->item(i)->text().toStdString(), list->item(i)->data(Qt::UserRole).toInt()});
  return lines;
}

// The kinds the editor stores on phrase lines, taken from the editor class so the tests follow its
// values.
constexpr int kInclude = CAddEditLogPage::kIncludePhrase;
constexpr int kExclude = CAddEditLogPage::kExcludePhrase;

// Each test imports checks, shows the sheet with the event logs page first, acts through the
// widgets by their object names and then reads what was saved. m_Sheet and m_Page hold the window
// between the helpers.
class EventLogsPageTest : public testing::UtilityTest {
 protected:
  void TearDown() override {
    // The sheet is destroyed before the base class tears down its environment.
    m_Sheet.reset();
    UtilityTest::TearDown();
  }
  void Import(const std::string& text) {
    // The .reg text is written into the test's own directory. The path is put in single quotes for
    // the shell, and a failed import shows vlreg's output.
    std::string file = path("checks.reg"), out;
    testing::WriteFile(file, text);
    ASSERT_EQ(testing::RunCommand(testing::BinPath("vlreg") + " import '" + file + "'", &out), 0) << out;
  }
  // Builds the sheet anew on each call. The event logs page is added first, so it is tab 0, which
  // the refused tab change in a later test relies on.
  CMonitorEventLogsPage& ShowPage() {
    m_Sheet = std::make_unique<CTavishMonitorSheet>("");
    m_Page = new CMonitorEventLogsPage;
    m_Sheet->AddPage(m_Page);
    m_Sheet->AddPage(new CMonitorLoggingPage);
    m_Sheet->AddPage(new CMonitorAlertingPage);
    m_Sheet->AddPage(new CHTMLLoggingPage);
    m_Sheet->show();
    // Waiting until the window is exposed lets later mouse clicks hit laid-out list items.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(m_Sheet.get()));
    return *m_Page;
  }
  // Each accessor looks the child up by object name on every call, so it still works after the
  // page rebuilds its widgets.
  QListWidget* List() { return Child<QListWidget>(m_Page, "CheckList"); }
  QComboBox* Response() { return Child<QComboBox>(m_Page, "ResponseList"); }
  QLineEdit* Command() { return Child<QLineEdit>(m_Page, "CommandField"); }
  QComboBox* Level() { return Child<QComboBox>(m_Page, "AlertLevelList"); }
  QPushButton* PageButton(const char* name) { return Child<QPushButton>(m_Page, name); }
  QPushButton* SheetButton(const char* name) { return Child<QPushButton>(m_Sheet.get(), name); }
  // The text of every line of the check list, top to bottom.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (int i = 0; i < List()->count(); ++i) names.push_back(List()->item(i)->text().toStdString());
    return names;
  }
  // True for each line whose check box is ticked, which mirrors the stored Enabled value.
  std::vector<bool> Ticks() {
    std::vector<bool> ticks;
    for (int i = 0; i < List()->count(); ++i) ticks.push_back(List()->item(i)->checkState() == Qt::Checked);
    return ticks;
  }
  // Gives -1 when no line is selected or when several are.
  int SelectedRow() {
    QList<QListWidgetItem*> selected = List()->selectedItems();
    return selected.size() == 1 ? List()->row(selected[0]) : -1;
  }
  // Clicks line `row` on its text, or on its check box.
  void ClickLine(int row) {
    QRect rect = List()->visualItemRect(List()->item(row));
    // The centre of the item's rectangle lies on its text, away from the check box.
    QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, rect.center());
  }
  void ClickBox(int row) {
    QRect rect = List()->visualItemRect(List()->item(row));
    // A point 11 pixels in from the left edge of the line lands on the check indicator rather than
    // on the text.
    QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, QPoint(rect.left() + 11, rect.center().y()));
  }
  // The Alerting group as shown: response, command (and whether it can be typed in), level.
  std::string Alerting() {
    // With an empty command the middle part is two spaces, as in "No Response - Log Only |  (off)
    // | Alert Level 1".
    return Text(Response()) + " | " + Text(Command()) + (Command()->isEnabled() ? " (on)" : " (off)") + " | " +
           Text(Level());
  }
  // Runs the editor opened by `button` ("AddButton" or "EditButton") with `action`.
  void InEditor(const char* button, const std::function<void(QWidget*)>& action) {
    // The watcher for the modal editor, named by its class, is set up before the click that opens
    // it. Did() then tells whether action ran at all.
    OnModal editor("vlzt::CAddEditLogPage", action);
    Click(PageButton(button));
    EXPECT_TRUE(editor.Did());
  }
  // Answers the keyword dialog that `opener` opens with `text` and OK.
  static void EnterPhrase(QWidget* editor, const char* opener, const QString& text) {
    OnModal ask("vlzt::CConfigKeywordDlg", [&](QWidget* dialog) {
      Type(Child<QPlainTextEdit>(dialog, "PhraseField"), text);
      Click(Child<QPushButton>(dialog, "OKButton"));
    });
    Click(Child<QPushButton>(editor, opener));
    EXPECT_TRUE(ask.Did());
  }
  // The sheet's OK: saves, and the restart question is answered No.
  void PressOK() {
    // No declines the restart question that saving asks. If the sheet stays open, the texts of the
    // boxes shown explain why.
    MessageBoxAnswerer boxes({QMessageBox::No});
    Click(SheetButton("OKButton"));
    EXPECT_FALSE(m_Sheet->isVisible()) << boxes.Texts();
  }

  // Owns the sheet. m_Page points at a page held by this sheet and is only used while m_Sheet
  // lives.
  std::unique_ptr<CTavishMonitorSheet> m_Sheet;
  CMonitorEventLogsPage* m_Page = nullptr;
};

TEST_F(EventLogsPageTest, ShowsEveryFieldOfTheStoredChecks) {
  Import(StoredChecks());
  // Given no answers, it only collects boxes. The last line of the test expects that none were
  // shown.
  MessageBoxAnswerer boxes;
  ShowPage();
  // Only the three checks read in order are listed, so Log5 does not appear.
  EXPECT_EQ(Names(), (std::vector<std::string>{"Disk failures", "App errors", "Logon failures"}));
  // The ticks follow the stored Enabled values 1, 0 and 1.
  EXPECT_EQ(Ticks(), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(SelectedRow(), 0);
  EXPECT_EQ(List()->currentRow(), 0);
  EXPECT_EQ(Lines(Response()), (std::vector<std::string>{"No Response - Alert Only", "No Response - Log Only",
                                                         "Reboot the Server", "Run a Command", "Run a VBScript",
                                                         "Start a Service"}))
      << "the stored check that starts a service brings its line";
  EXPECT_EQ(Level()->count(), 10);
  EXPECT_EQ(Level()->itemText(9).toStdString(), "Alert Level 10");
  // Log1: ActionToTake 3 is "Run a Command", so the command field is on. AlertLevel 512 is bit 9,
  // which is level 10.
  EXPECT_EQ(Alerting(), "Run a Command | /usr/local/bin/page-oncall --disk (on) | Alert Level 10");
  ClickLine(1);
  // Log2 stores ActionToTake 1 and AlertLevel 3. 3 has two bits set, and it is shown as Alert
  // Level 1.
  EXPECT_EQ(Alerting(), "No Response - Log Only |  (off) | Alert Level 1") << "3 is no single level";
  ClickLine(2);
  // Log3: AlertLevel 4 is bit 2, Alert Level 3, and ActionToTake 5 brings its command "sshd".
  EXPECT_EQ(Alerting(), "Start a Service | sshd (on) | Alert Level 3");
  EXPECT_FALSE(SheetButton("ApplyButton")->isEnabled()) << "showing changes nothing";

  // The editor shows the rest of each check.
  ClickLine(0);
  InEditor("EditButton", [&](QWidget* editor) {
    EXPECT_EQ(editor->windowTitle().toStdString(), "Add or Edit a Monitored Event Log or Log File");
    EXPECT_EQ(Text(Child<QComboBox>(editor, "LogTypeList")), "System Event Log");
    auto* file = Child<QComboBox>(editor, "FileField");
    EXPECT_EQ(Text(file), "System");
    EXPECT_FALSE(file->isEnabled());
    EXPECT_FALSE(Child<QPushButton>(editor, "BrowseButton")->isEnabled());
    EXPECT_EQ(Text(Child<QLineEdit>(editor, "NameField")), "Disk failures");
    EXPECT_TRUE(Child<QCheckBox>(editor, "EventTypeBox")->isChecked());
    EXPECT_EQ(Lines(Child<QComboBox>(editor, "EventTypeList")),
              (std::vector<std::string>{"Error", "Warning", "Information"}));
    EXPECT_EQ(Text(Child<QComboBox>(editor, "EventTypeList")), "Error");
    EXPECT_TRUE(Child<QCheckBox>(editor, "SourceBox")->isChecked());
    EXPECT_EQ(Text(Child<QLineEdit>(editor, "SourceField")), "disk");
    EXPECT_TRUE(Child<QCheckBox>(editor, "EventIdBox")->isChecked());
    EXPECT_EQ(Text(Child<QLineEdit>(editor, "EventIdField")), "7");
    // The phrase values whose names are stored as KEYWORDINCLUDE2 and keywordexclude1 are loaded
    // as well, so value names are matched in any letter case.
    EXPECT_EQ(Phrases(editor), (std::vector<Phrase>{{"bad block", kInclude}, {"Disk [AND] full", kInclude},
                                                    {"test run", kExclude}}))
        << "one list, in alphabetical order whatever the letter case";
    // The stored And value of 1 selects "all phrases".
    EXPECT_TRUE(Child<QRadioButton>(editor, "AllPhrasesButton")->isChecked());
    EXPECT_TRUE(Child<QPushButton>(editor, "DeleteButton")->isEnabled());
    Click(Child<QPushButton>(editor, "CancelButton"));
  });
  ClickLine(1);
  InEditor("EditButton", [&](QWidget* editor) {
    // LogType 3 is a text log file. Its file field can be typed in, and the event criteria are off
    // with no event types offered.
    EXPECT_EQ(Text(Child<QComboBox>(editor, "LogTypeList")), "Text Log File");
    EXPECT_EQ(Text(Child<QComboBox>(editor, "FileField")), "/var/log/app.log");
    EXPECT_TRUE(Child<QComboBox>(editor, "FileField")->isEnabled());
    for (const char* box : {"EventTypeBox", "SourceBox", "EventIdBox"})
      EXPECT_FALSE(Child<QCheckBox>(editor, box)->isEnabled()) << box;
    EXPECT_EQ(Child<QComboBox>(editor, "EventTypeList")->count(), 0);
    // Log2 stores no And value, and "any phrase" is shown.
    EXPECT_TRUE(Child<QRadioButton>(editor, "AnyPhraseButton")->isChecked());
    Click(Child<QPushButton>(editor, "CancelButton"));
  });
  ClickLine(2);
  InEditor("EditButton", [&](QWidget* editor) {
    // A Security log offers only the two audit types. Its stored EventType 2 selects the second
    // one.
    EXPECT_EQ(Lines(Child<QComboBox>(editor, "EventTypeList")),
              (std::vector<std::string>{"Success Audit", "Failed Audit"}));
    EXPECT_EQ(Text(Child<QComboBox>(editor, "EventTypeList")), "Failed Audit");
    // Log3 stores no Source, so the box is clear and the field is off.
    EXPECT_FALSE(Child<QCheckBox>(editor, "SourceBox")->isChecked());
    EXPECT_FALSE(Child<QLineEdit>(editor, "SourceField")->isEnabled());
    Click(Child<QPushButton>(editor, "CancelButton"));
  });
  {
    // The block limits the watcher's lifetime to this double-click.
    OnModal editor("vlzt::CAddEditLogPage", [&](QWidget* w) {
      EXPECT_EQ(Text(Child<QLineEdit>(w, "NameField")), "Logon failures");
      Click(Child<QPushButton>(w, "CancelButton"));
    });
    QTest::mouseDClick(List()->viewport(), Qt::LeftButton, {}, List()->visualItemRect(List()->item(2)).center());
    EXPECT_TRUE(editor.Did()) << "a double-click edits the line";
  }
  EXPECT_FALSE(SheetButton("ApplyButton")->isEnabled()) << "a cancelled editor changes nothing";
  EXPECT_TRUE(boxes.Seen().empty()) << boxes.Texts();
}

TEST_F(EventLogsPageTest, AFirstCheckWithoutEnabledGivesAnEmptyList) {
  // Log1 has no Enabled value, and Log2, which has one, is not listed either, so reading stops at
  // the first check without Enabled.
  Import(std::string(kRegHeader) + kLogsKeyName + "\\Log1]\n\"LogType\"=dword:00000000\n\"Name\"=\"No flag\"\n\n" +
         kLogsKeyName + "\\Log2]\n\"LogType\"=dword:00000000\n\"Enabled\"=dword:00000001\n\"Name\"=\"Second\"\n");
  ShowPage();
  EXPECT_EQ(List()->count(), 0);
  // With no line, every control that acts on a line is off, while Add stays usable.
  for (QWidget* w : std::initializer_list<QWidget*>{Response(), Command(), Level(), PageButton("EditButton"),
                                                    PageButton("RemoveButton")})
    EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  EXPECT_TRUE(PageButton("AddButton")->isEnabled());
  // The response list still shows its first line while disabled.
  EXPECT_EQ(Text(Response()), "No Response - Alert Only");
}

// Values written by hand or by a later version that none of the lists shows stay as they
// are when the other values of the check are changed and saved.
TEST_F(EventLogsPageTest, ValuesNoListShowsAreKept) {
  // LogType 7 and ActionToTake 9 are in no list. The second check's EventType has only the top bit
  // set.
  Import(std::string(kRegHeader) + kLogsKeyName + "\\Log1]\n" +
         "\"LogType\"=dword:00000007\n"
         "\"Enabled\"=dword:00000001\n"
         "\"File\"=\"/var/log/rotated.log\"\n"
         "\"Name\"=\"Rotated\"\n"
         "\"ActionToTake\"=dword:00000009\n"
         "\"Command\"=\"kept command\"\n"
         "\"KeywordInclude1\"=\"panic\"\n\n" +
         kLogsKeyName + "\\Log2]\n" +
         "\"LogType\"=dword:00000001\n"
         "\"Enabled\"=dword:00000001\n"
         "\"File\"=\"System\"\n"
         "\"Name\"=\"Odd event type\"\n"
         "\"EventType\"=dword:80000000\n");
  ShowPage();
  // An ActionToTake that no line stands for leaves the response list with no current line.
  EXPECT_EQ(Response()->currentIndex(), -1);
  InEditor("EditButton", [&](QWidget* editor) {
    EXPECT_EQ(Child<QComboBox>(editor, "LogTypeList")->currentIndex(), -1);
    EXPECT_EQ(Text(Child<QComboBox>(editor, "FileField")), "/var/log/rotated.log");
    // Switching to "all phrases" changes the check, so saving has to write its other values back.
    Click(Child<QRadioButton>(editor, "AllPhrasesButton"));
    Click(Child<QPushButton>(editor, "OKButton"));
  });
  // Index 1 is Alert Level 2, which is saved as 2 (bit 1).
  Choose(Level(), 1);
  PressOK();
  std::string key = kLogs + "\\Log1";
  EXPECT_EQ(ReadNumber(key, "LogType"), 7);
  // The value 0x80000000, read as a signed 32-bit number, is INT32_MIN and comes back unchanged.
  EXPECT_EQ(ReadNumber(kLogs + "\\Log2", "EventType"), INT32_MIN);
  EXPECT_EQ(ReadNumber(key, "ActionToTake"), 9);
  EXPECT_EQ(ReadText(key, "Command"), "kept command");
  EXPECT_EQ(ReadNumber(key, "AlertLevel"), 2);
  // The "all phrases" choice is saved as And = 1.
  EXPECT_EQ(ReadNumber(key, "And"), 1);
}

// Responses that run something need a command: without one the line, the page and the
// sheet are not left, and each refused move says so once.
TEST_F(EventLogsPageTest, ACommandResponseWithoutACommandKeepsTheLineAndThePage) {
  Import(StoredChecks());
  ShowPage();
  // Indexes 3 and 4 are "Run a Command" and "Run a VBScript". A command of spaces only counts as
  // none.
  for (int response : {3, 4}) {
    SCOPED_TRACE(response);
    ClickLine(0);
    Choose(Response(), response);
    Type(Command(), "   ");
    // Created after the setup steps, so it counts only the refusals below.
    MessageBoxAnswerer boxes;
    // Five refused moves follow: another line, another line's box, the Down key, another tab and
    // the sheet's OK. Each is expected to give one box.
    ClickLine(1);
    ClickBox(2);
    QTest::keyClick(List(), Qt::Key_Down);
    QTabBar* tabs = m_Sheet->findChild<QTabWidget*>()->tabBar();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
    Click(SheetButton("OKButton"));
    ASSERT_EQ(boxes.Seen().size(), 5u) << boxes.Texts();
    for (const auto& seen : boxes.Seen()) {
      EXPECT_EQ(seen.text, "You must enter a valid Command");
      EXPECT_EQ(seen.icon, QMessageBox::Critical);
    }
    EXPECT_EQ(List()->currentRow(), 0);
    EXPECT_EQ(SelectedRow(), 0);
    EXPECT_EQ(Ticks(), (std::vector<bool>{true, false, true})) << "the refused click ticked nothing";
    EXPECT_EQ(m_Sheet->findChild<QTabWidget*>()->currentIndex(), 0);
    EXPECT_TRUE(m_Sheet->isVisible());
    EXPECT_EQ(m_Sheet->focusWidget(), Command());
    // Log1 was imported with ActionToTake 3, and that value is still stored.
    EXPECT_EQ(ReadNumber(kLogs + "\\Log1", "ActionToTake"), 3) << "nothing was saved";
  }
  // With a command the line is left, and its values come back with it.
  Type(Command(), "/usr/bin/logger 'disk <$$TITLE>'");
  {
    MessageBoxAnswerer none;
    ClickLine(1);
    EXPECT_EQ(List()->currentRow(), 1);
    ClickLine(0);
    // Response 4 stays from the last pass of the loop, and the typed command comes back with the
    // line.
    EXPECT_EQ(Alerting(), "Run a VBScript | /usr/bin/logger 'disk <$$TITLE>' (on) | Alert Level 10");
    // A response that runs nothing empties the command.
    Choose(Response(), 2);
    // Index 2 is "Reboot the Server": the command is cleared and its field is switched off.
    EXPECT_EQ(Alerting(), "Reboot the Server |  (off) | Alert Level 10");
    ClickBox(1);
    EXPECT_EQ(Ticks(), (std::vector<bool>{true, true, true}));
    EXPECT_EQ(List()->currentRow(), 1) << "ticking a line's box selects it";
    EXPECT_TRUE(none.Seen().empty()) << none.Texts();
  }
  // Saved: Log1 keeps its level 512 with its new response 2 and empty command. Log2 is now enabled
  // through its box, and Log3 keeps what was imported.
  PressOK();
  EXPECT_EQ(ReadNumber(kLogs + "\\Log1", "ActionToTake"), 2);
  EXPECT_EQ(ReadText(kLogs + "\\Log1", "Command"), "");
  EXPECT_EQ(ReadNumber(kLogs + "\\Log2", "Enabled"), 1);
  EXPECT_EQ(ReadNumber(kLogs + "\\Log1", "AlertLevel"), 512) << "Alert Level 10";
  EXPECT_EQ(ReadNumber(kLogs + "\\Log3", "ActionToTake"), 5);
  EXPECT_EQ(ReadText(kLogs + "\\Log3", "Command"), "sshd");
}

TEST_F(EventLogsPageTest, ANewCheckAndTheLogTypeRule) {
  Import(StoredChecks());
  std::string out;
  // Adds a log named Deployments to this computer, so that the editor's log list shows it later.
  ASSERT_EQ(testing::RunCommand(testing::BinPath("vlevent") + " log add Deployments", &out), 0) << out;
  ShowPage();
  // The shown check has unsaved values; adding another one keeps them.
  Choose(Level(), 3);
  Type(Command(), "/opt/bin/fix-disk");
  InEditor("AddButton", [&](QWidget* editor) {
    auto* type = Child<QComboBox>(editor, "LogTypeList");
    auto* file = Child<QComboBox>(editor, "FileField");
    auto* eventTypeBox = Child<QCheckBox>(editor, "EventTypeBox");
    auto* eventTypes = Child<QComboBox>(editor, "EventTypeList");
    // A new check starts as an Application event log with no name, no criteria, no phrases and
    // "any phrase".
    EXPECT_EQ(Text(type), "Application Event Log");
    EXPECT_EQ(Text(file), "Application");
    EXPECT_FALSE(file->isEnabled());
    EXPECT_EQ(Text(Child<QLineEdit>(editor, "NameField")), "");
    EXPECT_FALSE(eventTypeBox->isChecked());
    EXPECT_TRUE(eventTypeBox->isEnabled());
    EXPECT_FALSE(eventTypes->isEnabled());
    EXPECT_EQ(eventTypes->currentIndex(), -1);
    EXPECT_FALSE(Child<QLineEdit>(editor, "SourceField")->isEnabled());
    EXPECT_TRUE(Phrases(editor).empty());
    EXPECT_FALSE(Child<QPushButton>(editor, "EditButton")->isEnabled());
    EXPECT_FALSE(Child<QPushButton>(editor, "DeleteButton")->isEnabled());
    EXPECT_TRUE(Child<QRadioButton>(editor, "AnyPhraseButton")->isChecked());
    for (int i = 0; i < type->count(); ++i) EXPECT_FALSE(type->itemIcon(i).isNull());

    // type is an index into LogTypeList, and eventTypes lists what EventTypeList then offers. When
    // that list is empty, all three criteria boxes are off.
    struct Case {
      int type;
      const char* file;  // after the rule, from "typed" in the field
      bool fileEnabled;
      std::vector<std::string> eventTypes;
    };
    // Traced in order: type 1 fixes "System". Type 3 empties the field. "typed" is entered, then
    // type 0 replaces it with "Application". Type 2 gives the audit types. Type 4 empties the
    // field again. "typed" is entered, and type 5 keeps it, since type 5 has an editable field and
    // event types.
    for (const Case& c : {Case{1, "System", false, {"Error", "Warning", "Information"}},
                          Case{3, "", true, {}},
                          Case{0, "Application", false, {"Error", "Warning", "Information"}},
                          Case{2, "Security", false, {"Success Audit", "Failed Audit"}},
                          Case{4, "", true, {}},
                          Case{5, "typed", true, {"Error", "Warning", "Information"}}}) {
      SCOPED_TRACE(c.type);
      // "typed" is entered only while the field can be typed in, so each case shows whether the
      // next type keeps the text or replaces it.
      if (file->isEnabled()) Type(file, "typed");
      Choose(type, c.type);
      EXPECT_EQ(Text(file), c.file);
      EXPECT_EQ(file->isEnabled(), c.fileEnabled);
      EXPECT_EQ(Child<QPushButton>(editor, "BrowseButton")->isEnabled(), c.fileEnabled);
      EXPECT_EQ(Lines(eventTypes), c.eventTypes);
      for (const char* box : {"EventTypeBox", "SourceBox", "EventIdBox"})
        EXPECT_EQ(Child<QCheckBox>(editor, box)->isEnabled(), !c.eventTypes.empty()) << box;
    }
    // A "Windows Event Log" is any log of this computer.
    EXPECT_EQ(Lines(file), (std::vector<std::string>{"Application", "System", "Security", "Deployments"}));
    // A file type clears the criteria.
    Click(eventTypeBox);
    // The type is 5 here. Ticking the box picks the first event type, "Error".
    EXPECT_EQ(Text(eventTypes), "Error");
    Click(Child<QCheckBox>(editor, "SourceBox"));
    Type(Child<QLineEdit>(editor, "SourceField"), "kernel");
    Choose(type, 3);
    for (const char* box : {"EventTypeBox", "SourceBox", "EventIdBox"}) {
      EXPECT_FALSE(Child<QCheckBox>(editor, box)->isChecked()) << box;
      EXPECT_FALSE(Child<QCheckBox>(editor, box)->isEnabled()) << box;
    }
    EXPECT_EQ(Text(Child<QLineEdit>(editor, "SourceField")), "");
    // The file chooser fills the field.
    testing::WriteFile(path("app.log"), "");
    OnModal choose("QFileDialog", [&](QWidget* dialog) {
      auto* chooser = static_cast<QFileDialog*>(dialog);
      EXPECT_EQ(chooser->windowTitle().toStdString(), "Select a file");
      EXPECT_EQ(chooser->nameFilters(), (QStringList{"All Files (*)", "Log Files (*.log)"}));
      chooser->selectFile(QString::fromStdString(path("app.log")));
      // Accepting the dialog stands in for the user's OK, and the chosen path fills the field.
      static_cast<QDialog*>(chooser)->accept();
    });
    Click(Child<QPushButton>(editor, "BrowseButton"));
    EXPECT_TRUE(choose.Did());
    EXPECT_EQ(Text(file), path("app.log"));
    Type(Child<QLineEdit>(editor, "NameField"), "Web app");
    EnterPhrase(editor, "AddKeywordButton", "timeout [AND] upstream");
    EnterPhrase(editor, "AddExcludeButton", "healthcheck");
    // The exclude phrase is listed first because "healthcheck" sorts before "timeout".
    EXPECT_EQ(Phrases(editor), (std::vector<Phrase>{{"healthcheck", kExclude}, {"timeout [AND] upstream", kInclude}}));
    EXPECT_TRUE(Child<QPushButton>(editor, "DeleteButton")->isEnabled());
    Click(Child<QPushButton>(editor, "OKButton"));
  });
  // The new check is added at the end, ticked and made current, with the default response and
  // Alert Level 1. Apply turns on.
  EXPECT_EQ(Names(), (std::vector<std::string>{"Disk failures", "App errors", "Logon failures", "Web app"}));
  EXPECT_EQ(Ticks(), (std::vector<bool>{true, false, true, true}));
  EXPECT_EQ(List()->currentRow(), 3);
  EXPECT_EQ(Alerting(), "No Response - Alert Only |  (off) | Alert Level 1");
  EXPECT_TRUE(SheetButton("ApplyButton")->isEnabled());

  // A Security check asking for failed audits.
  InEditor("AddButton", [&](QWidget* editor) {
    // Index 2 is the Security log, and event type index 1 is "Failed Audit".
    Choose(Child<QComboBox>(editor, "LogTypeList"), 2);
    Click(Child<QCheckBox>(editor, "EventTypeBox"));
    Choose(Child<QComboBox>(editor, "EventTypeList"), 1);
    Type(Child<QLineEdit>(editor, "NameField"), "Audit failures");
    EnterPhrase(editor, "AddKeywordButton", "denied");
    Click(Child<QPushButton>(editor, "OKButton"));
  });
  PressOK();
  // The two new checks are saved after the three imported ones, as Log4 and Log5. Log5 from the
  // import is written over.
  std::string first = kLogs + "\\Log1", web = kLogs + "\\Log4", audit = kLogs + "\\Log5";
  // The level picked before Add (index 3, bit 3) was saved even though the editor took the focus.
  EXPECT_EQ(ReadNumber(first, "AlertLevel"), 8) << "kept when the new check took the focus";
  EXPECT_EQ(ReadNumber(first, "ActionToTake"), 3);
  EXPECT_EQ(ReadText(first, "Command"), "/opt/bin/fix-disk");
  EXPECT_EQ(ReadNumber(web, "LogType"), 3);
  EXPECT_EQ(ReadText(web, "File"), path("app.log"));
  // A text-file check is saved with EventType 0 and empty Source and EventID.
  EXPECT_EQ(ReadNumber(web, "EventType"), 0);
  EXPECT_EQ(ReadText(web, "Source"), "");
  EXPECT_EQ(ReadText(web, "EventID"), "");
  EXPECT_EQ(ReadNumber(web, "Enabled"), 1);
  // "No Response - Alert Only" is saved as 0, and Alert Level 1 as 1.
  EXPECT_EQ(ReadNumber(web, "ActionToTake"), 0);
  EXPECT_EQ(ReadNumber(web, "AlertLevel"), 1);
  // Phrases are saved under names spelt KeyWordInclude/KeyWordExclude with a count from 1.
  EXPECT_EQ(ReadText(web, "KeyWordInclude1"), "timeout [AND] upstream");
  EXPECT_EQ(ReadText(web, "KeyWordExclude1"), "healthcheck");
  EXPECT_EQ(ReadNumber(audit, "LogType"), 2);
  EXPECT_EQ(ReadText(audit, "File"), "Security");
  EXPECT_EQ(ReadNumber(audit, "EventType"), 2) << "Failed Audit";
  EXPECT_EQ(ReadNumber(audit, "AlertLevel"), 1);
}

TEST_F(EventLogsPageTest, TheEditorRefusesMissingFieldsAndTakenNames) {
  Import(StoredChecks());
  ShowPage();
  InEditor("EditButton", [&](QWidget* editor) {
    auto* name = Child<QLineEdit>(editor, "NameField");
    auto* ok = Child<QPushButton>(editor, "OKButton");
    struct Case {
      std::function<void()> spoil, mend;
      QWidget* field;
      const char* message;
    };
    auto* source = Child<QLineEdit>(editor, "SourceField");
    auto* id = Child<QLineEdit>(editor, "EventIdField");
    auto* file = Child<QComboBox>(editor, "FileField");
    auto* type = Child<QComboBox>(editor, "LogTypeList");
    for (const Case& c : {Case{[&] { Choose(type, 5); Type(file, " "); }, [&] { Type(file, "System"); }, file,
                               "You must enter a valid Log File/Event Log Name"},
                          Case{[&] { Type(name, ""); }, [&] { Type(name, "Disk failures"); }, name,
                               "You must enter a valid Test Name"},
                          Case{[&] { Type(source, "  "); }, [&] { Type(source, "disk"); }, source,
                               "You must enter a valid Source Name"},
                          Case{[&] { Type(id, ""); }, [&] { Type(id, "7"); }, id, "You must enter a valid Event ID"},
                          Case{[&] { Type(name, "APP ERRORS"); }, [&] { Type(name, "Disk failures"); }, name,
                               "The name of the check entered already exists in the list ..."}}) {
      SCOPED_TRACE(c.message);
      c.spoil();
      MessageBoxAnswerer boxes;
      Click(ok);
      ASSERT_EQ(boxes.Seen().size(), 1u) << boxes.Texts();
      EXPECT_EQ(boxes.Seen()[0].text, c.message);
      EXPECT_EQ(boxes.Seen()[0].caption, "Velmora Tavish Monitor Configuration Utility");
      EXPECT_TRUE(editor->isVisible());
      QWidget* focus = editor->focusWidget();
      // For an editable combo box the focus may land on its line edit rather than on the box
      // itself.
      EXPECT_TRUE(focus == c.field || (c.field == file && focus == file->lineEdit()));
      c.mend();
    }
    // Its own name, also in another letter case, is no duplicate.
    Type(name, "DISK FAILURES");
    MessageBoxAnswerer none;
    Click(ok);
    EXPECT_TRUE(none.Seen().empty()) << none.Texts();
    EXPECT_FALSE(editor->isVisible());
  });
  EXPECT_EQ(Names()[0], "DISK FAILURES");
  // The editor's type choice from the first case was kept when OK was accepted.
  EXPECT_EQ(m_Page->RecordOfLine(0)->logType, 5) << "the type chosen on the way";
  // A new check may not take an existing name in any letter case either.
  InEditor("AddButton", [&](QWidget* editor) {
    Type(Child<QLineEdit>(editor, "NameField"), "logon FAILURES");
    MessageBoxAnswerer boxes;
    Click(Child<QPushButton>(editor, "OKButton"));
    // Texts() gives one "[caption] text" line per box shown.
    EXPECT_EQ(boxes.Texts(),
              "[Velmora Tavish Monitor Configuration Utility] The name of the check entered already exists in the list "
              "...\n");
    Click(Child<QPushButton>(editor, "CancelButton"));
  });
  EXPECT_EQ(List()->count(), 3);
}

TEST_F(EventLogsPageTest, PhrasesAreCheckedEditedAndDeletedInTheEditor) {
  Import(StoredChecks());
  ShowPage();
  // A copy of the record, so that after Cancel the phrases can be compared with what they were.
  const CheckRecord before = *m_Page->RecordOfLine(0);
  // Types text into the keyword dialog, expects OK to be refused with the dialog left open and the
  // focus on the field, then cancels. It returns the texts of the boxes shown.
  auto refused = [](QWidget* editor, const char* opener, const QString& text) {
    std::string seen;
    OnModal ask("vlzt::CConfigKeywordDlg", [&](QWidget* dialog) {
      EXPECT_EQ(dialog->windowTitle().toStdString(), "Velmora - Add/Edit Keyword or Phrase");
      auto* field = Child<QPlainTextEdit>(dialog, "PhraseField");
      Type(field, text);
      MessageBoxAnswerer boxes;
      Click(Child<QPushButton>(dialog, "OKButton"));
      seen = boxes.Texts();
      EXPECT_TRUE(dialog->isVisible());
      EXPECT_EQ(dialog->focusWidget(), field);
      Click(Child<QPushButton>(dialog, "CancelButton"));
    });
    Click(Child<QPushButton>(editor, opener));
    return seen;
  };
  const std::string caption = "[Velmora Tavish Monitor Configuration Utility] ";
  InEditor("EditButton", [&](QWidget* editor) {
    // An asterisk in a phrase is refused.
    EXPECT_EQ(refused(editor, "AddKeywordButton", "disk *"),
              caption + "Phrase entered contains one or more illegal characters (e.g. *). Please remove these "
                        "characters before proceeding ...\n");
    // Spaces alone count as no phrase.
    EXPECT_EQ(refused(editor, "AddKeywordButton", "   "), caption + "You must enter a valid Phrase entered\n");
    // A phrase is compared with both include and exclude lines, whatever the letter case.
    EXPECT_EQ(refused(editor, "AddKeywordButton", "TEST RUN"), caption + "The value entered already exists in the list ...\n")
        << "an exclude phrase in another letter case";
    EXPECT_EQ(refused(editor, "AddExcludeButton", "Bad Block"), caption + "The value entered already exists in the list ...\n");
    // Editing keeps the line's place and kind; its own text is no duplicate.
    auto* list = Child<QListWidget>(editor, "PhraseList");
    // Row 2 is the exclude phrase "test run".
    list->setCurrentRow(2);
    EnterPhrase(editor, "EditButton", "test run");
    // "a dry run" would sort first, yet after the edit it stays in row 2 and keeps its exclude
    // kind.
    EnterPhrase(editor, "EditButton", "a dry run");
    EXPECT_EQ(Phrases(editor), (std::vector<Phrase>{{"bad block", kInclude}, {"Disk [AND] full", kInclude},
                                                    {"a dry run", kExclude}}));
    EXPECT_EQ(list->currentRow(), 2);
    // Delete asks; No keeps the line.
    list->setCurrentRow(0);
    {
      // No declines the delete question.
      MessageBoxAnswerer no({QMessageBox::No});
      Click(Child<QPushButton>(editor, "DeleteButton"));
      EXPECT_EQ(no.Texts(), caption + "Are you sure you want to delete this entry ...?\n");
      EXPECT_EQ(no.Seen()[0].icon, QMessageBox::Question);
    }
    EXPECT_EQ(Phrases(editor).size(), 3u);
    {
      // Yes confirms deleting row 0, "bad block". Row 0 stays current and now holds the next line.
      MessageBoxAnswerer yes({QMessageBox::Yes});
      Click(Child<QPushButton>(editor, "DeleteButton"));
    }
    EXPECT_EQ(Phrases(editor), (std::vector<Phrase>{{"Disk [AND] full", kInclude}, {"a dry run", kExclude}}));
    EXPECT_EQ(list->currentRow(), 0);
    // Cancel: the check keeps its phrases.
    Click(Child<QPushButton>(editor, "CancelButton"));
  });
  // The deletions and the edit were made only in the editor, so the record and Apply are
  // unchanged.
  EXPECT_EQ(m_Page->RecordOfLine(0)->includes, before.includes);
  EXPECT_EQ(m_Page->RecordOfLine(0)->excludes, before.excludes);
  EXPECT_FALSE(SheetButton("ApplyButton")->isEnabled());

  InEditor("EditButton", [&](QWidget* editor) {
    auto* list = Child<QListWidget>(editor, "PhraseList");
    MessageBoxAnswerer yes({QMessageBox::Yes});
    while (list->count() > 0) Click(Child<QPushButton>(editor, "DeleteButton"));
    EXPECT_FALSE(Child<QPushButton>(editor, "DeleteButton")->isEnabled());
    EXPECT_FALSE(Child<QPushButton>(editor, "EditButton")->isEnabled());
    // Stored as typed, "[and]" in lower case included.
    EnterPhrase(editor, "AddKeywordButton", "Disk [and] FULL");
    // "any phrase" is saved in the record as allPhrases = false.
    Click(Child<QRadioButton>(editor, "AnyPhraseButton"));
    Click(Child<QPushButton>(editor, "OKButton"));
  });
  EXPECT_EQ(m_Page->RecordOfLine(0)->includes, std::vector<std::string>{"Disk [and] FULL"});
  EXPECT_TRUE(m_Page->RecordOfLine(0)->excludes.empty());
  EXPECT_FALSE(m_Page->RecordOfLine(0)->allPhrases);
  EXPECT_TRUE(SheetButton("ApplyButton")->isEnabled());
}

TEST_F(EventLogsPageTest, RemovingSelectsTheNeighbourAndSavingRenumbers) {
  Import(StoredChecks());
  ShowPage();
  // Answers No to the restart question that each Apply or OK asks.
  MessageBoxAnswerer boxes({QMessageBox::No});
  ClickLine(1);
  Click(PageButton("RemoveButton"));
  EXPECT_EQ(Names(), (std::vector<std::string>{"Disk failures", "Logon failures"}));
  // The row that took the removed line's place is selected, and its values are shown.
  EXPECT_EQ(SelectedRow(), 1) << "the line now at the same place";
  EXPECT_EQ(Alerting(), "Start a Service | sshd (on) | Alert Level 3");
  Click(PageButton("RemoveButton"));
  EXPECT_EQ(SelectedRow(), 0) << "the last line went: the one before it";
  EXPECT_EQ(Alerting(), "Run a Command | /usr/local/bin/page-oncall --disk (on) | Alert Level 10");
  // Apply saves the one remaining check as Log1.
  Click(SheetButton("ApplyButton"));
  EXPECT_EQ(ReadText(kLogs + "\\Log1", "Name"), "Disk failures");
  // The phrases keep their order and kinds, and are saved under the KeyWord spelling.
  EXPECT_EQ(ReadText(kLogs + "\\Log1", "KeyWordInclude2"), "Disk [AND] full");
  EXPECT_EQ(ReadText(kLogs + "\\Log1", "KeyWordExclude1"), "test run");
  EXPECT_EQ(ReadNumber(kLogs + "\\Log1", "And"), 1);
  EXPECT_EQ(ReadNumber(kLogs + "\\Log1", "EventType"), 1);
  // Log2 is gone, and so is Log5 from the import.
  for (const char* gone : {"\\Log2", "\\Log5"}) EXPECT_EQ(ReadText(kLogs + gone, "Name"), "<missing>") << gone;

  Click(PageButton("RemoveButton"));
  EXPECT_EQ(List()->count(), 0);
  // As on a page shown with no checks, every line control is off once the list is empty.
  for (QWidget* w : std::initializer_list<QWidget*>{Response(), Command(), Level(), PageButton("EditButton"),
                                                    PageButton("RemoveButton")})
    EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  // Saving an empty list removes the LOGS\Log1 key, so it cannot be opened.
  Click(SheetButton("OKButton"));
  EXPECT_FALSE(m_Sheet->isVisible());
  HKEY key = nullptr;
  EXPECT_NE(vlZTREG_OpenKey(kLogs + "\\Log1", kRegReadValues, &key), 0);
  ASSERT_EQ(boxes.Seen().size(), 2u) << "only the restart questions of the two applies: " << boxes.Texts();
  // The second box is the question asked by OK, whose caption differs from the refusal boxes.
  EXPECT_EQ(boxes.Seen()[1].caption, "Apply Changes Now");
}

// The checks saved by the page are the ones the real service runs: its names, phrases with
// [AND] in any letter case, exclude phrases, levels and responses.
TEST_F(EventLogsPageTest, TheServiceRunsTheSavedChecks) {
  // Both poll intervals are set to 1, so the service looks at the logs with short waits.
  RegisterService();
  ASSERT_EQ(vlZTREG_WriteNumber(kProductKey, "EventLogPollInterval", 1), 0);
  ASSERT_EQ(vlZTREG_WriteNumber(kProductKey, "LogFilePollInterval", 1), 0);
  Import(StoredChecks());
  // The marker path is the file that the command response touches.
  std::string appLog = path("app.log"), marker = path("response-ran");
  testing::WriteFile(appLog, "");
  ShowPage();
  // Disk failures: any phrase now, level 4, no response.
  Choose(Response(), 0);
  Choose(Level(), 3);
  InEditor("EditButton", [&](QWidget* editor) {
    // Unticking Event ID lets the written events, whose ID is 9, match although the check stored
    // 7.
    Click(Child<QCheckBox>(editor, "EventIdBox"));
    Click(Child<QRadioButton>(editor, "AnyPhraseButton"));
    Click(Child<QPushButton>(editor, "OKButton"));
  });
  // App errors: on, watching our file, running a command.
  ClickLine(1);
  // The line is clicked before its box, so Edit and the response act on App errors.
  ClickBox(1);
  InEditor("EditButton", [&](QWidget* editor) {
    Type(Child<QComboBox>(editor, "FileField"), QString::fromStdString(appLog));
    Click(Child<QPushButton>(editor, "OKButton"));
  });
  // Index 3 is "Run a Command". Level index 1 is saved as 2.
  Choose(Response(), 3);
  Type(Command(), QString::fromStdString("touch " + marker));
  Choose(Level(), 1);
  // Logon failures: off.
  ClickBox(2);
  PressOK();

  std::string traceOut = path("trace.txt");
  pid_t service = fork();
  if (service == 0) {
    // In the child, the trace file takes both stdout and stderr before the service replaces the
    // process.
    int fd = open(traceOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    execl(testing::BinPath("vlZTEventLog").c_str(), "vlZTEventLog", "/TRACE", nullptr);
    // _exit ends a child whose exec failed without running the test process's exit handlers. 127
    // marks that failure.
    _exit(127);
  }
  ASSERT_GT(service, 0);
  // Checks done every 50 ms until it holds or the time runs out, and gives its final value.
  auto until = [](const std::function<bool()>& done, int seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return done();
  };
  // Waits up to 60 seconds for the service to write its startup line to the log.
  bool started = until([&] { return Log().find("Tavish Monitor Startup Complete") != std::string::npos; }, 60);
  std::string dataDir = path("home/data");
  // Joins every .err file in the data directory. The error_code form gives an empty result instead
  // of throwing while the directory does not exist.
  auto alerts = [&] {
    std::string all;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dataDir, ec))
      if (entry.path().extension() == ".err") all += testing::ReadFile(entry.path().string()) + "\n----\n";
    return all;
  };
  if (started) {
    // A monitor takes its first look a moment after the start and sees only what comes
    // later, so rounds of new texts (a text seen seconds ago counts as a duplicate) are
    // written until both checks have answered. The excluded record comes first in each
    // round: once a later one alerted, it was read too.
    std::string out;
    // Writes a System event with source disk, ID 9 and type ERROR. The text is put in single
    // quotes for the shell.
    auto event = [&](const std::string& text) {
      EXPECT_EQ(testing::RunCommand(testing::BinPath("vlevent") + " write /L System /SO disk /ID 9 /T ERROR /D '" +
                                        text + "'",
                                    &out),
                0)
          << out;
    };
    // Both checks have answered once the disk alert is stored and the command has made the marker.
    auto answered = [&] {
      return alerts().find("the DISK is nearly FULL") != std::string::npos && std::filesystem::exists(marker);
    };
    // At most 20 rounds, each waiting up to 3 seconds for the answers.
    for (int round = 1; round <= 20 && !answered(); ++round) {
      std::string n = std::to_string(round);
      event("bad block found during the test run " + n);  // excluded
      event("the DISK is nearly FULL, round " + n);       // [AND] in any letter case, event ID no longer asked
      {
        std::ofstream append(appLog, std::ios::app);
        // The line contains "Error", which the App errors phrase "error" is to match.
        append << "worker 3: Error: lost the database, round " << n << "\n";
      }
      until(answered, 3);
    }
    EXPECT_TRUE(answered()) << alerts() << Log();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // alerts still being written
  }
  // SIGINT asks the service to stop, and waitpid collects its status for the last check.
  kill(service, SIGINT);
  int status = 0;
  waitpid(service, &status, 0);
  // Checked only after the child has been stopped, so a failed start does not leave the service
  // running.
  ASSERT_TRUE(started) << Log() << testing::ReadFile(traceOut);
  std::string stored = alerts();
  // The disk alert carries the check's name and the saved level 8.
  EXPECT_NE(stored.find("ErrorTitle=Disk failures"), std::string::npos) << stored;
  EXPECT_NE(stored.find("AlertLevel=8"), std::string::npos) << stored;
  EXPECT_EQ(stored.find("bad block found"), std::string::npos) << "the exclude phrase holds: " << stored;
  EXPECT_EQ(stored.find("Logon failures"), std::string::npos) << stored;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << testing::ReadFile(traceOut);
}

}  // namespace
}  // namespace vlzt
