// The start of the utility as a user sees it: the server from the command line or from the
// server dialogs, the connection to it, the sheet it opens, and where the utility logs.
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "platform/machine_root.h"
#include "support/names.h"
#include "support/vlZTREG.h"
#include "tests/utility/ui_testing.h"
#include "utility/application.h"
#include "utility/server_connection.h"
#include "utility/server_name_dlg.h"
#include "utility/tavish_monitor_sheet.h"

namespace vlzt {
namespace {

using namespace platform;
using testing::Child;
using testing::Click;
using testing::MessageBoxAnswerer;
using testing::OnModal;

constexpr const char* kConnectFailure =
    "Unable to connect to the requested server. Please check that the name is correct, the server is available on "
    "the network, and you have sufficient permissions to access it's Registry database ...";

class StartupTest : public testing::UtilityTest {
 protected:
  // Makes "LabHost" this computer's name in the registry, so the lower-case "labHOST" case below
  // counts as local. It also maps SERVER2 to a second machine root; with `false`, no monitor
  // service is registered there.
  void SetUp() override {
    UtilityTest::SetUp();
    ASSERT_EQ(vlZTREG_WriteString("SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName", "ComputerName",
                                  "LabHost"),
              0);
    AddComputer("SERVER2", false);
  }
  // What the sheet showed when it opened; it is then cancelled.
  struct SheetSeen {
    bool opened = false;
    std::string title;
    bool displayLog = false;
  };
  // Closes the sheet as soon as it opens, noting what it showed.
  void CloseSheetWhenOpen() {
    // Assigning a new OnModal destroys any earlier watcher, so only one sheet watcher polls at a
    // time. It must be armed before Run, because the sheet is modal and Run returns only after it
    // closes. Callers reset m_Seen themselves.
    m_SheetWatch = std::make_unique<OnModal>("vlzt::CTavishMonitorSheet", [this](QWidget* w) {
      auto* sheet = static_cast<CTavishMonitorSheet*>(w);
      // Everything is read before Cancel is clicked, because the sheet is gone after that.
      // displayLog records whether the sheet enabled its Display Log command.
      m_Seen = {true, sheet->windowTitle().toStdString(),
                sheet->ServiceButton(CTavishMonitorSheet::kDisplayLogCommand)->isEnabled()};
      Click(Child<QPushButton>(sheet, "CancelButton"));
    });
  }
  int Run(QStringList arguments) {
    // Makes the list look like a full argv with the program name first, so {"SERVER2"} reaches the
    // utility as "vlZTLogCfg SERVER2".
    arguments.prepend("vlZTLogCfg");
    return RunConfigurationUtility(arguments);
  }

  SheetSeen m_Seen;
  std::unique_ptr<OnModal> m_SheetWatch;
};

TEST_F(StartupTest, ServerFromTheCommandLine) {
  struct Case {
    QStringList arguments;
    const char* title;
    bool remote;
  };
  // The three cases expect the following. A name equal to this computer's name, in any case, is
  // local. Words starting with '-' or '/' are passed over, the first other word is the server, and
  // later words are ignored. Leading backslashes are accepted and kept in the title as typed.
  const Case cases[] = {
      {{"labHOST"}, "Velmora Tavish Configuration Utility - Local Machine", false},
      {{"-verbose", "/x", "SERVER2", "ignored"}, "Velmora Tavish Configuration Utility on SERVER2", true},
      {{"\\\\server2"}, "Velmora Tavish Configuration Utility on \\\\server2", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    // Each case starts connected locally, so a remote connection left by the previous case cannot
    // satisfy the RemoteRoot check.
    vlZTREG_Connect("");
    m_Seen = {};
    // Declared inside the loop, so each case sees only its own message boxes.
    MessageBoxAnswerer boxes;
    CloseSheetWhenOpen();
    EXPECT_EQ(Run(c.arguments), 0);
    EXPECT_TRUE(m_Seen.opened);
    EXPECT_EQ(m_Seen.title, c.title);
    // Display Log is expected only for a local server, since the log it opens is on this computer.
    EXPECT_EQ(m_Seen.displayLog, !c.remote);
    EXPECT_EQ(vlZTREG_RemoteRoot() != nullptr, c.remote) << "connected only to another computer";
    EXPECT_TRUE(boxes.Seen().empty()) << boxes.Texts();
  }
}

TEST_F(StartupTest, AnUnknownServerEndsTheProgram) {
  MessageBoxAnswerer boxes;
  CloseSheetWhenOpen();
  // A server that cannot be reached makes Run return 1, while a cancelled dialog returns 0.
  EXPECT_EQ(Run({"NOWHERE"}), 1);
  ASSERT_EQ(boxes.Seen().size(), 1u) << boxes.Texts();
  EXPECT_EQ(boxes.Seen()[0].text, kConnectFailure);
  EXPECT_EQ(boxes.Seen()[0].caption, "Unable to Connect");
  EXPECT_EQ(boxes.Seen()[0].icon, QMessageBox::Warning);
  // Lets pending timers run, so that a sheet opening late would still be caught by the watcher.
  QTest::qWait(50);
  EXPECT_FALSE(m_Seen.opened) << "the sheet never opens";
  EXPECT_EQ(vlZTREG_RemoteRoot(), nullptr);
}

TEST_F(StartupTest, WithoutAServerTheUserIsAskedAndMayCancel) {
  std::string proposed;
  // With no arguments the server-name dialog opens first. The callback records the proposed text
  // and cancels.
  OnModal ask("vlzt::CServerNameDlg", [&](QWidget* dialog) {
    EXPECT_EQ(dialog->windowTitle(), "Velmora Tavish Monitors");
    proposed = Child<QLineEdit>(dialog, "ServerField")->text().toStdString();
    Click(Child<QPushButton>(dialog, "CancelButton"));
  });
  CloseSheetWhenOpen();
  // Cancelling the dialog ends the program with 0 and never opens the sheet.
  EXPECT_EQ(Run({}), 0);
  EXPECT_EQ(proposed, "--- Connect to the Local Server ---");
  QTest::qWait(50);
  EXPECT_FALSE(m_Seen.opened);
}

TEST_F(StartupTest, TheServerDialogRetriesUntilAServerAnswers) {
  MessageBoxAnswerer boxes;
  std::vector<std::string> afterFailure;
  OnModal ask("vlzt::CServerNameDlg", [&](QWidget* dialog) {
    auto* field = Child<QLineEdit>(dialog, "ServerField");
    // All three tries run inside one modal callback. Each failing OK shows a warning box, which
    // the MessageBoxAnswerer timer answers in the nested event loop, and the dialog stays open.
    for (const char* name : {"NOWHERE", "---", "SERVER2"}) {
      // selectAll makes keyClicks replace the previous text instead of appending to it.
      field->selectAll();
      QTest::keyClicks(field, name);
      Click(Child<QPushButton>(dialog, "OKButton"));
      // A dialog still visible after OK means the try failed. The entry records whether the field
      // was left editable.
      if (dialog->isVisible())
        afterFailure.push_back(field->text().toStdString() + (field->isEnabled() ? " enabled" : " disabled"));
    }
  });
  CloseSheetWhenOpen();
  EXPECT_EQ(Run({}), 0);
  // Two boxes are expected, for NOWHERE and for "---"; SERVER2 connects and closes the dialog.
  ASSERT_EQ(boxes.Seen().size(), 2u) << boxes.Texts();
  EXPECT_EQ(boxes.Seen()[0].text, kConnectFailure);
  EXPECT_TRUE(boxes.Seen()[0].owned) << "owned by the dialog";
  EXPECT_EQ(afterFailure, (std::vector<std::string>{"NOWHERE enabled", "--- enabled"}))
      << "\"---\" alone is a name, not this computer";
  EXPECT_EQ(m_Seen.title, "Velmora Tavish Configuration Utility on SERVER2");
  EXPECT_NE(vlZTREG_RemoteRoot(), nullptr);
}

TEST_F(StartupTest, AnyLineBeginningWithThreeDashesIsThisComputer) {
  for (const char* typed : {"--- Connect to the Local Server ---", "----", "---SERVER2"}) {
    SCOPED_TRACE(typed);
    // A fresh dialog for each value, so no text or result carries over between values.
    CServerNameDlg dialog;
    dialog.show();
    auto* field = Child<QLineEdit>(&dialog, "ServerField");
    field->clear();
    QTest::keyClicks(field, typed);
    // Return triggers the dialog's default button.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // A line that starts with three dashes and has more after them maps to the empty server name
    // and clears the field; "---" alone does not, as the previous test shows.
    EXPECT_EQ(dialog.ServerName(), "");
    EXPECT_EQ(field->text(), "");
    EXPECT_EQ(vlZTREG_RemoteRoot(), nullptr);
  }
}

TEST_F(StartupTest, TheServerListOffersTheComputerMap) {
  std::string map = testing::ReadFile(JoinPath(root(), "computers"));
  // Adds this computer's own name, two names whose case decides their order, and an entry with a
  // relative path. None of "LabHost" or "broken" is expected in the list.
  testing::WriteFile(JoinPath(root(), "computers"), map + "LabHost=" + path("self") + "\nalpha=" + path("alpha") +
                                                        "\nZeta=" + path("zeta") + "\nbroken=relative\n");
  MessageBoxAnswerer boxes;
  std::vector<std::string> lines;
  CServerNameDlg dialog;
  dialog.show();
  OnModal pick("vlzt::CSelectServerDlg", [&](QWidget* select) {
    EXPECT_EQ(select->windowTitle(), "Please select the Server you wish to Configure");
    auto* list = Child<QListWidget>(select, "ServerList");
    for (int i = 0; i < list->count(); ++i) lines.push_back(list->item(i)->text().toStdString());
    Click(Child<QPushButton>(select, "OKButton"));
    // OK with nothing selected shows a prompt, answered by `boxes`, and must not close the list.
    EXPECT_TRUE(select->isVisible()) << "OK without a choice keeps the list open";
    QListWidgetItem* server2 = list->findItems("SERVER2", Qt::MatchExactly).value(0);
    ASSERT_NE(server2, nullptr);
    QPoint at = list->visualItemRect(server2).center();
    // One click selects SERVER2 and the double-click chooses it, which closes the list.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
  });
  Click(Child<QPushButton>(&dialog, "BrowseButton"));
  // The local line comes first. The names are in byte order, so upper case "SERVER2" and "Zeta"
  // precede "alpha".
  EXPECT_EQ(lines, (std::vector<std::string>{"--- Connect to the Local Server ---", "SERVER2", "Zeta", "alpha"}))
      << "sorted, without this computer's own name";
  ASSERT_EQ(boxes.Seen().size(), 1u) << boxes.Texts();
  EXPECT_EQ(boxes.Seen()[0].text, "Please select the server you wish to connect to  ...");
  EXPECT_EQ(boxes.Seen()[0].caption, "Tavish Monitor Configuration Utility");
  EXPECT_EQ(Child<QLineEdit>(&dialog, "ServerField")->text(), "SERVER2");
  EXPECT_EQ(vlZTREG_RemoteRoot(), nullptr) << "choosing connects nothing yet";
}

TEST_F(StartupTest, TheUtilityLogsOnThisComputerWhicheverServerItConfigures) {
  // Different LogFile values on this computer and on SERVER2. The log must appear under the local
  // value even though SERVER2 is the server being configured.
  ASSERT_EQ(vlZTREG_WriteString(kProductKey, "LogFile", "utility.log"), 0);
  ASSERT_EQ(vlZTREG_Connect("SERVER2"), 0);
  ASSERT_EQ(vlZTREG_WriteString(kProductKey, "LogFile", "remote.log"), 0);
  // Back to the local connection before Run, so Run itself makes the remote connection.
  ASSERT_EQ(vlZTREG_Connect(""), 0);
  MessageBoxAnswerer boxes;
  OnModal sheet("vlzt::CTavishMonitorSheet", [](QWidget* sheet) {
    // SERVER2 has no monitor service: the failure is logged.
    Click(static_cast<CTavishMonitorSheet*>(sheet)->ServiceButton(CTavishMonitorSheet::kStartStopCommand));
    Click(Child<QPushButton>(sheet, "CancelButton"));
  });
  EXPECT_EQ(Run({"SERVER2"}), 0);
  // Read from this computer's root under the local LogFile name, not from SERVER2's root.
  std::string log = testing::ReadFile(JoinPath(root(), "log/utility.log"));
  EXPECT_NE(log.find("vlZTLogCfg CServiceController::StartServer: Warning: Unable to find the service"),
            std::string::npos)
      << log;
  // The one box is the start failure shown to the user.
  EXPECT_EQ(boxes.Seen().size(), 1u) << boxes.Texts();
}

}  // namespace
}  // namespace vlzt
