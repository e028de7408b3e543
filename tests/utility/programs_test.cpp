// What the utility starts: programs from command lines, with and without waiting, and the
// help file, opened at a topic through the desktop's handler.
#include <QTest>
#include <chrono>
#include <fstream>
#include <thread>

#include "platform/machine_root.h"
#include "support/names.h"
#include "support/vlZTREG.h"
#include "tests/utility/ui_testing.h"
#include "utility/html_logging_page.h"
#include "utility/monitor_alerting_page.h"
#include "utility/monitor_event_logs_page.h"
#include "utility/monitor_logging_page.h"
#include "utility/programs.h"
#include "utility/utility_names.h"

namespace vlzt {
namespace {

using testing::DesktopRecorder;
using testing::MessageBoxAnswerer;
using testing::ReadFile;

class ProgramsTest : public testing::UtilityTest {};

bool Exists(const std::string& file) { return std::ifstream(file).good(); }

// The last two arguments are 1, 1 here and 0, 0 below. With 1, 1 the call returns only after the
// shell has finished, because where.txt is read straight after it. A return of 1 means the program
// was started. pwd prints the child's current directory, so the file's text shows that the second
// argument became that directory.
TEST_F(ProgramsTest, RunProgramWaitsOnlyWhenAskedAndUsesTheWorkingFolder) {
  ASSERT_TRUE(platform::MakeDirectories(path("work")));
  EXPECT_EQ(RunProgram("/bin/sh -c \"pwd > where.txt\"", path("work"), 1, 1), 1);
  // The expected text is the folder path plus the newline that pwd adds.
  EXPECT_EQ(ReadFile(path("work/where.txt")), path("work") + "\n") << "waited for, in the working folder";

  // Without waiting the call returns while the program still waits for its go.
  EXPECT_EQ(RunProgram("/bin/sh -c \"while [ ! -e go ]; do sleep 0.02; done; echo done > finished\"", path("work"), 0,
                       0),
            1);
  // The child loops until a file named go appears, so finished cannot exist yet. If the call had
  // waited for the child with 0, 0, it would never have returned.
  EXPECT_FALSE(Exists(path("work/finished")));
  // Creating go releases the child's loop. The child then writes finished and exits.
  testing::WriteFile(path("work/go"), "");
  // qWaitFor keeps processing events and polls for up to 30000 ms, because the child only checks
  // for go every 0.02 s.
  EXPECT_TRUE(QTest::qWaitFor([&] { return Exists(path("work/finished")); }, 30000));

  // A program that cannot be started gives 0. The log line quotes the whole command line,
  // arguments included, after the function's name.
  EXPECT_EQ(RunProgram(path("no-such-program") + " --help", "", 1, 1), 0);
  EXPECT_NE(Log().find("vlZTUTL RunProgram: Unable to start the program " + path("no-such-program") + " --help - error 2"),
            std::string::npos)
      << Log();
}

TEST_F(ProgramsTest, HelpFileOpensAtTheTopicOrSaysWhyNot) {
  // The recorder keeps the URLs the help launcher hands to the desktop, so Opened() can be checked
  // below.
  DesktopRecorder desktop;
  {
    // The answerer is scoped to this block, so its Seen() covers only the calls made while Home is
    // unset.
    MessageBoxAnswerer boxes;
    // The second argument decides reporting. With 0 the missing Home value fails silently; with 1
    // the same failure shows a box and writes an ERROR line to the log.
    EXPECT_EQ(vlZTUTL_LaunchHelpFile("#Alerting", 0), 0);
    EXPECT_TRUE(boxes.Seen().empty()) << "report 0 shows nothing";
    EXPECT_EQ(vlZTUTL_LaunchHelpFile("#Alerting", 1), 0);
    ASSERT_EQ(boxes.Seen().size(), 1u);
    EXPECT_EQ(boxes.Seen()[0].text, "The Home directory for the Tavish Monitor is not set in the local Registry");
    EXPECT_EQ(boxes.Seen()[0].caption, kApplicationTitle);
    EXPECT_NE(Log().find("ERROR  pid="), std::string::npos);
  }
  // A Home path with spaces checks that the file URL is built from a local path, as the
  // toLocalFile comparison below confirms.
  std::string home = path("home with spaces");
  ASSERT_EQ(vlZTREG_WriteString(kProductKey, "Home", home), 0);
  {
    MessageBoxAnswerer boxes;
    // Home is now set but the help file does not exist yet, so the call still returns 0. It shows
    // a warning with a different text and caption from the unset-Home case.
    EXPECT_EQ(vlZTUTL_LaunchHelpFile("#Alerting", 1), 0) << "the file is missing";
    ASSERT_EQ(boxes.Seen().size(), 1u);
    EXPECT_EQ(boxes.Seen()[0].text,
              "Unable to launch the HTML file because no file association is available for the browser or the "
              "required file is missing ...");
    EXPECT_EQ(boxes.Seen()[0].caption, "Velmora");
    EXPECT_EQ(boxes.Seen()[0].icon, QMessageBox::Warning);
  }
  ASSERT_TRUE(platform::MakeDirectories(home + "/Help"));
  testing::WriteFile(home + "/Help/Velmora Tavish Log Monitor.htm", "<html></html>");
  MessageBoxAnswerer boxes;
  // Once the file exists the call returns 1 and shows no box. The topic's leading '#' becomes the
  // URL fragment. An empty topic opens the file with no fragment at all.
  EXPECT_EQ(vlZTUTL_LaunchHelpFile("#ZTSettings", 1), 1);
  EXPECT_EQ(vlZTUTL_LaunchHelpFile("", 1), 1);
  EXPECT_TRUE(boxes.Seen().empty()) << boxes.Texts();
  ASSERT_EQ(desktop.Opened().size(), 2u);
  EXPECT_TRUE(desktop.Opened()[0].isLocalFile());
  EXPECT_EQ(desktop.Opened()[0].toLocalFile().toStdString(), home + "/Help/Velmora Tavish Log Monitor.htm");
  EXPECT_EQ(desktop.Opened()[0].fragment(), "ZTSettings");
  EXPECT_FALSE(desktop.Opened()[1].hasFragment());
}

TEST_F(ProgramsTest, TheShippedHelpFileHasEveryTopic) {
  // The manual is read from the source tree, so the test checks the file as shipped. An empty read
  // fails the test before any topic is looked up.
  std::string manual = ReadFile(std::string(VLZT_SOURCE_DIR) + "/utility/help/" + kHelpFileName);
  ASSERT_FALSE(manual.empty());
  // There are three fixed topics, plus each page's HelpTopic(). Every topic starts with '#', which
  // substr(1) strips to match the anchor's id attribute in the manual.
  std::vector<std::string> topics = {"#AddingaNewAdministrator", "#AddingaNewAlertEngineFile", "#AddingIPAddress"};
  for (const std::string& page : {CMonitorEventLogsPage().HelpTopic(), CMonitorLoggingPage().HelpTopic(),
                                  CMonitorAlertingPage().HelpTopic(), CHTMLLoggingPage().HelpTopic()})
    topics.push_back(page);
  for (const std::string& topic : topics)
    EXPECT_NE(manual.find("id=\"" + topic.substr(1) + "\""), std::string::npos) << topic;
}

}  // namespace
}  // namespace vlzt
