// The Alert Engine's dispatch and runner: which entries run, how a specification is split,
// what a failure records, batch files and scripts run as programs (and left running past
// ActionTimeout), and the compiled file's name, mode and removal.
#include "alertengine/alert_engine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "alerting/stored_messages.h"
#include "platform/process.h"
#include "platform/system.h"
#include "tests/alertengine/alertengine_fixture.h"
#include "tests/testing/peer_process.h"

namespace vlzt {
namespace {

using testing::ReadFile;
using testing::WaitUntil;

constexpr const char* kMissingEntries =
    "One or more Tavish Monitor Alert Engine files cannot be run due to missing configuration entries. Please "
    "verify these settings using the Configuration Utility";

class AlertEngineDispatchTest : public testing::AlertEngineTest {
 protected:
  // A batch file that appends `word` and its first argument to the file "out".
  std::string Batch(const std::string& name, const std::string& word) {
    return Script(name, "echo \"" + word + " $1\" >> '" + path("out") + "'\n");
  }
  std::string Out() { return ReadFile(path("out")); }
  int Send(uint32_t level, const std::string& file) {
    return SendAlertViaAlertEngine(kScriptCMD, file, "ScriptCMDLevel", "ScriptCMD", level);
  }
};

TEST_F(AlertEngineDispatchTest, SplittingASpecification) {
  struct Case {
    std::string spec, path, arguments;
  } cases[] = {
      {"/opt/alert.sh", "/opt/alert.sh", ""},
      {"/opt/alert.sh one two", "/opt/alert.sh", "one two"},
      {"\"/opt/my scripts/alert.sh\" word", "\"/opt/my scripts/alert.sh\"", "word"},
      {"\"/opt/my scripts/alert.sh\"", "\"/opt/my scripts/alert.sh\"", ""},
      {"\"/opt/my scripts/alert.sh\"x y", "\"/opt/my scripts/alert.sh\"", " y"},
      {"/opt/my scripts/alert.sh", "/opt/my", "scripts/alert.sh"},
      {"\"/opt/unclosed quote", "\"/opt/unclosed quote", ""},
      {"/opt/a\"b c\"/d e", "/opt/a\"b c\"", "d e"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    std::string p, a;
    SplitScriptSpecification(c.spec, p, a);
    EXPECT_EQ(p, c.path) << c.spec;
    EXPECT_EQ(a, c.arguments) << c.spec;
  }
}

TEST_F(AlertEngineDispatchTest, EntriesByNumberLevelAndSchedule) {
  std::string alert = StoredAlert("disk full");
  // Entries 1 and 3 without a 2: the list ends at 2.
  Entry("ScriptCMD", 1, 1, Batch("one.bat", "one"));
  Entry("ScriptCMD", 3, 1, Batch("three.bat", "three"));
  EXPECT_EQ(Send(1, alert), 1);
  EXPECT_EQ(Out(), "one \n");

  // Levels: mask 6 takes Alert Levels 2 and 3 and the value 1023, not Alert Level 1.
  std::filesystem::remove(path("out"));
  ASSERT_EQ(vlZTREG_WriteNumber(kAlertEngineKey, "ScriptCMDLevel1", 6), 0);
  for (uint32_t level : {1u, 2u, 4u, 8u, 1023u}) Send(level, alert);
  EXPECT_EQ(Out(), "one \none \none \n");

  // A schedule that does not cover the present moment skips the entry.
  std::filesystem::remove(path("out"));
  SetLocalTime(2026, 12, 14, 12, 0, 0);  // a Monday
  ASSERT_EQ(vlZTREG_WriteString(kAlertEngineKey, "ScriptCMDMask1", "0100000"), 0);
  ASSERT_EQ(vlZTREG_WriteString(kAlertEngineKey, "ScriptCMDStartTime1", "13:00"), 0);
  ASSERT_EQ(vlZTREG_WriteString(kAlertEngineKey, "ScriptCMDEndTime1", "14:00"), 0);
  EXPECT_EQ(Send(2, alert), 1);
  EXPECT_EQ(Out(), "");
  SetLocalTime(2026, 12, 14, 13, 30, 0);
  EXPECT_EQ(Send(2, alert), 1);
  EXPECT_EQ(Out(), "one \n");
  EXPECT_TRUE(InternalErrors().empty());
}

TEST_F(AlertEngineDispatchTest, AnEntryWithoutAScriptIsAConfigurationError) {
  std::string alert = StoredAlert("disk full");
  Entry("ScriptCMD", 1, 1, "");
  Entry("ScriptCMD", 2, 1, Batch("two.bat", "two"));
  ASSERT_EQ(vlZTREG_WriteNumber(kAlertEngineKey, "ScriptCMDLevel3", 1), 0);  // no ScriptCMD3 at all
  EXPECT_EQ(Send(1, alert), 0);
  EXPECT_EQ(Send(1, alert), 0);
  EXPECT_EQ(Out(), "two \ntwo \n");
  auto errors = InternalErrors();
  ASSERT_EQ(errors.size(), 4u);
  for (const auto& e : errors) EXPECT_EQ(e, std::make_pair(std::string("Alert Engine Configuration Error"),
                                                          std::string(kMissingEntries)));
  // An alert of another level does not touch the entries.
  EXPECT_EQ(Send(2, alert), 1);
  EXPECT_EQ(InternalErrors().size(), 4u);
}

TEST_F(AlertEngineDispatchTest, QuotedPathsArgumentsAndTheRetryForBlanks) {
  std::string alert = StoredAlert("disk full");
  std::filesystem::create_directories(path("my scripts"));
  std::string spaced = Batch("my scripts/alert.bat", "spaced");

  EXPECT_EQ(RunAlertEngine(kScriptCMD, alert, "\"" + spaced + "\" word"), 1);
  EXPECT_EQ(RunAlertEngine(kScriptCMD, alert, spaced), 1);  // unquoted, no arguments: the retry
  EXPECT_EQ(Out(), "spaced word\nspaced \n");
  EXPECT_TRUE(InternalErrors().empty());

  // Unquoted with arguments: neither the first word nor the whole text is a file.
  const std::string joined = spaced + " word";
  const std::string text = "An error occurred while processing Alert Engine script " + joined;
  Entry("ScriptCMD", 1, 1, spaced + " word");
  EXPECT_EQ(Send(1, alert), 0);
  EXPECT_TRUE(EngineLogged("RunAlertEngine", text));
  EXPECT_TRUE(EngineLogged("SendAlertViaAlertEngine", "An error occurred within the Alert Engine whilst processing "
                                                     "the file " + joined + ". One or more alerts may not have been "
                                                     "sent"));
  auto errors = InternalErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], std::make_pair(std::string("Alert Engine Configuration Error"), text));
  EXPECT_EQ(Out(), "spaced word\nspaced \n");
}

TEST_F(AlertEngineDispatchTest, ABatchFileOutlivesActionTimeout) {
  SetConfig("ActionTimeout", 1);
  std::string alert = StoredAlert("disk full");
  std::string script = Script("slow.bat", "sleep 3\necho finished > '" + path("out") + "'\n");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(RunAlertEngine(kScriptCMD, alert, script), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2900));
  // The compiled copy is gone at once; the batch keeps running to its end.
  EXPECT_FALSE(std::filesystem::exists(CompiledScriptPath(kScriptCMD)));
  EXPECT_EQ(Out(), "");
  EXPECT_TRUE(WaitUntil([&] { return Out() == "finished\n"; }, std::chrono::seconds(30)));
  EXPECT_TRUE(HasActivity("Waiting for command to complete - timeout is 1secs. ..."));
}

TEST_F(AlertEngineDispatchTest, CompiledFileNameModeAndRemoval) {
  std::string alert = StoredAlert("disk full");
  std::string compiled = CompiledScriptPath(kScriptCMD);
  EXPECT_EQ(compiled, ServiceState().Home + "/" + std::to_string(platform::ProcessId()) + ".bat");
  EXPECT_EQ(CompiledScriptPath(kScriptVB), ServiceState().Home + "/" + std::to_string(platform::ProcessId()) + ".vbs");
  EXPECT_EQ(CompiledScriptPath(kScriptHTTP), ServiceState().Home + "/" + std::to_string(platform::ProcessId()) + ".tmp");

  // A stale file, or a link somebody planted, at that name is removed, never written through.
  std::string victim = path("victim");
  testing::WriteFile(victim, "precious");
  ASSERT_EQ(symlink(victim.c_str(), compiled.c_str()), 0);
  std::string script = Script("mode.bat", "stat -c '%a %n' \"$0\" > '" + path("out") + "'\n");
  EXPECT_EQ(RunAlertEngine(kScriptCMD, alert, script + " arg"), 1);
  EXPECT_EQ(ReadFile(victim), "precious");
  EXPECT_EQ(Out(), "600 " + compiled + "\n");
  EXPECT_FALSE(std::filesystem::exists(compiled));
  EXPECT_FALSE(std::filesystem::is_symlink(compiled));

  for (const char* line : {"Compiling ...", "Preparing the command "})
    EXPECT_TRUE(HasActivity(std::string(line) + (std::string(line) == "Compiling ..." ? "" : script + " arg"))) << line;
  EXPECT_TRUE(HasActivity("Running command CMD /c \"" + compiled + "\" arg"));
}

TEST_F(AlertEngineDispatchTest, ScriptsRunByTheirInterpreterLine) {
  std::string alert = StoredAlert("disk full", "Disk errors");
  std::string script = Script("alert.py",
                              "#!/usr/bin/python3\n"
                              "import sys\n"
                              "open('" + path("out") + "', 'w').write('<$$TITLE>|' + '|'.join(sys.argv[1:]))\n");
  EXPECT_EQ(RunAlertEngine(kScriptVB, alert, script + " first second"), 1);
  EXPECT_EQ(Out(), "Disk errors|first|second");
  EXPECT_TRUE(HasActivity("Running command CScript /nologo \"" + CompiledScriptPath(kScriptVB) + "\" first second"));

  // An interpreter that is not there: the script cannot be launched, which is logged and
  // recorded, and its compiled copy does not stay behind.
  std::string orphan = Script("orphan.py", "#!/nonexistent/interpreter\nprint('never')\n");
  EXPECT_EQ(RunAlertEngine(kScriptVB, alert, orphan), 0);
  const std::string failed = "Unable to launch the command or script CScript /nologo \"" +
                             CompiledScriptPath(kScriptVB) + "\" . The return code was 2";
  EXPECT_TRUE(EngineLogged("RunAlertEngine", failed));
  // The stored message carries the text with its quotes blanked, as every stored text.
  auto errors = InternalErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].first, "Alert Engine Configuration Error");
  EXPECT_EQ(errors[0].second, "Unable to launch the command or script CScript /nologo  " +
                                  CompiledScriptPath(kScriptVB) + "  . The return code was 2");
  EXPECT_FALSE(std::filesystem::exists(CompiledScriptPath(kScriptVB)));
}

TEST_F(AlertEngineDispatchTest, HandlerAndCompileFailuresAreToldApart) {
  std::string alert = StoredAlert("disk full");
  // A SysLog entry whose file is missing fails to compile: that message, not the SysLog one.
  std::string missing = path("missing-syslog.tmp");
  Entry("ScriptSysLog", 1, 1, missing);
  EXPECT_EQ(SendAlertViaAlertEngine(kScriptSysLog, alert, "ScriptSysLogLevel", "ScriptSysLog", 1), 0);
  EXPECT_TRUE(EngineLogged("RunAlertEngine", "An error occurred while processing Alert Engine script " + missing));

  // A handler that fails is recorded, and the entry still counts as run.
  std::string unknown = Script("unknown-host.tmp", "ZT-Server: no-such-host.invalid\n<$$ERROR>\n");
  std::string unsent = Script("no-url.tmp", "ZT-HTTPServer: 127.0.0.1\n");
  std::string nomail = Script("no-body.tmp", "ZT-Server: 127.0.0.1\n");
  EXPECT_EQ(RunAlertEngine(kScriptSysLog, alert, unknown), 1);
  EXPECT_EQ(RunAlertEngine(kScriptHTTP, alert, unsent), 1);
  EXPECT_EQ(RunAlertEngine(kScriptSMTP, alert, nomail), 1);
  auto text = [](const char* server, const std::string& file) {
    return std::string("An error occurred whilst the Alert Engine attempted to log an alert to the ") + server +
           " using the file " + file + ". Please check the Velmora log file & Configuration Utility settings";
  };
  auto errors = InternalErrors();
  ASSERT_EQ(errors.size(), 4u);
  EXPECT_EQ(errors[0].second, "An error occurred while processing Alert Engine script " + missing);
  EXPECT_EQ(errors[1].second, text("SysLog Server", unknown));
  EXPECT_EQ(errors[2].second, text("HTTP Server", unsent));
  EXPECT_EQ(errors[3].second, text("SMTP Server", nomail));
  EXPECT_TRUE(EngineLogged("RunAlertEngine", text("SysLog Server", unknown)));
  EXPECT_FALSE(std::filesystem::exists(CompiledScriptPath(kScriptSysLog)));
}

TEST_F(AlertEngineDispatchTest, HostileTextsReachABatchEntryAsDataOnly) {
  const std::string hostile[] = {
      "$(touch PWNED)", "`touch PWNED`", "x; touch PWNED", "x | touch PWNED", "it's \"quoted\" \\ && touch PWNED",
      "a\ntouch PWNED", "'; touch PWNED; echo '", "\"; touch PWNED; echo \"", "x\r\ntouch PWNED", "*",
  };
  // The marker bare, in double quotes (the natural way to keep a text one argument) and in
  // single quotes.
  const std::string out = path("echo.txt");
  const std::string templates[] = {
      "printf '%s|%s' <$$ERROR> <$$TEST> > '" + out + "'\n",
      "printf '%s|%s' \"<$$ERROR>\" \"<$$TEST>\" > '" + out + "'\n",
      "printf '%s|%s' '<$$ERROR>' '<$$TEST>' > '" + out + "'\n",
  };
  for (const std::string& text : hostile) {
    for (const std::string& batch : templates) {
      std::filesystem::remove(out);
      std::string script = Script("hostile.bat", batch);
      std::string alert = StoredAlert(text, text);
      std::string stored = ReadStoredText(alert, "Message", "");
      if (stored == text && ReadStoredText(alert, "ErrorTitle", "") == text) {
        // Through the entry itself, from the stored alert.
        ASSERT_EQ(RunAlertEngine(kScriptCMD, alert, script), 1) << text;
      } else {
        // A text a stored alert cannot hold (a line break, enclosing quotes): compiled and
        // run the way the entry runs its file.
        SubstitutionRecord r;
        r.Message = r.Title = text;
        std::string compiled = CompiledScriptPath(kScriptCMD);
        std::filesystem::remove(compiled);
        ASSERT_EQ(SubstituteParams(4, script, compiled, r, ScriptValues::kShell), 1);
        auto process = platform::Process::Start("\"" + compiled + "\"", platform::ProcessOptions());
        ASSERT_TRUE(process);
        process->Wait(30000);
        std::filesystem::remove(compiled);
      }
      EXPECT_EQ(ReadFile(out), text + "|" + text) << text << "\n" << batch;
      EXPECT_FALSE(std::filesystem::exists(path("home/PWNED"))) << text << "\n" << batch;
      EXPECT_FALSE(std::filesystem::exists(path("PWNED"))) << text << "\n" << batch;
    }
  }
}

TEST_F(AlertEngineDispatchTest, BatchFilesAndScriptsFindTheAlertInTheirEnvironment) {
  std::string alert = StoredAlert("disk 'full' $(touch PWNED)", "Disk check", 4, "info one", "app.log");
  const std::string show =
      "printf '%s|' \"$VLZT_MESSAGE\" \"$VLZT_TITLE\" \"$VLZT_SERVER\" \"$VLZT_LEVEL\" \"$VLZT_TIME\" "
      "\"$VLZT_SOURCE\" \"$VLZT_INFO1\" \"$VLZT_INFO2\" \"$VLZT_INFO3\" > '";
  const std::string expected = "disk 'full' $(touch PWNED)|Disk check|TESTSRV|3|05/03/2007 09:07:03|app.log|info one|"
                               "/var/log/app.log|check three|";
  EXPECT_EQ(RunAlertEngine(kScriptCMD, alert, Script("env.bat", show + path("batch.txt") + "'\n")), 1);
  EXPECT_EQ(ReadFile(path("batch.txt")), expected);
  EXPECT_EQ(RunAlertEngine(kScriptVB, alert,
                           Script("env.py", "#!/usr/bin/python3\nimport os\nopen('" + path("script.txt") +
                                                "', 'w').write(os.environ['VLZT_MESSAGE'] + '|' + "
                                                "os.environ['VLZT_INFO3'])\n")),
            1);
  EXPECT_EQ(ReadFile(path("script.txt")), "disk 'full' $(touch PWNED)|check three");
  EXPECT_FALSE(std::filesystem::exists(path("home/PWNED")));
}

}  // namespace
}  // namespace vlzt
