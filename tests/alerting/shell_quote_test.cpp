// Values placed into shell text by the real /bin/sh: every template position against hostile
// values, here-documents, arithmetic, and a script expanded line by line.
#include "alerting/shell_quote.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "alerting/substitution.h"
#include "tests/alerting/alerting_fixture.h"

namespace vlzt {
namespace {

class ShellQuoteTest : public testing::AlertingTest {
 protected:
  void SetUp() override {
    AlertingTest::SetUp();
    work_ = path("work");
    std::filesystem::create_directories(work_);
  }
  // Runs `script` with /bin/sh -c in a folder of its own; returns what it printed.
  std::string Run(const std::string& script) {
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    pid_t pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      int null = open("/dev/null", O_RDWR);  // the shell's complaints about nonsense templates
      dup2(null, 0);
      dup2(null, 2);
      if (chdir(work_.c_str()) != 0) _exit(126);
      execl("/bin/sh", "sh", "-c", script.c_str(), nullptr);
      _exit(127);
    }
    close(out[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return text;
  }
  // Whatever the value made the shell run shows up as a file in the work folder.
  bool RanSomething() {
    return !std::filesystem::is_empty(work_);
  }
  std::string Expand(const std::string& templ, const SubstitutionRecord& record, int32_t errorType = 4) {
    std::string out = "untouched";
    EXPECT_EQ(SubstituteParamsForShell(errorType, templ, out, record), 1);
    return out;
  }
  std::string work_;
};

std::string OneLine(std::string v) {
  for (char& c : v)
    if (c == '\n' || c == '\r') c = ' ';
  return v;
}

const std::vector<std::string>& HostileValues() {
  static const std::vector<std::string> values = {
      "$(touch PWNED)", "`touch PWNED`", "x; touch PWNED", "x | touch PWNED", "x & touch PWNED",
      "x && touch PWNED", "\"; touch PWNED; \"", "'; touch PWNED; '", "it's \"quoted\"",
      "\\", "a\\", "\\\\", "\\'", "\\\"", "\\`touch PWNED\\`", "\\$(touch PWNED)",
      "a\ntouch PWNED", "\ntouch PWNED", "a\rtouch PWNED\r", "a\r\ntouch PWNED", "*", "* .?[a]",
      "$HOME ${HOME} $1 $$", "}", "{x}", "${x:-$(touch PWNED)}", ")", "( touch PWNED )", "~root", "#x",
      "a=b", "-n", "EOF", "'", "\"", "`", "$", "", "   two  spaces  ", "\t", "if", "case x in *) touch PWNED;; esac",
      "caf\xc3\xa9 \xe2\x82\xac",
  };
  return values;
}

TEST_F(ShellQuoteTest, EveryPlaceOfTheMarkerKeepsEveryValueData) {
  struct Place {
    const char* name;
    std::string templ;
    std::string before = "";  // what the template prints around the value
    std::string after = "";
  };
  const Place places[] = {
      {"bare", "printf '%s' <$$ERROR>"},
      {"double quotes", "printf '%s' \"<$$ERROR>\""},
      {"double quotes with text", "printf '%s' \"Disk: <$$ERROR>!\"", "Disk: ", "!"},
      {"single quotes", "printf '%s' '<$$ERROR>'"},
      {"single quotes with text", "printf '%s' 'Disk: <$$ERROR>!'", "Disk: ", "!"},
      {"after a backslash", "printf '%s' \\<$$ERROR>"},
      {"after a backslash in double quotes", "printf '%s' \"\\<$$ERROR>\""},
      {"inside a word", "printf '%s' pre<$$ERROR>post", "pre", "post"},
      {"own $(...)", "printf '%s' \"$(printf '%s' <$$ERROR>)\""},
      {"own $(...) with double quotes", "printf '%s' \"$(printf '%s' \"<$$ERROR>\")\""},
      {"own $(...) with single quotes", "printf '%s' \"$(printf '%s' '<$$ERROR>')\""},
      {"own $(...) after a backslash", "printf '%s' \"$(printf '%s' \\<$$ERROR>)\""},
      {"own $(...) with a case", "printf '%s' \"$(case a in a) printf '%s' <$$ERROR>;; esac)\""},
      {"own backquotes", "printf '%s' \"`printf '%s' <$$ERROR>`\""},
      {"own backquotes with single quotes", "printf '%s' \"`printf '%s' '<$$ERROR>'`\""},
      {"own backquotes with double quotes", "printf '%s' \"`printf '%s' \\\"<$$ERROR>\\\"`\""},
      {"own backquotes after a backslash", "printf '%s' \"`printf '%s' \\<$$ERROR>`\""},
      {"backquotes in backquotes",
       "printf '%s' \"`printf '%s' \\\"\\`printf '%s' <$$ERROR>\\`\\\"`\""},
      {"${...} default", "printf '%s' ${UNSET_NAME:-<$$ERROR>}"},
      {"${...} default in double quotes", "printf '%s' \"${UNSET_NAME:-<$$ERROR>}\""},
      {"after a dollar", "printf '%s' $<$$ERROR>", "$"},
      {"after a dollar in double quotes", "printf '%s' \"$<$$ERROR>\"", "$"},
      {"before a comment", "printf '%s' <$$ERROR> # and <$$ERROR> again; touch PWNED2"},
      {"assignment", "V=<$$ERROR>; printf '%s' \"$V\""},
  };
  SubstitutionRecord record;
  for (const std::string& value : HostileValues()) {
    record.Message = value;
    for (const Place& place : places) {
      std::string script = Expand(place.templ, record);
      EXPECT_EQ(Run(script), place.before + value + place.after)
          << place.name << "\nvalue: " << value << "\nscript: " << script;
      EXPECT_FALSE(RanSomething()) << place.name << "\nvalue: " << value << "\nscript: " << script;
      std::filesystem::remove_all(work_);
      std::filesystem::create_directories(work_);
    }
  }
}

// A value as a line of a here-document body: line feeds become spaces, "<<-" takes leading
// tabs off, and a line that would read as the closing word keeps a space after it.
std::string BodyLine(const std::string& value, bool stripTabs) {
  std::string line = OneLine(value);
  if (stripTabs) line.erase(0, line.find_first_not_of('\t') == std::string::npos ? line.size()
                                                                                 : line.find_first_not_of('\t'));
  return line == "EOF" ? line + " " : line;
}

TEST_F(ShellQuoteTest, HereDocumentsCommentsContinuationsAndArithmetic) {
  struct Case {
    const char* name;
    std::string templ;
    std::string (*expected)(const std::string& value);
  };
  const Case cases[] = {
      {"here-document", "cat <<EOF\n<$$ERROR>\ntouch PWNED\nEOF\nprintf end",
       [](const std::string& v) { return BodyLine(v, false) + "\ntouch PWNED\nend"; }},
      {"quoted here-document", "cat <<'EOF'\n<$$ERROR>\ntouch PWNED\nEOF\nprintf end",
       [](const std::string& v) { return BodyLine(v, false) + "\ntouch PWNED\nend"; }},
      {"here-document without tabs", "cat <<-\"EOF\"\n\t<$$ERROR>\ntouch PWNED\n\tEOF\nprintf end",
       [](const std::string& v) { return BodyLine(v, true) + "\ntouch PWNED\nend"; }},
      {"here-document in $(...)", "printf '%s' \"$(cat <<EOF\nin: <$$ERROR>\nEOF\n)\"",
       [](const std::string& v) {
         std::string s = "in: " + OneLine(v);
         while (!s.empty() && s.back() == '\n') s.pop_back();
         return s;
       }},
      {"comment", "# note: <$$ERROR>\nprintf done", [](const std::string&) { return std::string("done"); }},
      // A backslash and a line feed are nothing: here "#" starts a comment, and "$(" a
      // command substitution.
      {"comment after a line continuation", "\\\n# <$$ERROR>\nprintf done",
       [](const std::string&) { return std::string("done"); }},
      {"$( split by a line continuation", "printf '%s' \"$\\\n(printf '%s' <$$ERROR>)\"",
       [](const std::string& v) { return v; }},
      // "$$" is the process number, not a "$" before "{": the here-document is one.
      {"here-document after $${", ": $${ <<E\n<$$ERROR>\nE\nprintf end",
       [](const std::string&) { return std::string("end"); }},
  };
  SubstitutionRecord record;
  std::vector<std::string> values = HostileValues();
  values.push_back("EOF\ntouch PWNED");
  values.push_back("\tEOF");
  for (const std::string& value : values) {
    record.Message = value;
    for (const Case& c : cases) {
      std::string script = Expand(c.templ, record);
      EXPECT_EQ(Run(script), c.expected(value)) << c.name << "\nvalue: " << value << "\nscript: " << script;
      EXPECT_FALSE(RanSomething()) << c.name << "\nvalue: " << value << "\nscript: " << script;
      std::filesystem::remove_all(work_);
      std::filesystem::create_directories(work_);
    }
  }
  // Arithmetic takes whole numbers only.
  record.LevelNumber = 3;
  record.Info1 = "x[$(touch PWNED)]";
  EXPECT_EQ(Run(Expand("printf '%s' $((<$$ALERTLEVEL> * 2)) $((<$$INFO1> + 1))", record)), "61");
  EXPECT_FALSE(RanSomething());
}

TEST_F(ShellQuoteTest, ValuesInTheHeadOfAParameterExpansionStayData) {
  // Where ${...} expects a parameter name or an operator, quotes mean nothing to the shell
  // and "}" ends it; the value is moved into the word part instead. What such a template
  // prints is of no use; it must run nothing.
  const std::string templates[] = {
      "printf '%s' ${<$$ERROR>}",        "printf '%s' \"${<$$ERROR>}\"", "printf '%s' ${#<$$ERROR>}",
      "printf '%s' ${x<$$ERROR>}",       "printf '%s' \"${x<$$ERROR>}\"", "printf '%s' ${x:<$$ERROR>}",
      "printf '%s' ${x#${#\"\\<$$ERROR>}", "printf '%s' ${#x<$$ERROR>}",   "printf '%s' ${1<$$ERROR>}",
  };
  SubstitutionRecord record;
  std::vector<std::string> values = HostileValues();
  for (const char* braces : {"}", "}}"}) {
    values.push_back(std::string(braces) + ";touch PWNED;{");
    values.push_back(std::string(braces) + "\ntouch PWNED\n");
  }
  for (const std::string& value : values) {
    record.Message = value;
    for (const std::string& templ : templates) {
      std::string script = Expand(templ, record);
      Run(script);
      EXPECT_FALSE(RanSomething()) << templ << "\nvalue: " << value << "\nscript: " << script;
      std::filesystem::remove_all(work_);
      std::filesystem::create_directories(work_);
    }
  }
}

TEST_F(ShellQuoteTest, AScriptExpandedLineByLineKeepsItsQuotingAcrossLines) {
  // The script of a batch file: quotes, comments with apostrophes, a here-document and a
  // case, each line handed over on its own as a file reader would.
  const std::string script =
      "# it's the administrator's note about <$$TITLE>\n"
      "printf '%s|' \"first line\n"
      "<$$ERROR>\"\n"
      "msg='<$$ERROR>'\n"
      "printf '%s|' \"$msg\"\n"
      "cat <<END\n"
      "<$$TITLE> at $(printf '%s' <$$ERROR>)\n"
      "END\n"
      "case <$$ERROR> in *) printf '%s|' <$$TITLE> ;; esac\n";
  SubstitutionRecord record;
  record.Message = "a'b\"c $(touch PWNED) `touch PWNED` \\ ;|&*\nd";
  record.Title = "t';touch PWNED;'\"";
  ShellQuoter quoter;
  size_t start = 0;
  while (start < script.size()) {
    size_t end = script.find('\n', start);
    end = end == std::string::npos ? script.size() : end + 1;
    ASSERT_EQ(SubstituteParamsForShell(4, std::string_view(script).substr(start, end - start), quoter, record), 1);
    start = end;
  }
  std::string expanded = quoter.Text();
  EXPECT_EQ(Run(expanded), "first line\n" + record.Message + "|" + record.Message + "|" + OneLine(record.Title) +
                               " at " + record.Message + "\n" + record.Title + "|")
      << expanded;
  EXPECT_FALSE(RanSomething()) << expanded;
}

TEST_F(ShellQuoteTest, PlainTextAndMarkersOfOtherTypesStayAsWritten) {
  SubstitutionRecord record;
  record.Message = "m";
  // Text without markers is copied unchanged, also a "$" at its end; a marker this alert
  // type lacks becomes "[not defined]" as data.
  EXPECT_EQ(Expand("echo \"$HOME\" 'x' \\; $", record), "echo \"$HOME\" 'x' \\; $");
  EXPECT_EQ(Expand("echo <$$EVENTLOG> <$$NOSUCH", record, 16), "echo '[not defined]' <$$NOSUCH");
  EXPECT_EQ(Expand("echo \"<$$ERROR>\" '<$$ERROR>' <$$ERROR>", record), "echo \"m\" 'm' 'm'");
}

}  // namespace
}  // namespace vlzt
