// Compiling a script: markers, the length form of the message marker, the 258-character
// pieces, bytes copied unchanged, the missing-script report, and the compiled file created
// afresh and private.
#include "alertengine/script_compiler.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/process.h"
#include "tests/alertengine/alertengine_fixture.h"

namespace vlzt {
namespace {

using testing::ReadFile;

class ScriptCompilerTest : public testing::AlertEngineTest {
 protected:
  // Fixed values that the expected texts are built from; LevelNumber 3 is what <$$ALERTLEVEL>
  // prints.
  SubstitutionRecord Record(const std::string& message) {
    SubstitutionRecord r;
    r.Message = message;
    r.Title = "Disk errors";
    r.TimeLogged = "05/03/2007 09:07:03";
    r.TimeNow = "05/03/2007 09:08:00";
    r.Info1 = "app.log";
    r.Info2 = "/var/log/app.log";
    r.Info3 = "check three";
    r.Source = "app.log";
    r.OSName = "Debian";
    r.ServicePack = "6.1";
    r.LevelNumber = 3;
    return r;
  }
  // Compiles `script` for an alert of `errorType`; the compiled text ("<failed>" on 0).
  std::string Compile(const std::string& script, const SubstitutionRecord& record, int32_t errorType = 4) {
    std::string in = Script("script.txt", script);
    std::string out = path("compiled.tmp");
    // Removed first because compiling refuses to write into a file that already exists.
    std::filesystem::remove(out);
    if (!SubstituteParams(errorType, in, out, record)) return "<failed>";
    return ReadFile(out);
  }
};

TEST_F(ScriptCompilerTest, MarkersAndTheMessageCutToALength) {
  std::string msg40(40, 'm');
  std::string msg300;
  // Cycling through the alphabet makes a cut at the wrong place show up in the comparison.
  for (int i = 0; i < 300; ++i) msg300 += static_cast<char>('a' + i % 26);
  // In these cases the length form keeps the first n characters. An n of 0, a negative n or an n
  // of at least the message length keeps the whole message. A non-numeric or empty n, or more than
  // 49 characters before the ">", gives [not defined]. Markers match in any case. Everything from
  // a "<$$" to the next ">" counts as one marker, so "<$$ and <$$UNKNOWN>" becomes one unknown
  // marker. A "<$$" with no ">" after it is copied as it is.
  struct Case {
    std::string script;
    std::string message;
    std::string compiled;
    int32_t errorType = 4;
  } cases[] = {
      {"<$$TITLE> on <$$SERVER>: <$$error>\n", "disk full", "Disk errors on TESTSRV: disk full\n"},
      {"<$$LogFile>|<$$FILEPATH>|<$$LOGFILECHECK>|<$$ALERTLEVEL>|<$$TIMELOGGED>", "m",
       "app.log|/var/log/app.log|check three|3|05/03/2007 09:07:03"},
      {"<$$EVENTLOG>", "m", "[not defined]", 16},
      {"<$$ERROR,100>", msg40, msg40},
      {"<$$ERROR,100>", msg300, msg300.substr(0, 100)},
      {"<$$Error,  5>.", msg300, msg300.substr(0, 5) + "."},
      {"<$$ERROR,0>", msg40, msg40},
      {"<$$ERROR,-5>", msg40, msg40},
      {"<$$ERROR,40>", msg40, msg40},
      {"<$$ERROR,39>", msg40, msg40.substr(0, 39)},
      {"<$$ERROR,abc>", msg40, "[not defined]"},
      {"<$$ERROR,>", msg40, "[not defined]"},
      {"<$$ERROR," + std::string(38, ' ') + "12>", msg40, msg40.substr(0, 12)},   // 49 before the ">"
      {"<$$ERROR," + std::string(39, ' ') + "12>", msg40, "[not defined]"},       // 50
      {"a < b <$$ and <$$UNKNOWN> > c", "m", "a < b [not defined] > c"},
      {"<$$ never closed", "m", "<$$ never closed"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Compile(c.script, Record(c.message), c.errorType), c.compiled) << c.script;
}

TEST_F(ScriptCompilerTest, PiecesOf258CharactersAndBytesCopiedUnchanged) {
  SubstitutionRecord r = Record("m");
  // The marker ends at the 258th character: replaced. One further on: split, copied as text.
  std::string inside = std::string(249, 'a') + "<$$TITLE>\n";
  // The marker starts after 249 characters, so 249 + 9 = 258 and it ends exactly at the piece end.
  // After 250 it would end at 259 and straddle two pieces.
  std::string split = std::string(250, 'a') + "<$$TITLE>\n";
  EXPECT_EQ(Compile(inside, r), std::string(249, 'a') + "Disk errors\n");
  EXPECT_EQ(Compile(split, r), split);
  // Each line starts a new piece.
  EXPECT_EQ(Compile(split + split.substr(250), r), split + "Disk errors\n");
  // Line ends, control bytes and NULs are copied as they are; no line end is added.
  std::string bytes = std::string("a\r\nb\0c\x01\xff<$$TITLE>", 17);
  // bytes holds 17 bytes counting its NUL: 8 plain bytes, then the 9-character marker, which
  // becomes the 11-character title.
  EXPECT_EQ(Compile(bytes, r), std::string("a\r\nb\0c\x01\xff", 8) + "Disk errors");
  // A 1 MB line.
  std::string big = "<$$TITLE>" + std::string(1 << 20, 'z') + "<$$TITLE>";
  std::string compiled = Compile(big, r);
  // Each of the two markers grows from 9 to 11 characters, so +4 shows that both were replaced.
  EXPECT_EQ(compiled.size(), big.size() + 4);
  EXPECT_EQ(compiled.rfind("Disk errors", 0), 0u);
}

TEST_F(ScriptCompilerTest, ValuesCannotAddLinesOfTheirOwn) {
  SubstitutionRecord r = Record("disk full\nZT-Server: attacker.example\r\nZT-SendTo: x@attacker.example");
  r.Title = "title\nZT-Port: 1";
  // Each CR and LF in a value becomes a blank, so "\r\n" turns into two blanks and a value can
  // never start a ZT- line of its own.
  EXPECT_EQ(Compile("ZT-Server: good\nAlert <$$TITLE>: <$$ERROR>\n", r),
            "ZT-Server: good\nAlert title ZT-Port: 1: disk full ZT-Server: attacker.example  ZT-SendTo: "
            "x@attacker.example\n");
}

TEST_F(ScriptCompilerTest, MissingScriptIsAnErrorOnceThenADetail) {
  SubstitutionRecord r = Record("m");
  std::string missing = path("no such script.bat");
  std::string out = path("compiled.tmp");
  const std::string text =
      "Unable to open the Alert Engine script file " + missing +
      ". Please check this file exists and is accessible to the Tavish Monitor";
  // The same script fails three times, once written with quotes. The first failure is logged as
  // ERROR and the next two as DETAIL, so the quoted and unquoted forms count as one script.
  EXPECT_EQ(SubstituteParams(4, missing, out, r), 0);
  EXPECT_EQ(SubstituteParams(4, "\"" + missing + "\"", out, r), 0);
  EXPECT_EQ(SubstituteParams(4, missing, out, r), 0);
  EXPECT_EQ(CountLogged("ERROR", "vlZTAlertEngine", "SubstituteParams", text), 1);
  EXPECT_EQ(CountLogged("DETAIL", "vlZTAlertEngine", "SubstituteParams", text), 2);
  // A failed compile leaves no output file behind.
  EXPECT_FALSE(std::filesystem::exists(out));

  // A quoted path with blanks is opened without its quotes.
  std::string spaced = Script("with space.txt", "<$$TITLE>");
  EXPECT_EQ(SubstituteParams(4, "\"" + spaced + "\"", out, r), 1);
  EXPECT_EQ(ReadFile(out), "Disk errors");
}

TEST_F(ScriptCompilerTest, CompiledFileIsNewPrivateAndNeverALink) {
  SubstitutionRecord r = Record("m");
  std::string script = Script("script.txt", "<$$TITLE>");
  std::string out = path("compiled.tmp");
  ASSERT_EQ(SubstituteParams(4, script, out, r), 1);
  struct stat st;
  ASSERT_EQ(lstat(out.c_str(), &st), 0);
  // Only the owner can read and write the compiled file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::string createFailure = "Unable to create the Alert Engine script file " + out +
                                    ". The file cannot be craeted/opened";
  // A file already there is not written into.
  EXPECT_EQ(SubstituteParams(4, script, out, r), 0);
  EXPECT_TRUE(EngineLogged("SubstituteParams", createFailure));
  // Nor is a link planted in its place followed.
  std::filesystem::remove(out);
  std::string target = path("victim");
  testing::WriteFile(target, "precious");
  ASSERT_EQ(symlink(target.c_str(), out.c_str()), 0);
  // The planted link is not followed, and its target keeps its contents.
  EXPECT_EQ(SubstituteParams(4, script, out, r), 0);
  EXPECT_EQ(ReadFile(target), "precious");
}

// Runs `compiled` with /bin/sh as a batch entry is run; what it wrote to standard output.
std::string RunShell(const std::string& compiled, const std::string& folder) {
  platform::ProcessOptions options;
  options.workingDirectory = folder;
  options.stdoutFile = folder + "/stdout.txt";
  // The path is quoted as one command, so a folder with blanks still starts it. The output goes to
  // a file that is read back after the wait.
  auto process = platform::Process::Start("\"" + compiled + "\"", options);
  if (!process) return "<not started>";
  process->Wait(30000);
  return ReadFile(options.stdoutFile);
}

TEST_F(ScriptCompilerTest, ShellValuesAreQuotedWhereTheirMarkerStandsAcrossPieces) {
  // Command substitution, backquotes, both quote kinds, a backslash and a variable in one value;
  // any of them running would create PWNED or change the printed text.
  const std::string hostile = "$(touch PWNED) `touch PWNED` \"; touch PWNED; echo \" it's \\ ${HOME}";
  SubstitutionRecord r = Record(hostile);
  r.Title = "a\ntouch PWNED";
  std::string out = path("compiled.bat");
  struct Case {
    std::string script;
    std::string printed;
  } cases[] = {
      {"printf '%s|' <$$ERROR> \"<$$ERROR>\" '<$$ERROR>' <$$TITLE>\n", hostile + "|" + hostile + "|" + hostile + "|" +
                                                                       "a\ntouch PWNED|"},
      // A double-quoted text that runs past a piece boundary and over a line end.
      {"printf '%s' \"" + std::string(300, 'x') + " <$$ERROR>\nnext line <$$TITLE>\"\n",
       std::string(300, 'x') + " " + hostile + "\nnext line a\ntouch PWNED"},
      {"printf '%s' \"$(printf '%s' \"<$$ERROR,14>\")\"\n", "$(touch PWNED)"},
      {"echo \"Alert: <$$ERROR>\"\n", "Alert: " + hostile + "\n"},
  };
  // The marker sits bare, in double quotes and in single quotes. 300 x's push it past the
  // 258-character piece end inside a double quote that also spans a line end. A length form sits
  // inside a nested command substitution, where 14 characters are exactly "$(touch PWNED)". In
  // shell mode the title's line break is kept, as data.
  for (const Case& c : cases) {
    std::filesystem::remove(out);
    ASSERT_EQ(SubstituteParams(4, Script("script.bat", c.script), out, r, ScriptValues::kShell), 1);
    // On failure the compiled text is printed to show how each value was quoted.
    EXPECT_EQ(RunShell(out, scratch()), c.printed) << c.script << "\n" << ReadFile(out);
    EXPECT_FALSE(std::filesystem::exists(path("PWNED"))) << c.script << "\n" << ReadFile(out);
  }
}

// With kByInterpreter, values are shell-quoted when the file has no #! line or its interpreter is
// sh, bash or dash, whether named directly or through env with options. Python and perl get the
// raw value.
TEST_F(ScriptCompilerTest, ScriptsTakeShellQuotingOnlyWhenAShellRunsThem) {
  SubstitutionRecord r = Record("it's $(x)");
  struct Case {
    std::string firstLine;
    bool quoted;
  } cases[] = {
      {"", true},
      {"#!/bin/sh", true},
      {"#! /bin/bash -e", true},
      {"#!/usr/bin/env sh", true},
      {"#!/usr/bin/env -S dash -e", true},
      {"#!/usr/bin/python3", false},
      {"#!/usr/bin/env perl -w", false},
  };
  std::string out = path("compiled.vbs");
  for (const Case& c : cases) {
    std::filesystem::remove(out);
    ASSERT_EQ(SubstituteParams(4, Script("script.vbs", c.firstLine + "\nx=<$$ERROR>\n"), out, r,
                               ScriptValues::kByInterpreter),
              1);
    // Skips the first line and its newline, including the empty first line of the first case.
    std::string body = ReadFile(out).substr(c.firstLine.size() + 1);
    // Quoted cases only check that the raw value did not appear unchanged; the exact quoting is
    // not fixed here.
    if (c.quoted) EXPECT_NE(body, "x=it's $(x)\n") << c.firstLine;
    else EXPECT_EQ(body, "x=it's $(x)\n") << c.firstLine;
  }
}

}  // namespace
}  // namespace vlzt
