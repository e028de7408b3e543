// The property sheet as a user meets it: its pages and buttons, the service buttons against
// the real service, the status timer, OK, Apply and Cancel with the closing step that
// follows every apply, and the Help command.
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <memory>
#include <optional>

#include "platform/clock.h"
#include "platform/machine_root.h"
#include "support/names.h"
#include "support/vlZTREG.h"
#include "tests/utility/ui_testing.h"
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
using testing::DesktopRecorder;
using testing::MessageBoxAnswerer;

// A page that notes what the sheet asks of it, in one journal shared by all pages.
class RecordingPage : public CTavishPropertyPage {
 public:
  // Builds the page for slot `index`, titled "Page <index>", writing to a journal that the fixture
  // owns; the page never frees it, so the journal must outlive every page.
  RecordingPage(int index, std::vector<std::string>* journal)
      : CTavishPropertyPage(index, QString("Page %1").arg(index), "#Page" + std::to_string(index)),
        m_Journal(journal) {}

  // Journals "leaveN" each time the sheet asks this page to give up being active; when
  // refuseToLeave is set, returning false keeps the sheet on this page.
  bool OnKillActive() override {
    Note("leave");
    return !refuseToLeave;
  }
  // Journals "saveN" before the base OnOK runs, so the journal shows which pages the sheet saved
  // and in what order.
  void OnOK() override {
    Note("save");
    CTavishPropertyPage::OnOK();
  }
  // An empty optional means the page makes no restart choice of its own; the apply test sets false
  // on page 3 to show that a closing page's choice overrides the stored StartAutomatically flag.
  std::optional<bool> RestartAutomatically() const override { return restart; }

  bool refuseToLeave = false;
  std::optional<bool> restart;

 protected:
  // Journals "initN" when the page's window is created, so the journal shows which pages have been
  // shown so far.
  bool OnInitDialog() override {
    Note("init");
    return true;
  }

 private:
  // Each entry is the action followed by PageIndex(), so page 2 refusing or allowing a tab change
  // adds "leave2".
  void Note(const char* what) { m_Journal->push_back(std::string(what) + std::to_string(PageIndex())); }
  std::vector<std::string>* m_Journal;
};

class SheetTest : public testing::UtilityTest {
 protected:
  // The sheet and its pages are destroyed before the clock and the base fixture are reset.
  void TearDown() override {
    m_Sheet.reset();
    ResetClock();
    UtilityTest::TearDown();
  }
  // The sheet of the utility for `server`, with its four pages, shown.
  CTavishMonitorSheet& ShowSheet(const std::string& server = "") {
    // Replacing m_Sheet destroys any earlier sheet, so the first test can call this once per case
    // inside its loop.
    m_Sheet = std::make_unique<CTavishMonitorSheet>(server);
    // The pages are created with new and handed to AddPage in tab order, giving the tabs "Event
    // Logs/Files", "Logging", "Alerting" and "Settings".
    m_Sheet->AddPage(new CMonitorEventLogsPage);
    m_Sheet->AddPage(new CMonitorLoggingPage);
    m_Sheet->AddPage(new CMonitorAlertingPage);
    m_Sheet->AddPage(new CHTMLLoggingPage);
    return Show();
  }
  // A sheet of four recording pages, shown.
  CTavishMonitorSheet& ShowRecordingSheet() {
    m_Sheet = std::make_unique<CTavishMonitorSheet>("");
    for (int i = 0; i < 4; ++i) {
      // Raw pointers are kept so tests can set refuseToLeave and restart or call SetModified on a
      // page; the fixture never deletes them itself.
      m_Pages[i] = new RecordingPage(i, &m_Journal);
      m_Sheet->AddPage(m_Pages[i]);
    }
    return Show();
  }
  CTavishMonitorSheet& Show() {
    m_Sheet->Controller().SetPollInterval(100);
    m_Sheet->show();
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only compile in functions returning
    // void, and this one returns a reference.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(m_Sheet.get()));
    return *m_Sheet;
  }
  // Finds a dialog button by its object name, such as "OKButton", "ApplyButton", "CancelButton" or
  // "HelpButton".
  QPushButton* Button(const char* name) { return Child<QPushButton>(m_Sheet.get(), name); }
  QPushButton* StartStop() { return m_Sheet->ServiceButton(CTavishMonitorSheet::kStartStopCommand); }
  QPushButton* Reports() { return m_Sheet->ServiceButton(CTavishMonitorSheet::kReportsCommand); }
  QPushButton* DisplayLog() { return m_Sheet->ServiceButton(CTavishMonitorSheet::kDisplayLogCommand); }
  // The service buttons are compared by accessible name, which the tests expect to change from
  // "Start..." to "Stop..." as the service state changes.
  std::string Caption(QPushButton* button) { return button->accessibleName().toStdString(); }
  void ClickTab(int index) {
    // Clicks the centre of the tab's rectangle, so the change of page takes the same path as a
    // user's click, where the leaving page can refuse.
    QTabBar* bar = Child<QTabWidget>(m_Sheet.get(), nullptr)->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
  }
  int CurrentTab() { return m_Sheet->findChild<QTabWidget*>()->currentIndex(); }
  std::optional<std::string> UpdateTime() {
    std::string stamp;
    // Any nonzero return from the read, for example when the value is absent, gives nullopt, which
    // tests use to show that no stamp was written.
    if (vlZTREG_ReadString(kProductKey, "LastConfigUpdateTime", stamp, 260) != 0) return std::nullopt;
    return stamp;
  }

  std::unique_ptr<CTavishMonitorSheet> m_Sheet;
  // All four stay null under ShowSheet; only ShowRecordingSheet fills them.
  RecordingPage* m_Pages[4] = {};
  // Declared after m_Sheet, so it would be destroyed first; resetting m_Sheet in TearDown keeps
  // pages from outliving the journal they write to.
  std::vector<std::string> m_Journal;
};

TEST_F(SheetTest, PagesTitleAndServiceButtonsOfALocalAndARemoteSheet) {
  AddComputer("SERVER2", false);
  struct Case {
    std::string server;
    const char* title;
    bool displayLog;
  };
  // The remote title keeps the server name as given, leading backslashes included; Display Log is
  // enabled only for the local sheet.
  for (const Case& c : {Case{"", "Velmora Tavish Configuration Utility - Local Machine", true},
                        Case{"SERVER2", "Velmora Tavish Configuration Utility on SERVER2", false},
                        Case{"\\\\SERVER2", "Velmora Tavish Configuration Utility on \\\\SERVER2", false}}) {
    SCOPED_TRACE(c.server);
    CTavishMonitorSheet& sheet = ShowSheet(c.server);
    EXPECT_EQ(sheet.windowTitle().toStdString(), c.title);
    auto* tabs = sheet.findChild<QTabWidget*>();
    ASSERT_EQ(tabs->count(), 4);
    const char* titles[] = {"Event Logs/Files", "Logging", "Alerting", "Settings"};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(tabs->tabText(i).toStdString(), titles[i]);
      // Only the first page has a window after showing; the other pages get one only when their
      // tab is chosen.
      EXPECT_EQ(sheet.Page(i)->HasWindow(), i == 0);
      EXPECT_FALSE(tabs->tabIcon(i).isNull());
    }
    EXPECT_EQ(Caption(Reports()), "Reports...");
    EXPECT_EQ(Caption(StartStop()), "Start...");
    EXPECT_EQ(Caption(DisplayLog()), "Display Log File...");
    EXPECT_FALSE(Reports()->isEnabled()) << "the service does not run";
    EXPECT_EQ(DisplayLog()->isEnabled(), c.displayLog);
    EXPECT_FALSE(Button("ApplyButton")->isEnabled());
    EXPECT_EQ(sheet.focusWidget(), Button("OKButton"));
    EXPECT_TRUE(Button("OKButton")->isDefault());

    // 25 x 23 pixels, 30 pixels above the bottom, at 6, 37 and 68; also after a resize.
    for (QSize size : {sheet.size(), sheet.size() + QSize(120, 80)}) {
      sheet.resize(size);
      // Waiting zero milliseconds lets pending events run, so the layout triggered by the resize
      // is applied before geometry is read.
      QTest::qWait(0);
      int left = 6;
      for (QPushButton* button : {Reports(), StartStop(), DisplayLog()}) {
        EXPECT_EQ(button->geometry(), QRect(left, sheet.height() - 30, 25, 23)) << Caption(button);
        // Each button is 25 wide with a 6 pixel gap, so the lefts run 6, 37, 68.
        left += 31;
      }
      // QRect::bottom() is top plus height minus 1, so a button at height-30 with height 23 ends
      // at height-8, the row OK must share.
      EXPECT_EQ(Button("OKButton")->geometry().bottom(), sheet.height() - 8) << "level with the service buttons";
    }
  }
}

TEST_F(SheetTest, StatusTimerFollowsTheServiceStartedAndStoppedFromOutside) {
  RegisterService();
  CTavishMonitorSheet& sheet = ShowSheet();
  // A short status interval lets the timer notice changes made outside the sheet within the 60000
  // ms waits below.
  sheet.SetStatusInterval(50);
  StartFromOutside();
  EXPECT_TRUE(QTest::qWaitFor([&] { return Caption(StartStop()) == "Stop..." && Reports()->isEnabled(); }, 60000));
  ASSERT_TRUE(WaitForState(SERVICE_RUNNING)) << "a service still starting refuses the stop";
  StopFromOutside();
  EXPECT_TRUE(QTest::qWaitFor([&] { return Caption(StartStop()) == "Start..." && !Reports()->isEnabled(); }, 60000));
}

TEST_F(SheetTest, StartStopButtonRunsTheServiceOrCatchesUpWithIt) {
  RegisterService();
  MessageBoxAnswerer boxes;
  ShowSheet();
  // Starting from the button flips the caption and enables Reports at once, without waiting for
  // the status timer.
  Click(StartStop());
  EXPECT_EQ(Caption(StartStop()), "Stop...");
  EXPECT_TRUE(Reports()->isEnabled());
  EXPECT_TRUE(WaitForState(SERVICE_RUNNING));
  uint32_t pid = ProcessId();
  Click(StartStop());
  EXPECT_EQ(Caption(StartStop()), "Start...");
  EXPECT_FALSE(Reports()->isEnabled());
  // After the stop click returns, the service already reports stopped.
  EXPECT_EQ(State(), static_cast<uint32_t>(SERVICE_STOPPED));

  // The status timer (20 s) has not looked yet: the button only catches up with the service.
  StartFromOutside();
  ASSERT_TRUE(WaitForState(SERVICE_RUNNING));
  pid = ProcessId();
  // The service already runs, so this click only updates the caption; the unchanged process id
  // shows no second start.
  Click(StartStop());
  EXPECT_EQ(Caption(StartStop()), "Stop...");
  EXPECT_EQ(ProcessId(), pid) << "not started again";
  StopFromOutside();
  ASSERT_TRUE(WaitForState(SERVICE_STOPPED));
  // The service already stopped outside, so this click only brings the caption and Reports back in
  // line.
  Click(StartStop());
  EXPECT_EQ(Caption(StartStop()), "Start...");
  EXPECT_FALSE(Reports()->isEnabled());
  EXPECT_TRUE(boxes.Seen().empty()) << boxes.Texts();
}

TEST_F(SheetTest, ReportsOpensTheWebPortOfTheServer) {
  struct Case {
    std::string server;
    int32_t port;
    const char* address;
  };
  // The address uses localhost for an empty server and strips leading backslashes; the port is
  // appended even when it is 0.
  for (const Case& c : {Case{"", 0, "http://localhost:0"}, Case{"SERVER2", 81, "http://SERVER2:81"},
                        Case{"\\\\SERVER2", 8080, "http://SERVER2:8080"}})
    EXPECT_EQ(CTavishMonitorSheet::ReportsAddress(c.server, c.port), c.address);

  RegisterService();
  DesktopRecorder desktop;
  ShowSheet();
  Click(StartStop());
  Click(Reports());
  // Writing the port between the two clicks shows that Reports reads it at each click rather than
  // when the sheet is shown.
  ASSERT_EQ(vlZTREG_WriteNumber(kProductKey, "HTTPListenPortNo", 8123), 0);
  Click(Reports());
  ASSERT_EQ(desktop.Opened().size(), 2u);
  EXPECT_EQ(desktop.Opened()[0].toString().toStdString(), "http://localhost:0") << "no port set";
  EXPECT_EQ(desktop.Opened()[1].toString().toStdString(), "http://localhost:8123");
}

TEST_F(SheetTest, DisplayLogFileOpensTheAlertLogOfTheDataDirectory) {
  DesktopRecorder desktop;
  ShowSheet();
  Click(DisplayLog());
  EXPECT_TRUE(desktop.Opened().empty()) << "no data directory, nothing to open";
  ASSERT_EQ(vlZTREG_WriteString(kProductKey, "DataDirectory", path("my data")), 0);
  Click(DisplayLog());
  ASSERT_EQ(desktop.Opened().size(), 1u);
  // The alert log is opened as a local file, with "/AlertLog.txt" appended to the stored data
  // directory.
  EXPECT_EQ(desktop.Opened()[0].toLocalFile().toStdString(), path("my data") + "/AlertLog.txt");
}

TEST_F(SheetTest, CancelAsksOnlyWhenChangesAreNotApplied) {
  {
    MessageBoxAnswerer boxes;
    CTavishMonitorSheet& sheet = ShowSheet();
    Click(Button("CancelButton"));
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(sheet.result(), QDialog::Rejected);
    EXPECT_TRUE(boxes.Seen().empty()) << boxes.Texts();
  }
  // The queued answers are used in order: No for the Cancel click, then Yes for Escape.
  MessageBoxAnswerer boxes({QMessageBox::No, QMessageBox::Yes});
  CTavishMonitorSheet& sheet = ShowSheet();
  sheet.Page(0)->SetModified();
  EXPECT_TRUE(Button("ApplyButton")->isEnabled());
  Click(Button("CancelButton"));
  EXPECT_TRUE(sheet.isVisible()) << "No keeps the sheet";
  // Escape takes the same cancel path and asks again.
  QTest::keyClick(&sheet, Qt::Key_Escape);
  EXPECT_FALSE(sheet.isVisible()) << "Yes closes it";
  ASSERT_EQ(boxes.Seen().size(), 2u);
  EXPECT_EQ(boxes.Seen()[0].text, "Are you sure you wish to cancel any changes made...\n");
  EXPECT_EQ(boxes.Seen()[0].caption, "Cancel Changes Now");
  EXPECT_EQ(boxes.Seen()[0].icon, QMessageBox::Question);
  EXPECT_FALSE(UpdateTime()) << "nothing saved";
}

TEST_F(SheetTest, OkWithoutChangesSavesTheShownPagesButWritesNoTimeStamp) {
  MessageBoxAnswerer boxes;
  CTavishMonitorSheet& sheet = ShowRecordingSheet();
  // Showing tab 2 creates its window, so pages 0 and 2 are the only shown pages; the journal is
  // cleared to drop their init entries.
  ClickTab(2);
  EXPECT_EQ(CurrentTab(), 2);
  m_Journal.clear();
  Click(Button("OKButton"));
  // Only the active page is asked to leave, and only shown pages are saved, in index order; pages
  // 1 and 3 never got windows.
  EXPECT_EQ(m_Journal, (std::vector<std::string>{"leave2", "save0", "save2"}));
  EXPECT_FALSE(sheet.isVisible());
  EXPECT_EQ(sheet.result(), QDialog::Accepted);
  EXPECT_FALSE(UpdateTime());
  EXPECT_TRUE(boxes.Seen().empty()) << boxes.Texts();
}

TEST_F(SheetTest, ARefusingPageKeepsItsTabAndTheSheet) {
  CTavishMonitorSheet& sheet = ShowRecordingSheet();
  m_Pages[0]->refuseToLeave = true;
  m_Pages[0]->SetModified();
  // The refusal keeps tab 0 current and page 1 is never created.
  ClickTab(1);
  EXPECT_EQ(CurrentTab(), 0);
  EXPECT_FALSE(m_Pages[1]->HasWindow());
  // Apply and OK each ask page 0 to leave again and stop at the refusal, which gives three
  // "leave0" entries and no save.
  Click(Button("ApplyButton"));
  Click(Button("OKButton"));
  EXPECT_TRUE(sheet.isVisible());
  EXPECT_EQ(m_Journal, (std::vector<std::string>{"init0", "leave0", "leave0", "leave0"})) << "nothing saved";
  EXPECT_TRUE(Button("ApplyButton")->isEnabled());

  m_Pages[0]->refuseToLeave = false;
  // Once page 0 lets go, jumping straight to tab 3 creates that page's window.
  ClickTab(3);
  EXPECT_EQ(CurrentTab(), 3);
  EXPECT_TRUE(m_Pages[3]->HasWindow());
}

TEST_F(SheetTest, ApplyStampsTheTimeAndRestartsTheServiceAsTheClosingPageSays) {
  RegisterService();
  std::tm when = {};
  // tm_year counts from 1900 and tm_mon from 0, which is why the expected stamp below differs from
  // the raw fields; tm_isdst -1 leaves daylight saving for the conversion to decide.
  when.tm_year = 2007 - 1900;
  when.tm_mon = 2;
  when.tm_mday = 5;
  when.tm_hour = 14;
  when.tm_min = 3;
  when.tm_sec = 9;
  when.tm_isdst = -1;
  SetClockFixed(CalendarTime(when));
  CTavishMonitorSheet& sheet = ShowRecordingSheet();
  Click(StartStop());
  ASSERT_TRUE(WaitForState(SERVICE_RUNNING));
  uint32_t pid = ProcessId();
  // Page 1 becomes the active page, the one whose restart choice Apply consults.
  ClickTab(1);

  {
    // Stored flag off: asked once, by the closing page 1; No leaves the service alone.
    MessageBoxAnswerer boxes({QMessageBox::No});
    // Page 0 is modified while page 1 is shown, so the stamp and the question come from the apply
    // itself, not from the modified page being active.
    m_Pages[0]->SetModified();
    Click(Button("ApplyButton"));
    ASSERT_EQ(boxes.Seen().size(), 1u) << boxes.Texts();
    EXPECT_EQ(boxes.Seen()[0].text,
              "In order to apply any changes made, the Tavish Monitor service must be restarted.\n\nWould you like to "
              "restart the Tavish Monitor now ...?");
    EXPECT_EQ(boxes.Seen()[0].caption, "Apply Changes Now");
    EXPECT_EQ(UpdateTime(), "March 05, 2007 14:03:09");
    // Apply clears the modified state and leaves the sheet open.
    EXPECT_FALSE(Button("ApplyButton")->isEnabled());
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(ProcessId(), pid);
  }
  {
    // Stored flag on: restarted without a question.
    MessageBoxAnswerer boxes;
    ASSERT_EQ(vlZTREG_WriteFlag(kProductKey, "StartAutomatically", 1), 0);
    m_Pages[1]->SetModified();
    Click(Button("ApplyButton"));
    EXPECT_TRUE(boxes.Seen().empty()) << boxes.Texts();
    EXPECT_TRUE(WaitForState(SERVICE_RUNNING));
    // A new process id proves the service was restarted, not merely left running.
    EXPECT_NE(ProcessId(), pid);
    pid = ProcessId();
  }
  {
    // A closing page with a choice of its own overrides the stored flag; Yes restarts.
    MessageBoxAnswerer boxes({QMessageBox::Yes});
    // With the stored flag now on, page 3's own false still brings up one question, which Yes
    // answers.
    m_Pages[3]->restart = false;
    ClickTab(3);
    m_Pages[2]->SetModified();
    HKEY key;
    ASSERT_EQ(vlZTREG_OpenKey(kProductKey, kRegWriteValues, &key), 0);
    // The stored stamp is removed before OK, so the check below shows that OK writes it again.
    EXPECT_NE(vlZTREG_DeleteValue(key, "LastConfigUpdateTime"), 0);
    vlZTREG_CloseKey(key);
    Click(Button("OKButton"));
    EXPECT_EQ(boxes.Seen().size(), 1u) << boxes.Texts();
    EXPECT_EQ(UpdateTime(), "March 05, 2007 14:03:09");
    EXPECT_TRUE(WaitForState(SERVICE_RUNNING));
    EXPECT_NE(ProcessId(), pid);
    EXPECT_FALSE(sheet.isVisible());
  }
}

TEST_F(SheetTest, HelpOpensTheActivePagesTopic) {
  // Help is looked up under the stored Home directory, so the test points Home at a scratch path
  // and creates the help file there.
  ASSERT_EQ(vlZTREG_WriteString(kProductKey, "Home", path("home")), 0);
  ASSERT_TRUE(MakeDirectories(path("home/Help")));
  testing::WriteFile(path("home/Help/Velmora Tavish Log Monitor.htm"), "<html></html>");
  DesktopRecorder desktop;
  ShowSheet();
  for (int tab : {0, 1, 2, 3}) {
    ClickTab(tab);
    Click(Button("HelpButton"));
  }
  // F1 opens the topic of the active page, still tab 3, so the fifth topic repeats the fourth.
  QTest::keyClick(m_Sheet.get(), Qt::Key_F1);
  ASSERT_EQ(desktop.Opened().size(), 5u);
  const char* topics[] = {"EventLogsAndFAndPLogFile", "LoggingPerformanceDataFile", "Alerting", "ZTSettings",
                          "ZTSettings"};
  // Only the URL fragment is compared, since it names the topic of each page.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(desktop.Opened()[i].fragment().toStdString(), topics[i]);
}

}  // namespace
}  // namespace vlzt
