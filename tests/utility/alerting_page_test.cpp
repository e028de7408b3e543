// The alerting page as an administrator uses it: contacts and Alert Engine entries loaded
// from a registry file, edited through their dialogs, checked, saved and read back under
// the names the service reads; the message settings dialog; the script editor with its
// templates; and the service delivering an alert to a contact saved here.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTimeEdit>
#include <QTreeWidget>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>

#include "platform/machine_root.h"
#include "support/names.h"
#include "support/vlZTREG.h"
#include "tests/testing/smtp_server.h"
#include "tests/utility/ui_testing.h"
#include "utility/add_services_dlg.h"
#include "utility/alert_engine_entry_dlg.h"
#include "utility/alert_message_settings_dlg.h"
#include "utility/edit_script_dlg.h"
#include "utility/html_logging_page.h"
#include "utility/monitor_alerting_page.h"
#include "utility/monitor_event_logs_page.h"
#include "utility/monitor_logging_page.h"
#include "utility/script_templates.h"
#include "utility/server_connection.h"
#include "utility/tavish_monitor_sheet.h"

namespace vlzt {
namespace {

using testing::Child;
using testing::Click;
using testing::MessageBoxAnswerer;
using testing::OnModal;
using Lines = std::vector<std::vector<std::string>>;

// Drives the alerting page and its contact, Alert Engine entry, message settings and script editor
// dialogs with Qt test events, then checks what lands in the registry and on disk. A test seeds
// the registry by writing a .reg file and running the vlreg import tool. It then builds a fresh
// RecordingAlertingPage, whose OnInitDialog loads from that registry, and reads saved values back
// through Text and Number. Modal dialogs are driven by an OnModal handler registered before the
// click that opens them. Message boxes are answered and recorded by a MessageBoxAnswerer
// constructed before the action that raises them.
const std::string kRegHeader = "Windows Registry Editor Version 5.00\n\n";
// Section header for the contacts key; tests concatenate value lines after it, and a blank line
// before kEngineSection starts a second section in the same import.
const std::string kContactsSection = "[HKEY_LOCAL_MACHINE\\" + std::string(kContactsKey) + "]\n";
const std::string kEngineSection = "[HKEY_LOCAL_MACHINE\\" + std::string(kAlertEngineKey) + "]\n";

// The page with its test hand-over recorded instead of run.
class RecordingAlertingPage : public CMonitorAlertingPage {
 public:
  using CMonitorAlertingPage::OnInitDialog;
  // One record per press of a contact test button, in click order, so tests can check which
  // server, port and sender would have been used without sending anything.
  std::vector<NotificationTest> notifications;
  // File and entry kind of each Alert Engine test request, in click order; the kind is one of the
  // kEntry constants, for example kEntrySysLog.
  std::vector<std::pair<std::string, int>> engineTests;

 protected:
  // Overriding this keeps the test buttons from reaching a mail or message server; the page builds
  // the NotificationTest itself, so only the hand-over is replaced.
  void RunNotificationTest(const NotificationTest& test) override { notifications.push_back(test); }
  void RunAlertEngineTest(const std::string& file, int kind) override { engineTests.emplace_back(file, kind); }
};

// Reads a registry string with a 1024-character limit; any nonzero status becomes nullopt, so an
// absent name and an empty stored string are told apart (nullopt versus "").
std::optional<std::string> Text(const char* key, const std::string& name) {
  std::string value;
  if (vlZTREG_ReadString(key, name, value, 1024) != 0) return std::nullopt;
  return value;
}
// Same as Text for DWORD values; the initial 0 is never returned on failure, because a failed read
// yields nullopt.
std::optional<int32_t> Number(const char* key, const std::string& name) {
  int32_t value = 0;
  if (vlZTREG_ReadNumber(key, name, &value) != 0) return std::nullopt;
  return value;
}

// Flattens the tree into rows of column texts, top-level items only, so a whole list can be
// compared with one EXPECT_EQ including its order.
Lines ListLines(QTreeWidget* list) {
  Lines lines;
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    std::vector<std::string> line;
    for (int c = 0; c < list->columnCount(); ++c) line.push_back(list->topLevelItem(i)->text(c).toStdString());
    lines.push_back(line);
  }
  return lines;
}

// Clears the field and then types key by key, so the dialog sees real key events as it would from
// a user; the ASSERT only leaves this helper, not the calling test.
void Type(QWidget* dialog, const char* name, const QString& text) {
  auto* field = Child<QLineEdit>(dialog, name);
  ASSERT_NE(field, nullptr);
  field->clear();
  QTest::keyClicks(field, text);
}

// Levels are 1-based as shown to the user, while list rows are 0-based, so level 10 selects row 9;
// selection adds to whatever is already selected.
void SelectLevels(QWidget* dialog, std::initializer_list<int> levels) {
  auto* list = Child<QListWidget>(dialog, "LevelList");
  for (int level : levels) list->item(level - 1)->setSelected(true);
}

// Ticks the schedule box, sets the times and ticks the days (0 Sunday).
void Schedule(QWidget* dialog, QTime start, QTime end, std::initializer_list<int> days) {
  // The box is ticked before the times and days are set, matching the order a user would follow.
  Child<QCheckBox>(dialog, "ScheduleBox")->setChecked(true);
  Child<QTimeEdit>(dialog, "StartTime")->setTime(start);
  Child<QTimeEdit>(dialog, "EndTime")->setTime(end);
  // Day boxes are named Day0 to Day6, so {1, 5} ticks Day1 and Day5, which the saved mask shows as
  // "0100010".
  for (int day : days) Child<QCheckBox>(dialog, ("Day" + std::to_string(day)).c_str())->setChecked(true);
}

class AlertingPageTest : public testing::UtilityTest {
 protected:
  // The page and sheet are destroyed before the base teardown runs, so neither outlives the
  // environment that UtilityTest cleans up.
  void TearDown() override {
    m_Page.reset();
    m_Sheet.reset();
    UtilityTest::TearDown();
  }
  void Import(const std::string& text) {
    // The file is rewritten on each call; the header is prefixed here, so callers pass only
    // sections and values.
    std::string file = path("import.reg");
    testing::WriteFile(file, kRegHeader + text);
    std::string out;
    // The path is wrapped in single quotes for the shell; a nonzero exit fails the test with the
    // tool's output attached.
    ASSERT_EQ(testing::RunCommand(testing::BinPath("vlreg") + " import '" + file + "'", &out), 0) << out;
  }
  RecordingAlertingPage& ShowPage() {
    // Assigning a new page destroys the previous one, so a reference returned by an earlier call
    // dangles afterwards; later code goes through m_Page instead.
    m_Page = std::make_unique<RecordingAlertingPage>();
    // Loading happens here, from whatever the registry holds at this moment, which is how a second
    // call reads back what OnOK saved.
    m_Page->OnInitDialog();
    m_Page->resize(640, 640);
    m_Page->show();
    // Exposure is awaited so that clicks and focus checks act on a visible window; a failure is
    // recorded but the page is still returned.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(m_Page.get()));
    return *m_Page;
  }
  QTreeWidget* Contacts() { return Child<QTreeWidget>(m_Page.get(), "ContactList"); }
  QTreeWidget* Scripts() { return Child<QTreeWidget>(m_Page.get(), "ScriptList"); }
  QPushButton* Button(const char* name) { return Child<QPushButton>(m_Page.get(), name); }
  void SelectLine(QTreeWidget* list, int line) { list->setCurrentItem(list->topLevelItem(line)); }
  // Clicks `button` of the page and runs `fill` on the dialog of class `dialogClass` it opens,
  // then that dialog's OK.
  void ThroughDialog(const char* button, const char* dialogClass, const std::function<void(QWidget*)>& fill) {
    // The handler must be registered before the click, because the dialog runs modally and the
    // click does not return until the handler's OK closes it.
    OnModal modal(dialogClass, [&](QWidget* dialog) {
      fill(dialog);
      Click(Child<QPushButton>(dialog, "OKButton"));
    });
    Click(Button(button));
    // Did() is false when no dialog of that class appeared, for example when the button refused to
    // open one.
    EXPECT_TRUE(modal.Did()) << dialogClass;
  }

  // Owned here rather than on the stack so TearDown can destroy it, and so ShowPage can replace it
  // mid-test.
  std::unique_ptr<RecordingAlertingPage> m_Page;
  std::unique_ptr<CTavishMonitorSheet> m_Sheet;
};

TEST_F(AlertingPageTest, ContactsAreShownEditedAndSavedUnderTheNamesTheServiceReads) {
  // Names in the import use mixed spellings (NETSEND1, EMail1, EMAIL2) while the checks below read
  // EMail and NetSend forms, so these tests expect name lookup to ignore case. Level dwords are
  // bit masks with level n at bit n-1: 0x200 is level 10 and 0x3ff is levels 1 to 10.
  Import(kContactsSection +
         "\"NETSEND1\"=\"ops-desk\"\n\"NETSENDLEVEL1\"=dword:00000001\n\"NETSENDMASK1\"=\"0111110\"\n"
         "\"NETSENDSTARTTIME1\"=\"09:00\"\n\"NETSENDENDTIME1\"=\"17:30\"\n"
         "\"NETSEND2\"=\"night-desk\"\n\"NETSENDLEVEL2\"=dword:00000200\n"
         "\"EMail1\"=\"alice@example.test\"\n\"EMailLevel1\"=dword:00000003\n\"DailyReport1\"=dword:00000001\n"
         "\"EMailServer1\"=\"127.0.0.1\"\n\"EMailPortNo1\"=dword:000009c4\n\"EMailSender1\"=\"mon@example.test\"\n"
         "\"EMAIL2\"=\"bob@example.test\"\n\"EMAILLEVEL2\"=dword:000003ff\n"
         "\"E-Mail Server\"=\"mail.example.test\"\n\"E-Mail Server Port\"=dword:00000019\n"
         "\"Sender\"=\"monitor@example.test\"\n\"NetSend Server\"=\"MSGHOST\"\n"
         "\"TitleText\"=\"Alert on <$$SERVER>\"\n\"MessageText\"=\"<$$ERROR>\"\n");
  RecordingAlertingPage& page = ShowPage();
  // Loading places e-mail contacts before network message contacts, and within each kind the
  // higher number first: EMAIL2 bob, then EMail1 alice. Column two is the daily report flag, and
  // column three decodes the level mask.
  EXPECT_EQ(ListLines(Contacts()), (Lines{{"bob@example.test", "N", "1,2,3,4,5,6,7,8,9,10", "EMAIL"},
                                          {"alice@example.test", "Y", "1,2", "EMAIL"},
                                          {"night-desk", "", "10", "NETSEND"},
                                          {"ops-desk", "", "1", "NETSEND"}}));
  EXPECT_EQ(Child<QLineEdit>(&page, "DefaultServerField")->text(), "mail.example.test");
  // 0x19 from the import shows as decimal 25.
  EXPECT_EQ(Child<QLineEdit>(&page, "DefaultPortField")->text(), "25");
  EXPECT_EQ(Child<QLineEdit>(&page, "DefaultSenderField")->text(), "monitor@example.test");
  EXPECT_EQ(page.MessageSettings().netSendServer, "MSGHOST");
  EXPECT_EQ(page.MessageSettings().title, "Alert on <$$SERVER>");
  // Filling the page from the registry must leave it unmodified, or an unchanged sheet would offer
  // Apply.
  EXPECT_FALSE(page.IsModified()) << "loading changes nothing";

  // A new e-mail contact with a schedule and a server of its own (leading spaces dropped).
  ThroughDialog("AddContactButton", "vlzt::CAddServices", [](QWidget* dialog) {
    Type(dialog, "AddressField", "carol@example.test");
    SelectLevels(dialog, {1, 2, 10});
    Child<QCheckBox>(dialog, "SummaryBox")->setChecked(true);
    Schedule(dialog, QTime(8, 0), QTime(18, 0), {1, 5});
    // Leading spaces are typed on purpose; the saved EMailServer3 is expected without them.
    Type(dialog, "ServerField", "  smtp.example.test");
    Type(dialog, "PortField", "587");
    Type(dialog, "SenderField", "c@example.test");
  });
  EXPECT_TRUE(page.IsModified());
  // A network message contact whose schedule was set up and then switched off again.
  ThroughDialog("AddContactButton", "vlzt::CAddServices", [](QWidget* dialog) {
    Click(Child<QRadioButton>(dialog, "NetSendRadio"));
    Type(dialog, "AddressField", "dave");
    SelectLevels(dialog, {4});
    Schedule(dialog, QTime(9, 0), QTime(10, 0), {2});
    // The boxes keep their values after unticking; the saved mask and times below must still come
    // out empty.
    Child<QCheckBox>(dialog, "ScheduleBox")->setChecked(false);
  });
  // The first line edited: bob now gets only level 5.
  SelectLine(Contacts(), 0);
  ThroughDialog("EditContactButton", "vlzt::CAddServices", [](QWidget* dialog) {
    EXPECT_EQ(Child<QLineEdit>(dialog, "AddressField")->text(), "bob@example.test");
    // The clear button drops bob's existing levels 1 to 10, so only the newly selected level 5
    // remains.
    Click(Child<QPushButton>(dialog, "ClearButton"));
    SelectLevels(dialog, {5});
  });
  EXPECT_EQ(ListLines(Contacts())[0], (std::vector<std::string>{"bob@example.test", "N", "5", "EMAIL"}));
  // Added contacts go to the bottom of the list, after the loaded ones, in the order they were
  // added.
  EXPECT_EQ(ListLines(Contacts())[4], (std::vector<std::string>{"carol@example.test", "Y", "1,2,10", "EMAIL"}));
  EXPECT_EQ(ListLines(Contacts())[5], (std::vector<std::string>{"dave", "", "4", "NETSEND"}));

  // Saving numbers each kind from 1 in list order, so bob, shown first, becomes EMail1.
  page.OnOK();
  // E-mail contacts from the top of the list: bob, alice, carol.
  EXPECT_EQ(Text(kContactsKey, "EMail1"), "bob@example.test");
  // Level 5 alone is bit 4, so 16.
  EXPECT_EQ(Number(kContactsKey, "EMailLevel1"), 16);
  EXPECT_EQ(Number(kContactsKey, "DailyReport1"), 0);
  EXPECT_EQ(Text(kContactsKey, "EMail2"), "alice@example.test");
  EXPECT_EQ(Number(kContactsKey, "DailyReport2"), 1);
  EXPECT_EQ(Text(kContactsKey, "EMailServer2"), "127.0.0.1");
  EXPECT_EQ(Number(kContactsKey, "EMailPortNo2"), 2500);
  EXPECT_EQ(Text(kContactsKey, "EMailSender2"), "mon@example.test");
  EXPECT_EQ(Text(kContactsKey, "EMail3"), "carol@example.test");
  // Levels 1, 2 and 10 give 1 + 2 + 512 = 515.
  EXPECT_EQ(Number(kContactsKey, "EMailLevel3"), 515);
  EXPECT_EQ(Number(kContactsKey, "DailyReport3"), 1);
  EXPECT_EQ(Text(kContactsKey, "EmailMask3"), "0100010");
  EXPECT_EQ(Text(kContactsKey, "EmailStartTime3"), "08:00");
  EXPECT_EQ(Text(kContactsKey, "EmailEndTime3"), "18:00");
  EXPECT_EQ(Text(kContactsKey, "EMailServer3"), "smtp.example.test");
  EXPECT_EQ(Number(kContactsKey, "EMailPortNo3"), 587);
  EXPECT_EQ(Text(kContactsKey, "EMailSender3"), "c@example.test");
  // A contact without its own server still gets a port value, stored as 0.
  EXPECT_EQ(Number(kContactsKey, "EMailPortNo1"), 0) << "no port of its own";
  EXPECT_FALSE(Text(kContactsKey, "EMail4"));
  // Network message contacts: night-desk, ops-desk (with its schedule), dave (without).
  EXPECT_EQ(Text(kContactsKey, "NetSend1"), "night-desk");
  // Level 10 is bit 9, so 512.
  EXPECT_EQ(Number(kContactsKey, "NetSendLevel1"), 512);
  EXPECT_EQ(Text(kContactsKey, "NetSend2"), "ops-desk");
  EXPECT_EQ(Text(kContactsKey, "NetSendMask2"), "0111110");
  EXPECT_EQ(Text(kContactsKey, "NetSendStartTime2"), "09:00");
  EXPECT_EQ(Text(kContactsKey, "NetSendEndTime2"), "17:30");
  EXPECT_EQ(Text(kContactsKey, "NetSend3"), "dave");
  // Level 4 is bit 3, so 8.
  EXPECT_EQ(Number(kContactsKey, "NetSendLevel3"), 8);
  // Text returns "" here rather than nullopt, so the value is written empty rather than left out.
  EXPECT_EQ(Text(kContactsKey, "NetSendMask3"), "") << "schedule off: no days, whatever the boxes showed";
  EXPECT_EQ(Text(kContactsKey, "NetSendStartTime3"), "");
  EXPECT_FALSE(Text(kContactsKey, "NetSend4"));
  // The page settings.
  EXPECT_EQ(Text(kContactsKey, "E-Mail Server"), "mail.example.test");
  EXPECT_EQ(Number(kContactsKey, "E-Mail Server Port"), 25);
  EXPECT_EQ(Text(kContactsKey, "Sender"), "monitor@example.test");
  EXPECT_EQ(Text(kContactsKey, "NetSend Server"), "MSGHOST");
  EXPECT_EQ(Text(kContactsKey, "MessageText"), "<$$ERROR>");

  // Read back, the saved schedule comes into the dialog again.
  ShowPage();
  // Reloading reverses each kind again, so carol, saved as EMail3, is now the first line.
  SelectLine(Contacts(), 0);  // carol, the highest e-mail number
  OnModal check("vlzt::CAddServices", [](QWidget* dialog) {
    EXPECT_EQ(Child<QLineEdit>(dialog, "AddressField")->text(), "carol@example.test");
    EXPECT_TRUE(Child<QCheckBox>(dialog, "ScheduleBox")->isChecked());
    EXPECT_EQ(Child<QTimeEdit>(dialog, "StartTime")->time(), QTime(8, 0));
    EXPECT_TRUE(Child<QCheckBox>(dialog, "Day1")->isChecked());
    EXPECT_FALSE(Child<QCheckBox>(dialog, "Day2")->isChecked());
    EXPECT_EQ(Child<QLineEdit>(dialog, "PortField")->text(), "587");
    EXPECT_EQ(Child<QListWidget>(dialog, "LevelList")->selectedItems().size(), 3);
    Click(Child<QPushButton>(dialog, "CancelButton"));
  });
  Click(Button("EditContactButton"));
  EXPECT_TRUE(check.Did());
  // Cancelling the dialog leaves the page unmodified.
  EXPECT_FALSE(m_Page->IsModified());
}

TEST_F(AlertingPageTest, EachSaveNumbersEveryKindFromTheTopSoAReloadReversesTheOrder) {
  // The ScriptVB value holds a quoted path containing a space followed by an argument; the escaped
  // quotes must survive load and save unchanged.
  Import(kContactsSection +
         "\"EMAIL1\"=\"a@example.test\"\n\"EMAILLEVEL1\"=dword:1\n\"EMAIL2\"=\"b@example.test\"\n\"EMAILLEVEL2\"=dword:1\n"
         "\"NETSEND1\"=\"x\"\n\"NETSENDLEVEL1\"=dword:1\n\"NETSEND2\"=\"y\"\n\"NETSENDLEVEL2\"=dword:1\n"
         "\"E-Mail Server\"=\"127.0.0.1\"\n\"Sender\"=\"m@example.test\"\n\n" +
         kEngineSection +
         "\"ScriptCMD1\"=\"/opt/c1.sh\"\n\"ScriptCMDLevel1\"=dword:1\n\"ScriptCMD2\"=\"/opt/c2.sh\"\n"
         "\"ScriptCMDLevel2\"=dword:2\n\"ScriptCMD3\"=\"/opt/c3.sh\"\n\"ScriptCMDLevel3\"=dword:4\n"
         "\"ScriptSysLog1\"=\"/opt/s1.txt\"\n\"ScriptSysLogLevel1\"=dword:1\n"
         "\"ScriptSysLogMask1\"=\"1000001\"\n\"ScriptSysLogStartTime1\"=\"22:00\"\n\"ScriptSysLogEndTime1\"=\"06:00\"\n"
         "\"ScriptHTTP1\"=\"/opt/h1.txt\"\n\"ScriptHTTPLevel1\"=dword:1\n"
         "\"ScriptSMTP1\"=\"/opt/m1.txt\"\n\"ScriptSMTPLevel1\"=dword:1\n"
         "\"ScriptVB1\"=\"\\\"/opt/my scripts/v1.py\\\" -q\"\n\"ScriptVBLevel1\"=dword:1\n");
  // Collects Name1, Name2 and so on until the first missing number, so a stale value past a gap
  // would not be counted but a leftover at the end would.
  auto stored = [](const char* key, const std::string& name) {
    std::vector<std::string> values;
    for (int n = 1;; ++n) {
      auto value = Text(key, name + std::to_string(n));
      if (!value) return values;
      values.push_back(*value);
    }
  };
  ShowPage();
  // Kinds appear in a fixed order, SMTP, HTTP, SYSLOG, VBSCRIPT, BATCH, each with its highest
  // number first. The level column decodes the mask: dword 4 shows as level 3.
  EXPECT_EQ(ListLines(Scripts()), (Lines{{"/opt/m1.txt", "1", "SMTP"},
                                         {"/opt/h1.txt", "1", "HTTP"},
                                         {"/opt/s1.txt", "1", "SYSLOG"},
                                         {"\"/opt/my scripts/v1.py\" -q", "1", "VBSCRIPT"},
                                         {"/opt/c3.sh", "3", "BATCH"},
                                         {"/opt/c2.sh", "2", "BATCH"},
                                         {"/opt/c1.sh", "1", "BATCH"}}));
  m_Page->OnOK();
  const std::vector<std::string> reversed{"/opt/c3.sh", "/opt/c2.sh", "/opt/c1.sh"};
  // Saved from the top, c3 becomes ScriptCMD1; the page is not reloaded, so a second save numbers
  // the same screen order again.
  EXPECT_EQ(stored(kAlertEngineKey, "ScriptCMD"), reversed);
  // ScriptCMDLevel1 now belongs to c3, whose mask was 4.
  EXPECT_EQ(Number(kAlertEngineKey, "ScriptCMDLevel1"), 4);
  EXPECT_EQ(stored(kContactsKey, "EMail"), (std::vector<std::string>{"b@example.test", "a@example.test"}));
  EXPECT_EQ(stored(kContactsKey, "NetSend"), (std::vector<std::string>{"y", "x"}));
  EXPECT_EQ(Text(kAlertEngineKey, "ScriptSysLogMask1"), "1000001");
  EXPECT_EQ(Text(kAlertEngineKey, "ScriptSysLogStartTime1"), "22:00");
  EXPECT_EQ(Text(kAlertEngineKey, "ScriptVB1"), "\"/opt/my scripts/v1.py\" -q");
  m_Page->OnOK();
  EXPECT_EQ(stored(kAlertEngineKey, "ScriptCMD"), reversed) << "a second save of the same list keeps the order";
  EXPECT_EQ(stored(kContactsKey, "EMail"), (std::vector<std::string>{"b@example.test", "a@example.test"}));

  // Removing a line renumbers its kind from 1, without a gap or a stale last value.
  SelectLine(Scripts(), 5);
  Click(Button("RemoveScriptButton"));
  // Removing a middle line makes the line that moved into its place the current one.
  EXPECT_EQ(Scripts()->currentItem()->text(0), "/opt/c1.sh") << "the line now at the same place";
  m_Page->OnOK();
  EXPECT_EQ(stored(kAlertEngineKey, "ScriptCMD"), (std::vector<std::string>{"/opt/c3.sh", "/opt/c1.sh"}));
  // With two batch entries left, the third number's level must be gone too, not left over from the
  // earlier save.
  EXPECT_FALSE(Number(kAlertEngineKey, "ScriptCMDLevel3"));

  // Reloaded and saved, each kind is back in the order of the registry file.
  ShowPage();
  m_Page->OnOK();
  EXPECT_EQ(stored(kAlertEngineKey, "ScriptCMD"), (std::vector<std::string>{"/opt/c1.sh", "/opt/c3.sh"}));
  EXPECT_EQ(stored(kContactsKey, "EMail"), (std::vector<std::string>{"a@example.test", "b@example.test"}));
  EXPECT_EQ(stored(kContactsKey, "NetSend"), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(stored(kAlertEngineKey, "ScriptSMTP"), (std::vector<std::string>{"/opt/m1.txt"}));
}

TEST_F(AlertingPageTest, AContactStoredWithoutALevelKeepsItsKindWhenSaved) {
  // Neither contact has a level value, so the kind column cannot come from the level.
  Import(kContactsSection + "\"EMAIL1\"=\"nolevel@example.test\"\n\"EMAILSERVER1\"=\"smtp.example.test\"\n"
                            "\"NETSEND1\"=\"desk\"\n");
  ShowPage();
  // Kind and level columns stay empty, yet the e-mail flag column still shows N, so the contact
  // still counts as e-mail.
  EXPECT_EQ(ListLines(Contacts()), (Lines{{"nolevel@example.test", "N", "", ""}, {"desk", "", "", ""}}));
  m_Page->OnOK();
  EXPECT_EQ(Text(kContactsKey, "EMail1"), "nolevel@example.test");
  EXPECT_EQ(Text(kContactsKey, "EMailServer1"), "smtp.example.test");
  EXPECT_EQ(Text(kContactsKey, "NetSend1"), "desk");
  // Saving must not move the address into the network message list.
  EXPECT_FALSE(Text(kContactsKey, "NetSend2")) << "the e-mail address did not become a network message recipient";
}

// One refusal of the contact dialog: what is typed, the message, the field that gets the focus.
struct DialogCase {
  const char* name;
  std::function<void(QWidget*)> fill;
  // Buttons to press, in order, on each message box the OK click raises; empty when no box should
  // need an answer.
  std::vector<QMessageBox::StandardButton> answers;
  std::string message;  // "" when the dialog closes with OK
  // Name of the widget expected to hold focus after a refusal; nullptr when the dialog is expected
  // to accept.
  const char* focused;
};

TEST_F(AlertingPageTest, TheContactDialogRefusesWhatCannotBeSentAndSaysWhy) {
  auto good = [](QWidget* dialog) {
    Type(dialog, "AddressField", "admin@example.test");
    SelectLevels(dialog, {1});
  };
  auto ownServer = [good](const QString& port, const QString& sender) {
    return [=](QWidget* dialog) {
      good(dialog);
      Type(dialog, "ServerField", "smtp.example.test");
      Type(dialog, "PortField", port);
      Type(dialog, "SenderField", sender);
    };
  };
  const std::string badPort = "Please enter a valid Port no ";
  const std::string format =
      "The sender's e-mail address does not appear to be in the correct format - <Name>@<Domain> ...\n\nAre you "
      "sure this is the correct address ?";
  const std::vector<DialogCase> cases = {
      {"address of spaces", [](QWidget* d) { Type(d, "AddressField", "   "); SelectLevels(d, {1}); }, {},
       "You must enter a valid New Contact", "AddressField"},
      {"port 0", ownServer("0", "m@example.test"), {}, badPort, "PortField"},
      {"port 32768", ownServer("32768", "m@example.test"), {}, badPort, "PortField"},
      {"port of letters", ownServer("abc", "m@example.test"), {}, badPort, "PortField"},
      {"port 32767", ownServer("32767", "m@example.test"), {}, "", nullptr},
      {"no sender", ownServer("25", " "), {}, "You must enter a valid Sender's Address", "SenderField"},
      {"sender without @, No", ownServer("25", "monitor"), {QMessageBox::No}, format, "SenderField"},
      {"sender without @, Yes", ownServer("25", "monitor"), {QMessageBox::Yes}, format, nullptr},
      {"no level", [](QWidget* d) { Type(d, "AddressField", "a@example.test"); }, {},
       "Please select at least one Alert Level... ", "LevelList"},
      {"equal times", [good](QWidget* d) { good(d); Schedule(d, QTime(9, 0), QTime(9, 0), {1}); }, {},
       "The Start and End Times cannot be the same... ", "StartTime"},
      {"no day", [good](QWidget* d) { good(d); Schedule(d, QTime(9, 0), QTime(17, 0), {}); }, {},
       "Please select a day... ", "Day0"},
      {"overnight schedule", [good](QWidget* d) { good(d); Schedule(d, QTime(22, 0), QTime(6, 0), {0, 6}); }, {}, "",
       nullptr},
  };
  for (const DialogCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh dialog per case, started from an empty Contact, so no case sees what an earlier one
    // typed.
    CAddServices dialog(Contact{});
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    c.fill(&dialog);
    MessageBoxAnswerer boxes(c.answers);
    Click(Child<QPushButton>(&dialog, "OKButton"));
    // The Yes case raises a box and still accepts, so acceptance is expected when either the
    // message is empty or no focus target is named.
    if (c.message.empty() || c.focused == nullptr) {
      EXPECT_EQ(dialog.result(), QDialog::Accepted) << boxes.Texts();
      EXPECT_FALSE(dialog.isVisible());
    } else {
      EXPECT_TRUE(dialog.isVisible());
      EXPECT_EQ(dialog.focusWidget(), dialog.findChild<QWidget*>(c.focused));
    }
    if (c.message.empty()) {
      EXPECT_TRUE(boxes.Seen().empty()) << boxes.Texts();
    } else {
      ASSERT_EQ(boxes.Seen().size(), 1u) << boxes.Texts();
      EXPECT_EQ(boxes.Seen()[0].text, c.message);
      EXPECT_EQ(boxes.Seen()[0].caption, "Velmora Tavish Monitor Configuration Utility");
    }
  }
}

TEST_F(AlertingPageTest, ANetworkMessageContactHasNoSummaryAndNoMailServer) {
  Contact contact;
  contact.address = "alice@example.test";
  contact.summary = true;
  contact.levels = 1;
  contact.server = "smtp.example.test";
  contact.port = "2525";
  contact.sender = "m@example.test";
  CAddServices dialog(contact);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  // Opening with a contact counts as unchanged; only a user action such as switching the radio
  // marks it changed.
  EXPECT_FALSE(dialog.Changed());
  Click(Child<QRadioButton>(&dialog, "NetSendRadio"));
  EXPECT_TRUE(dialog.Changed());
  for (const char* name : {"ServerField", "PortField", "SenderField"}) {
    // Switching to network message empties and disables the mail fields, so the saved result
    // cannot carry a server, port or sender.
    EXPECT_FALSE(Child<QLineEdit>(&dialog, name)->isEnabled()) << name;
    EXPECT_TRUE(Child<QLineEdit>(&dialog, name)->text().isEmpty()) << name;
  }
  EXPECT_FALSE(Child<QCheckBox>(&dialog, "SummaryBox")->isChecked());
  EXPECT_FALSE(Child<QCheckBox>(&dialog, "SummaryBox")->isEnabled());
  Click(Child<QRadioButton>(&dialog, "EmailRadio"));
  // Back on e-mail the summary box is enabled again, but its tick is not restored.
  EXPECT_TRUE(Child<QCheckBox>(&dialog, "SummaryBox")->isEnabled());
  Click(Child<QRadioButton>(&dialog, "NetSendRadio"));
  Click(Child<QPushButton>(&dialog, "OKButton"));
  ASSERT_EQ(dialog.result(), QDialog::Accepted);
  // The result reflects the last radio choice, with summary cleared and server and port emptied.
  EXPECT_FALSE(dialog.Result().email);
  EXPECT_FALSE(dialog.Result().summary);
  EXPECT_EQ(dialog.Result().server, "");
  EXPECT_EQ(dialog.Result().port, "");
}

TEST_F(AlertingPageTest, TheMessageSettingsNeedBothTitleAndTextOrNeither) {
  RecordingAlertingPage& page = ShowPage();
  {
    MessageBoxAnswerer boxes;
    OnModal modal("vlzt::CAlertMessageSettingsDlg", [&](QWidget* dialog) {
      Type(dialog, "NetSendServerField", "MSGHOST");
      Type(dialog, "TitleField", "Alert on <$$SERVER>");
      Click(Child<QPushButton>(dialog, "OKButton"));
      // The first OK, with a title but no text, raises the warning and leaves the dialog open with
      // focus in the text field.
      EXPECT_TRUE(dialog->isVisible()) << "a title without text is refused";
      EXPECT_EQ(dialog->focusWidget(), dialog->findChild<QWidget*>("TextField"));
      QTest::keyClicks(Child<QPlainTextEdit>(dialog, "TextField"), "<$$ERROR>");
      Click(Child<QPushButton>(dialog, "OKButton"));
      EXPECT_FALSE(dialog->isVisible());
    });
    Click(Button("SettingsButton"));
    ASSERT_TRUE(modal.Did());
    ASSERT_EQ(boxes.Seen().size(), 1u) << boxes.Texts();
    EXPECT_EQ(boxes.Seen()[0].text, "Both the Title and the message Text must be entered to customise the message ...");
    // This caption lacks the product prefix used by the contact dialog's boxes, and the test pins
    // that difference.
    EXPECT_EQ(boxes.Seen()[0].caption, "Tavish Monitor Configuration Utility");
    EXPECT_EQ(boxes.Seen()[0].icon, QMessageBox::Warning);
  }
  // Accepting the settings dialog marks the page modified, so OnOK writes them.
  EXPECT_TRUE(page.IsModified());
  page.OnOK();
  EXPECT_EQ(Text(kContactsKey, "NetSend Server"), "MSGHOST");
  EXPECT_EQ(Text(kContactsKey, "TitleText"), "Alert on <$$SERVER>");
  EXPECT_EQ(Text(kContactsKey, "MessageText"), "<$$ERROR>");
}

TEST_F(AlertingPageTest, LeavingThePageChecksTheDefaultMailServerOnlyForEMailContacts) {
  Import(kContactsSection + "\"NETSEND1\"=\"ops-desk\"\n\"NETSENDLEVEL1\"=dword:1\n");
  RecordingAlertingPage& page = ShowPage();
  auto* server = Child<QLineEdit>(&page, "DefaultServerField");
  auto* port = Child<QLineEdit>(&page, "DefaultPortField");
  auto* sender = Child<QLineEdit>(&page, "DefaultSenderField");
  // With no stored port the field shows 25 rather than staying empty.
  EXPECT_EQ(port->text(), "25") << "25 when the port was never stored";
  {
    MessageBoxAnswerer boxes;
    // OnKillActive returns whether the page may be left; with only network message contacts the
    // mail fields are not checked at all.
    EXPECT_TRUE(page.OnKillActive()) << "no e-mail contact: the empty server does not matter";
    EXPECT_TRUE(boxes.Seen().empty()) << boxes.Texts();
  }
  ThroughDialog("AddContactButton", "vlzt::CAddServices", [](QWidget* dialog) {
    Type(dialog, "AddressField", "admin@example.test");
    SelectLevels(dialog, {1});
  });
  struct Case {
    const char* server;
    const char* port;
    const char* sender;
    QMessageBox::StandardButton answer;
    std::string message;
    QLineEdit* focused;
  };
  const std::string format =
      "The sender's e-mail address does not appear to be in the correct format - <Name>@<Domain> ...\n\nAre you "
      "sure this is the correct address ?";
  // Cases run on the same page one after another; each sets all three fields, so no case depends
  // on what the previous one left.
  const Case cases[] = {
      {" ", "25", "m@example.test", QMessageBox::Ok, "You must enter a valid Default E-Mail Server", server},
      {"127.0.0.1", "", "m@example.test", QMessageBox::Ok,
       "Please enter the default port for your SMTP server. The default SMTP listen port is 25 ...", port},
      {"127.0.0.1", "0", "m@example.test", QMessageBox::Ok,
       "The entered port for your SMTP server cannot be zero. Please enter the correct port for this server. The "
       "default SMTP listen port is 25 ...",
       port},
      {"127.0.0.1", "25", "", QMessageBox::Ok, "You must enter a valid Sender's Address", sender},
      {"127.0.0.1", "25", "monitor", QMessageBox::No, format, sender},
      {"127.0.0.1", "25", "monitor", QMessageBox::Yes, format, nullptr},
      {"127.0.0.1", "2525", "m@example.test", QMessageBox::Ok, "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.server) + "|" + c.port + "|" + c.sender);
    server->setText(c.server);
    port->setText(c.port);
    sender->setText(c.sender);
    MessageBoxAnswerer boxes({c.answer});
    bool left = page.OnKillActive();
    // Leaving is expected exactly when no field is named for the focus.
    EXPECT_EQ(left, c.focused == nullptr);
    if (c.message.empty()) {
      EXPECT_TRUE(boxes.Seen().empty()) << boxes.Texts();
      continue;
    }
    ASSERT_EQ(boxes.Seen().size(), 1u) << boxes.Texts();
    EXPECT_EQ(boxes.Seen()[0].text, c.message);
    // When leaving is allowed there is no focus to check.
    if (c.focused) {
      EXPECT_EQ(page.focusWidget(), c.focused);
    }
  }
}

TEST_F(AlertingPageTest, EditRemoveAndTestNeedALineAndTestHandsOverTheRightServer) {
  // 0x9dd is port 2525 for own@; the default sender "monitor" has no @, which makes the first test
  // click warn.
  Import(kContactsSection +
         "\"NETSEND1\"=\"ops-desk\"\n\"NETSENDLEVEL1\"=dword:1\n"
         "\"EMAIL1\"=\"own@example.test\"\n\"EMAILLEVEL1\"=dword:1\n\"EMAILSERVER1\"=\"smtp.example.test\"\n"
         "\"EMAILPORTNO1\"=dword:000009dd\n\"EMAILSENDER1\"=\"own-sender@example.test\"\n"
         "\"EMAIL2\"=\"default@example.test\"\n\"EMAILLEVEL2\"=dword:1\n"
         "\"E-Mail Server\"=\"127.0.0.1\"\n\"E-Mail Server Port\"=dword:19\n\"Sender\"=\"monitor\"\n"
         "\"NetSend Server\"=\"MSGHOST\"\n");
  RecordingAlertingPage& page = ShowPage();
  ASSERT_EQ(Contacts()->topLevelItemCount(), 3);
  // Loading selects the first line, so the selection is cleared to reach the no-selection
  // messages.
  EXPECT_TRUE(Contacts()->topLevelItem(0)->isSelected()) << "the first line is selected";
  Contacts()->clearSelection();
  {
    MessageBoxAnswerer boxes;
    Click(Button("EditContactButton"));
    Click(Button("RemoveContactButton"));
    Click(Button("TestContactButton"));
    // Each of the three buttons raises its own information box and changes nothing, so the list
    // still has three lines.
    ASSERT_EQ(boxes.Seen().size(), 3u) << boxes.Texts();
    EXPECT_EQ(boxes.Seen()[0].text, "No Item is selected ...");
    EXPECT_EQ(boxes.Seen()[0].icon, QMessageBox::Information);
    EXPECT_EQ(boxes.Seen()[1].text, "No Item is selected for deletion.");
    EXPECT_EQ(boxes.Seen()[2].text, "No Item is selected...");
    EXPECT_EQ(Contacts()->topLevelItemCount(), 3);
  }
  // The default server's sender is checked before its test: No stops it, Yes goes on.
  SelectLine(Contacts(), 0);
  {
    MessageBoxAnswerer boxes({QMessageBox::No, QMessageBox::Yes});
    Click(Button("TestContactButton"));
    // No stops before any hand-over; the second click, answered Yes, produces the first recorded
    // notification.
    EXPECT_TRUE(page.notifications.empty());
    Click(Button("TestContactButton"));
    EXPECT_EQ(boxes.Seen().size(), 2u) << boxes.Texts();
  }
  SelectLine(Contacts(), 1);
  Click(Button("TestContactButton"));
  SelectLine(Contacts(), 2);
  Click(Button("TestContactButton"));
  ASSERT_EQ(page.notifications.size(), 3u);
  EXPECT_TRUE(page.notifications[0].email);
  EXPECT_EQ(page.notifications[0].address, "default@example.test");
  EXPECT_EQ(page.notifications[0].server, "127.0.0.1");
  // Port 25 comes from the page's default port, 0x19 in the import.
  EXPECT_EQ(page.notifications[0].port, 25);
  EXPECT_EQ(page.notifications[0].sender, "monitor");
  EXPECT_EQ(page.notifications[1].server, "smtp.example.test");
  // A contact with its own server hands over its own port and sender instead of the page defaults.
  EXPECT_EQ(page.notifications[1].port, 2525);
  EXPECT_EQ(page.notifications[1].sender, "own-sender@example.test");
  EXPECT_FALSE(page.notifications[2].email);
  EXPECT_EQ(page.notifications[2].address, "ops-desk");
  // A network message test carries the message server from the page settings, not a mail server.
  EXPECT_EQ(page.notifications[2].netSendServer, "MSGHOST");

  // Removing the last line selects the one before; an empty list disables the line buttons.
  Click(Button("RemoveContactButton"));
  EXPECT_EQ(Contacts()->currentItem()->text(0), "own@example.test");
  EXPECT_TRUE(page.IsModified());
  Click(Button("RemoveContactButton"));
  Click(Button("RemoveContactButton"));
  EXPECT_EQ(Contacts()->topLevelItemCount(), 0);
  for (const char* name : {"EditContactButton", "RemoveContactButton", "TestContactButton"})
    EXPECT_FALSE(Button(name)->isEnabled()) << name;
  page.OnOK();
  // After saving an empty list no numbered contact names remain, including level values from the
  // import.
  EXPECT_FALSE(Text(kContactsKey, "EMail1"));
  EXPECT_FALSE(Text(kContactsKey, "NetSend1"));
  EXPECT_FALSE(Number(kContactsKey, "EMailLevel1"));
}

TEST_F(AlertingPageTest, AlertEngineEntriesNeedAFullPathALevelAndASoundSchedule) {
  struct Case {
    const char* file;
    std::function<void(QWidget*)> more;
    std::string message;
    const char* focused;
  };
  auto level = [](QWidget* d) { SelectLevels(d, {3}); };
  // Trailing space is part of the expected text.
  const std::string fullPath = "Please enter a full path ... ";
  const Case cases[] = {
      {"  ", level, "You must enter a valid New Script", "FileField"},
      {"notify.sh", level, fullPath, "FileField"},
      {"scripts/notify.sh", level, fullPath, "FileField"},
      {"\"notify.sh\" -v", level, fullPath, "FileField"},
      {"/opt/notify.sh", [](QWidget*) {}, "Please select at least one Alert Level... ", "LevelList"},
      {"/opt/notify.sh", [level](QWidget* d) { level(d); Schedule(d, QTime(7, 30), QTime(7, 30), {3}); },
       "The Start and End Times cannot be the same... ", "StartTime"},
      {"/opt/notify.sh", [level](QWidget* d) { level(d); Schedule(d, QTime(7, 30), QTime(8, 0), {}); },
       "Please select a day... ", "Day0"},
      {"/opt/notify.sh", level, "", nullptr},
      {"\"/opt/my scripts/notify.sh\" --level 3", level, "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Each case gets a new dialog from an empty entry; the second argument is false here and in
    // the path test below.
    CAlertEngineEntryDlg dialog(ScriptEntry{}, false);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    Type(&dialog, "FileField", c.file);
    c.more(&dialog);
    MessageBoxAnswerer boxes;
    Click(Child<QPushButton>(&dialog, "OKButton"));
    if (c.message.empty()) {
      EXPECT_EQ(dialog.result(), QDialog::Accepted) << boxes.Texts();
      EXPECT_EQ(dialog.Result().file, c.file);
      // Level 3 alone is bit 2, so every accepted case reports a mask of 4.
      EXPECT_EQ(dialog.Result().levels, 4u);
      continue;
    }
    EXPECT_TRUE(dialog.isVisible());
    ASSERT_EQ(boxes.Seen().size(), 1u) << boxes.Texts();
    EXPECT_EQ(boxes.Seen()[0].text, c.message);
    EXPECT_EQ(dialog.focusWidget(), dialog.findChild<QWidget*>(c.focused));
  }
}

TEST_F(AlertingPageTest, EntriesAreAddedEditedAndTestedOnlyOnThisComputer) {
  RecordingAlertingPage& page = ShowPage();
  // With an empty list the per-line buttons start disabled.
  for (const char* name : {"EditScriptButton", "RemoveScriptButton", "TestScriptButton"})
    EXPECT_FALSE(Child<QPushButton>(&page, name)->isEnabled()) << name;
  ThroughDialog("AddScriptButton", "vlzt::CAlertEngineEntryDlg", [](QWidget* dialog) {
    auto* edit = Child<QPushButton>(dialog, "EditScriptButton");
    // The dialog's editor button follows the file field: disabled while empty, enabled once a name
    // is typed.
    EXPECT_FALSE(edit->isEnabled()) << "no file yet";
    Type(dialog, "FileField", "/opt/alerts/syslog.txt");
    EXPECT_TRUE(edit->isEnabled());
    // The combo's index is used as the entry kind, so the kEntry constants double as row numbers.
    Child<QComboBox>(dialog, "KindList")->setCurrentIndex(kEntrySysLog);
    SelectLevels(dialog, {1, 2, 10});
    Schedule(dialog, QTime(22, 0), QTime(6, 0), {0, 6});
  });
  EXPECT_EQ(ListLines(Scripts()), (Lines{{"/opt/alerts/syslog.txt", "1,2,10", "SYSLOG"}}));
  EXPECT_TRUE(page.IsModified());
  SelectLine(Scripts(), 0);
  Click(Child<QPushButton>(&page, "TestScriptButton"));
  ASSERT_EQ(page.engineTests.size(), 1u);
  EXPECT_EQ(page.engineTests[0], (std::pair<std::string, int>{"/opt/alerts/syslog.txt", kEntrySysLog}));
  page.OnOK();
  EXPECT_EQ(Text(kAlertEngineKey, "ScriptSysLog1"), "/opt/alerts/syslog.txt");
  // Levels 1, 2 and 10 give 515; days {0, 6} give mask "1000001".
  EXPECT_EQ(Number(kAlertEngineKey, "ScriptSysLogLevel1"), 515);
  EXPECT_EQ(Text(kAlertEngineKey, "ScriptSysLogMask1"), "1000001");
  EXPECT_EQ(Text(kAlertEngineKey, "ScriptSysLogStartTime1"), "22:00");
  EXPECT_EQ(Text(kAlertEngineKey, "ScriptSysLogEndTime1"), "06:00");

  // Another computer's files are neither edited nor tested from here.
  AddComputer("SERVER2", false);
  // Pointing the utility at another computer; AddComputer and SetServerName come from the
  // UtilityTest base.
  SetServerName("SERVER2");
  ShowPage();  // the local registry still holds the entry; only the buttons matter here
  // Editing the entry's settings stays possible for another computer, while testing the file is
  // not offered.
  EXPECT_TRUE(Child<QPushButton>(m_Page.get(), "EditScriptButton")->isEnabled());
  EXPECT_FALSE(Child<QPushButton>(m_Page.get(), "TestScriptButton")->isEnabled());
  OnModal remote("vlzt::CAlertEngineEntryDlg", [](QWidget* dialog) {
    auto* edit = Child<QPushButton>(dialog, "EditScriptButton");
    // Inside the dialog the script editor button stays disabled even after a file is typed,
    // because the file would be on the other computer.
    EXPECT_FALSE(edit->isEnabled());
    Type(dialog, "FileField", "/opt/other.txt");
    EXPECT_FALSE(edit->isEnabled());
    Click(Child<QPushButton>(dialog, "CancelButton"));
  });
  SelectLine(Scripts(), 0);
  Click(Child<QPushButton>(m_Page.get(), "EditScriptButton"));
  EXPECT_TRUE(remote.Did());
}

TEST_F(AlertingPageTest, TheEditorOffersTheTemplateOfAMissingScriptFileAndSavesCrLfLines) {
  struct Case {
    int kind;
    const char* marker;  // a line of the kind's template
  };
  const Case cases[] = {{kEntrySysLog, "ZT-SYSLOGFACILITY: 14"},
                        {kEntrySMTP, "ZT-SUBJECT: Subject-Line"},
                        {kEntryHTTP, "ZT-ERRORTEXT: ERR"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    std::string file = path("alert-" + std::to_string(c.kind) + ".txt");
    std::string text = ScriptTemplate(c.kind);
    // Each template must contain its marker line ending in CR LF.
    ASSERT_NE(text.find(std::string(c.marker) + "\r\n"), std::string::npos);
    // A bare "\n\n" would mean a line ended by LF alone; CR LF endings never produce it.
    EXPECT_EQ(text.find("\n\n"), std::string::npos) << "every line ends in CR LF";
    EXPECT_EQ(text.substr(0, 2), "# ");
    MessageBoxAnswerer boxes;
    CEditScriptDlg editor(file, c.kind);
    editor.show();
    // The message is waited for rather than checked at once, because it appears only after show()
    // returns; five seconds at most.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.Seen().empty(); }, 5000));
    EXPECT_EQ(boxes.Seen()[0].caption, "Velmora Tavish Monitor Alert Engine Template");
    EXPECT_EQ(boxes.Seen()[0].icon, QMessageBox::Information);
    // Only the start of the text is compared.
    EXPECT_EQ(boxes.Seen()[0].text.substr(0, 40), "The entered file does not exist. A defau");
    EXPECT_EQ(editor.findChild<QGroupBox*>("FileGroup")->title().toStdString(), "Edit the file " + file);
    Click(Child<QPushButton>(&editor, "OKButton"));
    EXPECT_EQ(editor.result(), QDialog::Accepted);
    // Accepting the editor without typing writes the template byte for byte.
    EXPECT_EQ(testing::ReadFile(file), text) << "the template as it is, one CR LF per line";
  }
  // An existing file with plain line ends, edited: every line ends in CR LF, and a second
  // save leaves the file as the first one wrote it.
  std::string file = path("notify.sh");
  testing::WriteFile(file, "#!/bin/sh\necho \"$VLZT_MESSAGE\" >> /tmp/out\n");
  // Two rounds: the first converts LF endings to CR LF, the second reads CR LF and must not add a
  // second CR.
  for (int round = 0; round < 2; ++round) {
    MessageBoxAnswerer boxes;
    CEditScriptDlg editor(file, kEntryBatch);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    Click(Child<QPushButton>(&editor, "OKButton"));
    EXPECT_TRUE(boxes.Seen().empty()) << boxes.Texts();
    EXPECT_EQ(testing::ReadFile(file), "#!/bin/sh\r\necho \"$VLZT_MESSAGE\" >> /tmp/out\r\n");
  }
  // A batch file that does not exist: an empty editor and no message.
  {
    MessageBoxAnswerer boxes;
    CEditScriptDlg editor(path("missing.bat"), kEntryBatch);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    // A short wait gives any late message box time to appear before checking that none did.
    QTest::qWait(50);
    EXPECT_TRUE(editor.TextArea()->toPlainText().isEmpty());
    EXPECT_TRUE(boxes.Seen().empty()) << boxes.Texts();
  }
  // A folder that does not exist: the editor says why and stays open.
  {
    MessageBoxAnswerer boxes;
    // The folder is never created, so saving fails; the dialog shows a critical box and stays open
    // rather than losing the typed text.
    CEditScriptDlg editor(path("no-such-folder/alert.txt"), kEntryBatch);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    QTest::keyClicks(editor.TextArea(), "echo");
    Click(Child<QPushButton>(&editor, "OKButton"));
    EXPECT_TRUE(editor.isVisible());
    ASSERT_EQ(boxes.Seen().size(), 1u) << boxes.Texts();
    EXPECT_EQ(boxes.Seen()[0].text.substr(0, 24), "Unable to save the file.");
    EXPECT_EQ(boxes.Seen()[0].icon, QMessageBox::Critical);
  }
}

TEST_F(AlertingPageTest, TheEntryDialogEditsTheQuotedPathAloneAndNeverThroughALink) {
  // The quoted path is taken without its quotes and without the arguments after it.
  EXPECT_EQ(ScriptPathOfEntry("\"/opt/my scripts/a.sh\" -v \"x\""), "/opt/my scripts/a.sh");
  // An unquoted path ends before a quoted argument, yet a space inside an unquoted path is kept,
  // as the next case shows.
  EXPECT_EQ(ScriptPathOfEntry("/opt/a.sh \"quoted arg\""), "/opt/a.sh");
  EXPECT_EQ(ScriptPathOfEntry("/opt/a b.sh"), "/opt/a b.sh");
  // A missing closing quote yields the rest of the text as the path.
  EXPECT_EQ(ScriptPathOfEntry("\"/opt/unclosed.sh"), "/opt/unclosed.sh");

  std::string folder = path("my scripts");
  // The folder name contains a space, so only the quoted form of the field points at it.
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  std::string file = folder + "/syslog.txt";
  MessageBoxAnswerer boxes;
  CAlertEngineEntryDlg dialog(ScriptEntry{}, false);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  Type(&dialog, "FileField", QString::fromStdString("\"" + file + "\" --quiet"));
  Child<QComboBox>(&dialog, "KindList")->setCurrentIndex(kEntrySysLog);
  OnModal editor("vlzt::CEditScriptDlg", [&](QWidget* window) {
    EXPECT_EQ(window->findChild<QGroupBox*>("FileGroup")->title().toStdString(), "Edit the file " + file);
    // The editor shows the missing-file template message; the dialog is accepted only after that
    // box has been seen.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !boxes.Seen().empty(); }, 5000));
    Click(Child<QPushButton>(window, "OKButton"));
  });
  Click(Child<QPushButton>(&dialog, "EditScriptButton"));
  ASSERT_TRUE(editor.Did());
  // The template was saved to the path inside the quotes, with the --quiet argument dropped.
  EXPECT_EQ(testing::ReadFile(file), ScriptTemplate(kEntrySysLog));

  // A link planted where the file is saved is replaced, never written through.
  std::string target = path("target.txt");
  testing::WriteFile(target, "keep me\n");
  std::string link = path("linked.txt");
  // The link points at a file with content that must survive the save.
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  {
    CEditScriptDlg linked(link, kEntryBatch);
    linked.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&linked));
    linked.TextArea()->setPlainText("echo new");
    Click(Child<QPushButton>(&linked, "OKButton"));
  }
  // The target still holds its old text, and the link path now holds the saved text, so the save
  // replaced the link with a file rather than writing through it.
  EXPECT_EQ(testing::ReadFile(target), "keep me\n");
  EXPECT_EQ(testing::ReadFile(link), "echo new\r\n");
}

TEST_F(AlertingPageTest, ShowingThePageInTheSheetLeavesApplyAsItWas) {
  Import(kContactsSection + "\"EMAIL1\"=\"a@example.test\"\n\"EMAILLEVEL1\"=dword:1\n"
                            "\"E-Mail Server\"=\"127.0.0.1\"\n\"Sender\"=\"m@example.test\"\n\n" +
         kEngineSection + "\"ScriptCMD1\"=\"/opt/c1.sh\"\n\"ScriptCMDLevel1\"=dword:1\n");
  // The sheet owns the added pages; m_Sheet is reset in TearDown, before the base teardown.
  m_Sheet = std::make_unique<CTavishMonitorSheet>("");
  m_Sheet->AddPage(new CMonitorEventLogsPage);
  m_Sheet->AddPage(new CMonitorLoggingPage);
  m_Sheet->AddPage(new CMonitorAlertingPage);
  m_Sheet->AddPage(new CHTMLLoggingPage);
  m_Sheet->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(m_Sheet.get()));
  // Index 2 is the alerting page, the third one added; switching to it loads the one contact and
  // one entry from the import.
  ASSERT_TRUE(m_Sheet->SetActivePage(2));
  // Showing the page must not enable Apply.
  EXPECT_FALSE(m_Sheet->IsApplyEnabled());
  EXPECT_EQ(Child<QTreeWidget>(m_Sheet.get(), "ContactList")->topLevelItemCount(), 1);
  EXPECT_EQ(Child<QTreeWidget>(m_Sheet.get(), "ScriptList")->topLevelItemCount(), 1);
  Child<QLineEdit>(m_Sheet.get(), "DefaultPortField")->clear();
  MessageBoxAnswerer boxes;
  // Clearing the port leaves an e-mail contact without a default port, so leaving the page is
  // refused with one message.
  EXPECT_FALSE(m_Sheet->SetActivePage(3)) << "an e-mail contact needs the default port";
  EXPECT_EQ(boxes.Seen().size(), 1u) << boxes.Texts();
}

// The whole way: a contact added on the page and saved, the service started on that
// configuration, a matching line in a watched file, and the mail at a real SMTP server.
TEST_F(AlertingPageTest, TheServiceDeliversAnAlertToTheContactSavedHere) {
  // The sink runs a local SMTP server under the test folder; its port is given to the page below.
  testing::SmtpSink sink(path("smtp"));
  ASSERT_TRUE(sink.Started()) << sink.ServerLog();
  RegisterService();
  std::string watched = path("app.log");
  testing::WriteFile(watched, "");
  // A one-second poll keeps the wait for the watched file short.
  ASSERT_EQ(vlZTREG_WriteNumber(kProductKey, "LogFilePollInterval", 1), 0);
  const std::string check = std::string(kLogsKey) + "\\Log1";
  // Settings for one file check named Log1, written straight to the registry rather than through
  // its page.
  ASSERT_EQ(vlZTREG_WriteNumber(check, "LogType", 3), 0);
  ASSERT_EQ(vlZTREG_WriteFlag(check, "Enabled", 1), 0);
  ASSERT_EQ(vlZTREG_WriteString(check, "File", watched), 0);
  ASSERT_EQ(vlZTREG_WriteString(check, "Name", "Disk errors"), 0);
  // Alert level 2 matches the only level selected for the contact below, so the match reaches that
  // contact.
  ASSERT_EQ(vlZTREG_WriteNumber(check, "AlertLevel", 2), 0);
  // Both words must appear in a line for it to match; the appended line contains disk and error.
  ASSERT_EQ(vlZTREG_WriteString(check, "KeywordInclude1", "disk [AND] error"), 0);

  RecordingAlertingPage& page = ShowPage();
  Child<QLineEdit>(&page, "DefaultServerField")->setText("127.0.0.1");
  Child<QLineEdit>(&page, "DefaultPortField")->setText(QString::number(sink.port()));
  Child<QLineEdit>(&page, "DefaultSenderField")->setText("monitor@example.test");
  ThroughDialog("AddContactButton", "vlzt::CAddServices", [](QWidget* dialog) {
    Type(dialog, "AddressField", "admin@example.test");
    SelectLevels(dialog, {2});
  });
  {
    MessageBoxAnswerer boxes;
    // The page's own check must pass with the sink as default server before saving.
    ASSERT_TRUE(page.OnKillActive()) << boxes.Texts();
  }
  page.OnOK();

  StartFromOutside();
  // Polls every 50 ms for at most 60 seconds and returns the condition's final value, so a late
  // success at the deadline still counts.
  auto until = [](const std::function<bool()>& done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return done();
  };
  ASSERT_TRUE(until([&] { return Log().find("Tavish Monitor Startup Complete") != std::string::npos; })) << Log();
  // Appended until the monitor, polling every second, has taken its first look and sees one.
  ASSERT_TRUE(until([&] {
    // Each try appends another matching line, so the sink may receive more than one message; only
    // the first is checked.
    std::ofstream(watched, std::ios::app) << "kernel: disk sda reports I/O error\n";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return !sink.Messages().empty();
  })) << Log() << sink.ServerLog();
  auto messages = sink.Messages();
  // The recipient is the contact saved on the page and the sender is the page's default sender.
  EXPECT_EQ(messages[0].to, std::vector<std::string>{"admin@example.test"});
  EXPECT_EQ(messages[0].from, "monitor@example.test");
  EXPECT_NE(messages[0].content.find("disk sda reports I/O error"), std::string::npos) << messages[0].content;
}

}  // namespace
}  // namespace vlzt
