// Program log: line layout, type letters, levels, files and writers in several processes.
#include "support/vlZTLog.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <sstream>

#include "platform/machine_root.h"
#include "tests/testing/test_root.h"

namespace vlzt {
namespace {

using LogTest = testing::TestRoot;

// Splits the file's text at newlines with getline, so the newline characters are dropped and a
// last line without a trailing newline still counts as a line.
std::vector<std::string> Lines(const std::string& file) {
  std::vector<std::string> lines;
  std::istringstream in(testing::ReadFile(file));
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

TEST_F(LogTest, LineLayoutAndTypeLetters) {
  // SetFile returns nonzero when it takes a name and 0 when it refuses one; a bare name is placed
  // under the test root's log folder.
  ASSERT_NE(vlZTLog_SetFile("layout.log"), 0);
  EXPECT_EQ(vlZTLog_CurrentFile(), platform::JoinPath(root(), "log/layout.log"));
  // The type string gives one letter for each value that follows, so "sis" means string, integer,
  // string; these pieces are joined with no separator.
  vlZTLog_Message(3, 0, nullptr, "vlZTELog", "ServiceMain", "sis", "Waiting for server warm-up time (",
                  12, " secs.)");
  // Level 1 is expected to show as ERROR, level 3 as INFO and level 5 as DETAIL.
  vlZTLog_Message(1, 0, nullptr, "vlZTSvc", "Install", "sl", "Error: ", -1073741823);
  // The embedded newline must come out as a backslash followed by n, so the file keeps one line
  // for each call.
  vlZTLog_Message(5, 0, nullptr, "vlZTKeyword", "LoadKeywords", "s", std::string("two\nlines"));
  auto lines = Lines(vlZTLog_CurrentFile());
  ASSERT_EQ(lines.size(), 3u);
  // The captures are the level name, the module, the function and the text; before them come a
  // timestamp with milliseconds, the pid and the tid.
  std::regex layout(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (\w+) +pid=\d+ tid=\d+ (\S+) (\S+): (.*)$)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, layout)) << lines[0];
  EXPECT_EQ(m[1], "INFO");
  EXPECT_EQ(m[2], "vlZTELog");
  EXPECT_EQ(m[3], "ServiceMain");
  EXPECT_EQ(m[4], "Waiting for server warm-up time (12 secs.)");
  ASSERT_TRUE(std::regex_match(lines[1], m, layout));
  EXPECT_EQ(m[1], "ERROR");
  EXPECT_EQ(m[4], "Error: -1073741823");
  ASSERT_TRUE(std::regex_match(lines[2], m, layout));
  EXPECT_EQ(m[1], "DETAIL");
  EXPECT_EQ(m[4], "two\\nlines") << "one call stays one line";
  // 4294967295 passed as an unsigned 32-bit value is expected to print as -1, so the letter l
  // reads its value as signed 32-bit.
  EXPECT_EQ(vlZTLog_Format("ll", {LogValue(1), LogValue(uint32_t{4294967295u})}), "1-1");
}

TEST_F(LogTest, LevelFilterAndRefusedFiles) {
  ASSERT_NE(vlZTLog_SetFile("levels.log"), 0);
  // With level 2 set, a message is kept only when its level is 2 or lower: 3 is dropped, while 2
  // and 1 are written.
  vlZTLog_SetLevel(2);
  vlZTLog_Message(3, 0, nullptr, "m", "f", "s", "dropped");
  vlZTLog_Message(2, 0, nullptr, "m", "f", "s", "kept");
  // Neither refused name may replace the open file, so the message that follows must still land in
  // levels.log.
  EXPECT_EQ(vlZTLog_SetFile(std::string(260, 'x').c_str()), 0);
  EXPECT_EQ(vlZTLog_SetFile("/nonexistent-dir/\x01/none/x.log"), 0);
  vlZTLog_Message(1, 0, nullptr, "m", "f", "s", "still here");
  auto lines = Lines(platform::JoinPath(root(), "log/levels.log"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("kept"), std::string::npos);
  EXPECT_NE(lines[1].find("still here"), std::string::npos);
}

// A relative name is placed in the log folder and may not leave it: such a name cannot be
// used, the file in use stays, and nothing is made outside the folder.
TEST_F(LogTest, RelativeNamesThatLeaveTheLogFolderCannotBeUsed) {
  ASSERT_NE(vlZTLog_SetFile("kept.log"), 0);
  // The parent of the test root, checked below so that nothing is made one level above the root.
  const std::string base = root().substr(0, root().rfind('/'));
  // Each name either steps out with "..", has a "." or empty segment, ends with a slash, or uses a
  // backslash.
  const char* refused[] = {"../x.log", "../../x.log", "sub/../../x.log", "./x.log", "..", "sub//x.log",
                           "sub/./x.log", "x.log/", "..\\x.log"};
  for (const char* name : refused) EXPECT_EQ(vlZTLog_SetFile(name), 0) << name;
  vlZTLog_Message(1, 0, nullptr, "m", "f", "s", "after the refusals");
  EXPECT_EQ(vlZTLog_CurrentFile(), platform::JoinPath(root(), "log/kept.log"));
  EXPECT_NE(testing::ReadFile(vlZTLog_CurrentFile()).find("after the refusals"), std::string::npos);
  struct stat st;
  // The last path checks that the backslash name was not created as a literal file inside the log
  // folder either.
  for (const std::string& outside : {root() + "/x.log", base + "/x.log", root() + "/log/..\\x.log"})
    EXPECT_NE(stat(outside.c_str(), &st), 0) << outside;

  // Names inside the folder, and absolute names the administrator chose, are used.
  platform::MakeDirectories(platform::JoinPath(root(), "log/sub"));
  // Accepted because it stays inside the log folder; the subfolder has to exist first, which is
  // why it is made just above.
  EXPECT_NE(vlZTLog_SetFile("sub/inner.log"), 0);
  EXPECT_EQ(vlZTLog_CurrentFile(), platform::JoinPath(root(), "log/sub/inner.log"));
  // An absolute path outside the log folder is used exactly as given.
  EXPECT_NE(vlZTLog_SetFile((scratch() + "/absolute.log").c_str()), 0);
  EXPECT_EQ(vlZTLog_CurrentFile(), scratch() + "/absolute.log");
}

TEST_F(LogTest, ShowFlagUsesTheHookAndEventsAreLogged) {
  ASSERT_NE(vlZTLog_SetFile("show.log"), 0);
  std::string shown;
  // The lambda captures `shown` by reference, so it is cleared at once after use, before `shown`
  // goes out of scope.
  vlZTLog_SetMessageBoxHook([&](void*, int level, const std::string& text) {
    shown = std::to_string(level) + ":" + text;
  });
  // A show flag of 1 sends the level and the text to the hook.
  vlZTLog_Message(2, 1, nullptr, "vlZTLogCfg", "CMainFrame::OnStart", "s", "Cannot start");
  vlZTLog_SetMessageBoxHook(nullptr);
  EXPECT_EQ(shown, "2:Cannot start");

  int eventType = 0;
  // The sink is reset to nullptr right after the event for the same reason: it refers to a local
  // variable.
  vlZTLog_SetEventSink([&](int type, const char*, const char*, const std::string&) { eventType = type; });
  vlZTLog_Event(6, "vlZTELog", "ServiceMain", "ss", "Monitor ", "is starting");
  vlZTLog_SetEventSink(nullptr);
  EXPECT_EQ(eventType, 6);
  auto lines = Lines(vlZTLog_CurrentFile());
  // The shown message is still written to the file, and the event adds a second line that carries
  // EVENT-INFO for type 6.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("EVENT-INFO"), std::string::npos);
  EXPECT_NE(lines[1].find("Monitor is starting"), std::string::npos);
}

// Three forked children each write 300 lines of 3000 identical characters to one file; any line
// that mixes characters would mean writes interleaved.
TEST_F(LogTest, ProcessesSharingTheFileNeverMixInsideALine) {
  ASSERT_NE(vlZTLog_SetFile("shared.log"), 0);
  constexpr int kLines = 300;
  std::vector<pid_t> children;
  for (char tag : {'a', 'b', 'c'}) {
    pid_t child = fork();
    if (child == 0) {
      std::string body(3000, tag);
      for (int i = 0; i < kLines; ++i) vlZTLog_Message(3, 0, nullptr, "m", "f", "s", body);
      // _exit leaves the child without running the test framework's exit handlers, which belong to
      // the parent.
      _exit(0);
    }
    children.push_back(child);
  }
  for (pid_t c : children) waitpid(c, nullptr, 0);
  auto lines = Lines(vlZTLog_CurrentFile());
  ASSERT_EQ(lines.size(), 3u * kLines);
  for (const auto& line : lines) {
    // The first ": " ends the header, which here is "... m f: ", and the body follows it.
    size_t colon = line.find(": ");
    ASSERT_NE(colon, std::string::npos);
    std::string body = line.substr(colon + 2);
    // Comparing against body[0] lets the check pass whichever child wrote the line.
    ASSERT_EQ(body, std::string(3000, body[0])) << line.substr(0, 120);
  }
}

}  // namespace
}  // namespace vlzt
