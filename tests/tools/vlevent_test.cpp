// vlevent: writing and querying events, sources with their own message files, logs, errors.
#include <sys/stat.h>

#include "platform/eventlog.h"
#include "platform/registry.h"
#include "tests/testing/test_root.h"

namespace vlzt {
namespace {

using namespace platform;
using testing::RunCommand;
using testing::WriteFile;

// Each test runs the built vlevent binary against the test root, then reads registry values or
// query output back.
class VleventTest : public testing::TestRoot {
 protected:
  // The arguments pass through a shell, so quotes in them group words as in a terminal. Stdin
  // comes from /dev/null so the tool never waits for input. The exit status is returned, and
  // output goes to out, or is discarded when none is given.
  int Vlevent(const std::string& args, std::string* out = nullptr) {
    std::string ignored;
    return RunCommand(testing::BinPath("vlevent") + " " + args + " </dev/null", out ? out : &ignored);
  }
  // The event IDs in the order a query printed them.
  static std::vector<std::string> Ids(const std::string& out) {
    std::vector<std::string> ids;
    // Each search restarts one byte past the last hit. 10 is the length of 'Event ID: ', so the ID
    // is the text from there to the end of the line.
    for (size_t at = out.find("Event ID: "); at != std::string::npos; at = out.find("Event ID: ", at + 1))
      ids.push_back(out.substr(at + 10, out.find('\n', at) - at - 10));
    return ids;
  }
};

TEST_F(VleventTest, WriteRegistersTheSourceAndQueryShowsTheMessage) {
  std::string out;
  // Option names and the log name match in any case, and /ID takes hex: 0x64 shows up later as
  // Event ID 100. The new source ends up registered with the generic message file.
  ASSERT_EQ(Vlevent("write /l application /So BackupJob /iD 0x64 /t Warning /c 3 /D 'Disk is full' /a second", &out), 0)
      << out;
  EXPECT_NE(out.find("SUCCESS: An event of type 'WARNING' was written to the 'Application' log with 'BackupJob' "
                     "as the source."),
            std::string::npos)
      << out;
  RegValue v;
  // The registration sits under kEventLogKey, then the log, then the source, and its
  // EventMessageFile names the generic file inside the root.
  ASSERT_EQ(RegGetValue(HKEY_LOCAL_MACHINE, std::string(kEventLogKey) + "\\Application\\BackupJob",
                        "EventMessageFile", &v), 0);
  EXPECT_EQ(RegDataString(v.data), root() + "/eventlog/Generic.msg");

  // 4294967295 is 0xFFFFFFFF. The query shows its low 16 bits as the event ID and its high 16 bits
  // as Qualifiers, both 65535, while ID 100 has no high bits and prints no Qualifiers line.
  ASSERT_EQ(Vlevent("WRITE /L Application /SO BackupJob /ID 4294967295 /T successaudit /D ok", &out), 0) << out;
  ASSERT_EQ(Vlevent("query APPLICATION", &out), 0) << out;
  EXPECT_NE(out.find("Event[0]:\n  Log Name: Application\n  Source: BackupJob\n"), std::string::npos) << out;
  // Record numbers start at 1, and events print oldest first as Event[0], Event[1] and so on.
  EXPECT_NE(out.find("  Event ID: 100\n  Category: 3\n  Level: Warning\n  Record Number: 1\n"), std::string::npos)
      << out;
  // A blank line separates each description from the next event.
  EXPECT_NE(out.find("  Description:\nDisk is full\n\nEvent[1]:"), std::string::npos) << out;
  EXPECT_NE(out.find("  Event ID: 65535\n  Qualifiers: 65535\n  Category: 0\n  Level: Audit Success\n"),
            std::string::npos)
      << out;
}

TEST_F(VleventTest, QueryCountAndDirection) {
  for (int id = 1; id <= 5; ++id)
    ASSERT_EQ(Vlevent("write /L System /SO Counter /ID " + std::to_string(id) + " /T INFORMATION /D n"), 0);
  std::string out;
  ASSERT_EQ(Vlevent("query system", &out), 0);
  // By default events come oldest first. /c:N keeps the first N in the chosen order, so with
  // /rd:true it yields the two newest.
  EXPECT_EQ(Ids(out), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  ASSERT_EQ(Vlevent("query System /c:2", &out), 0);
  EXPECT_EQ(Ids(out), (std::vector<std::string>{"1", "2"}));
  // Option names and their values match in any case.
  ASSERT_EQ(Vlevent("query System /RD:TRUE /C:2", &out), 0);
  EXPECT_EQ(Ids(out), (std::vector<std::string>{"5", "4"}));
  ASSERT_EQ(Vlevent("query System /rd:true", &out), 0);
  EXPECT_EQ(Ids(out), (std::vector<std::string>{"5", "4", "3", "2", "1"}));
  EXPECT_NE(out.find("Event[0]:\n  Log Name: System\n  Source: Counter\n"), std::string::npos) << out;
  // A log without events prints nothing and still exits 0.
  ASSERT_EQ(Vlevent("query Security", &out), 0);
  EXPECT_EQ(out, "");
}

TEST_F(VleventTest, SourceWithItsOwnMessageAndParameterFiles) {
  // A message file holds MessageId=N, the text lines and a line holding '.'. %1 and %2 take the
  // event's strings in order.
  WriteFile(path("svc.msg"), "MessageId=7036\nThe %1 service entered the %2 state.%0\n.\n");
  WriteFile(path("params.msg"), "MessageId=1\nrunning\n.\n");
  std::string out;
  ASSERT_EQ(Vlevent("source add System Control " + path("svc.msg") + " " + path("params.msg"), &out), 0) << out;
  EXPECT_NE(out.find("SUCCESS: The source 'Control' is registered under the log 'System'."), std::string::npos);
  // /D gives the first string and /A the second. '%%1' is resolved through the parameter file,
  // whose message 1 reads 'running'.
  ASSERT_EQ(Vlevent("write /L System /SO Control /ID 7036 /T INFORMATION /D Spooler /A %%1"), 0);
  ASSERT_EQ(Vlevent("write /L System /SO Control /ID 9 /T ERROR /D alpha /A beta"), 0);
  ASSERT_EQ(Vlevent("query System", &out), 0);
  EXPECT_NE(out.find("Description:\nThe Spooler service entered the running state.\n"), std::string::npos) << out;
  // ID 9 is in no message file, so the description names the file last tried and lists the
  // strings.
  EXPECT_NE(out.find("The description for Event ID 9 from source Control cannot be found: no message file has it "
                     "(last tried: " + path("svc.msg") + "). The event holds these strings: alpha, beta"),
            std::string::npos)
      << out;

  // A source can live under one log only; a file that cannot be used is registered with a
  // warning.
  EXPECT_EQ(Vlevent("source add Application Control " + path("svc.msg"), &out), 1);
  EXPECT_NE(out.find("ERROR: The source 'Control' is registered under the log 'System'."), std::string::npos) << out;
  // Source lookup ignores case: 'control' finds 'Control' and is refused for any log but its own.
  EXPECT_EQ(Vlevent("write /L Application /SO control /ID 1 /T ERROR /D x", &out), 1);
  EXPECT_NE(out.find("registered under the log 'System', not 'Application'"), std::string::npos) << out;
  // Without the closing '.' line the message file cannot be used, yet the source is still
  // registered, with a warning naming the file and line and exit 0.
  WriteFile(path("broken.msg"), "MessageId=1\nno end\n");
  ASSERT_EQ(Vlevent("source add Application Other " + path("broken.msg"), &out), 0);
  EXPECT_NE(out.find("WARNING: The message file '" + path("broken.msg") + "' cannot be used: line 1:"),
            std::string::npos)
      << out;

  // Deleting the source leaves its events in the log. Their description then says no message file
  // is named and shows the raw strings, %%1 unresolved.
  ASSERT_EQ(Vlevent("source delete system CONTROL", &out), 0) << out;
  ASSERT_EQ(Vlevent("query System /c:1", &out), 0);
  EXPECT_NE(out.find("the source names no message file under this log. The event holds these strings: Spooler, %%1"),
            std::string::npos)
      << out;
  // A second delete finds no registration and exits 1.
  EXPECT_EQ(Vlevent("source delete System Control", &out), 1);
  EXPECT_NE(out.find("ERROR: The source 'Control' is not registered under the log 'System'."), std::string::npos);
}

TEST_F(VleventTest, LogsAreAddedClearedAndDeleted) {
  std::string out;
  ASSERT_EQ(Vlevent("log add Operations", &out), 0) << out;
  // Log names compare without case, so OPERATIONS clashes with Operations.
  EXPECT_EQ(Vlevent("log add OPERATIONS", &out), 1);
  EXPECT_NE(out.find("ERROR: The log 'OPERATIONS' already exists."), std::string::npos) << out;
  EXPECT_EQ(Vlevent("log add ../up", &out), 1);
  EXPECT_NE(out.find("ERROR: Invalid log name '../up'."), std::string::npos) << out;
  // /N 3 writes the event three times, and the lower-case name resolves to the log as created.
  ASSERT_EQ(Vlevent("write /L operations /SO Ops /ID 1 /T ERROR /D one /N 3", &out), 0);
  EXPECT_NE(out.find("SUCCESS: 3 events of type 'ERROR' were written to the 'Operations' log"), std::string::npos);
  ASSERT_EQ(Vlevent("query Operations", &out), 0);
  EXPECT_EQ(Ids(out).size(), 3u);
  // Clearing empties the log but keeps it, so the query below succeeds with no output; only after
  // log delete does a query fail.
  ASSERT_EQ(Vlevent("clear operations", &out), 0);
  EXPECT_NE(out.find("SUCCESS: The log 'Operations' was cleared."), std::string::npos);
  ASSERT_EQ(Vlevent("query Operations", &out), 0);
  EXPECT_EQ(out, "");
  ASSERT_EQ(Vlevent("log delete Operations", &out), 0);
  EXPECT_EQ(Vlevent("query Operations", &out), 1);
  EXPECT_NE(out.find("ERROR: The log 'Operations' does not exist."), std::string::npos);
  EXPECT_EQ(Vlevent("log delete Application", &out), 1);
  EXPECT_NE(out.find("ERROR: The standard log 'Application' cannot be deleted."), std::string::npos);
}

TEST_F(VleventTest, HelpAndErrors) {
  std::string out;
  EXPECT_EQ(Vlevent("--help", &out), 0);
  // rfind from position 0 can only match at the start, so this checks that the help text begins
  // with the usage line.
  EXPECT_EQ(out.rfind("Usage:\n  vlevent write /L LOG /SO SOURCE /ID N /T TYPE", 0), 0u) << out;
  // With no arguments the usage is printed too, but as an error with exit 1.
  EXPECT_EQ(Vlevent("", &out), 1);
  EXPECT_NE(out.find("Usage:"), std::string::npos);

  const std::string write = "write /L Application /SO S ";
  struct Case {
    std::string args;
    std::string message;
  };
  // Each refused command must exit 1 and print its message somewhere in the output. 70000 is
  // refused as a category, and 4294967296, one past the 32-bit range, is refused as an ID.
  const std::vector<Case> cases = {
      {"frobnicate", "ERROR: Unknown command 'frobnicate'."},
      {write + "/ID 1 /T ERROR", "ERROR: The option /D is required."},
      {"write /SO S /ID 1 /T ERROR /D x", "ERROR: The option /L is required."},
      {write + "/ID 1 /T FATAL /D x", "ERROR: Invalid event type 'FATAL'"},
      {write + "/ID 12x /T ERROR /D x", "ERROR: Invalid event identifier '12x'"},
      {write + "/ID 4294967296 /T ERROR /D x", "ERROR: Invalid event identifier '4294967296'"},
      {write + "/ID 1 /T ERROR /C 70000 /D x", "ERROR: Invalid category '70000'"},
      {write + "/ID 1 /T ERROR /D x /N 0", "ERROR: Invalid count '0'"},
      {write + "/ID 1 /T ERROR /D x /Q y", "ERROR: Invalid option '/Q'."},
      {write + "/ID 1 /T ERROR /D x /l System", "ERROR: Option /l is given twice."},
      {write + "/ID 1 /T ERROR /D", "ERROR: Option /D needs a value."},
      {write + "stray /ID 1 /T ERROR /D x", "ERROR: Invalid argument 'stray'."},
      {"write /L Nowhere /SO S /ID 1 /T ERROR /D x", "ERROR: The log 'Nowhere' does not exist."},
      {"write /L Application /SO a/b /ID 1 /T ERROR /D x", "ERROR: Invalid source name 'a/b'."},
      {"query", "ERROR: The log to query is missing."},
      {"query Application /c:0", "ERROR: Invalid count '0' in /c:0"},
      {"query Application /rd:maybe", "ERROR: Invalid value 'maybe' in /rd:maybe"},
      {"query Application System", "ERROR: Invalid argument 'System'."},
      {"clear", "ERROR: Usage: vlevent clear LOG"},
      {"clear Nowhere", "ERROR: The log 'Nowhere' does not exist."},
      {"source add Application", "ERROR: Usage: vlevent source add"},
      {"source add Nowhere S /x.msg", "ERROR: The log 'Nowhere' does not exist."},
      {"log", "ERROR: Usage: vlevent log add NAME"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Vlevent(c.args, &out), 1) << c.args;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.args << "\n" << out;
  }
  // Nothing of the refused writes reached the log.
  ASSERT_EQ(Vlevent("query Application", &out), 0);
  EXPECT_EQ(out, "");
}

// Hostile log and source names on the command line are refused, and a source whose
// registration an imported key put under a hostile log name writes into the Application log.
TEST_F(VleventTest, HostileLogAndSourceNamesNeverBecomePaths) {
  // A log file named ../../outside under the root's eventlog directory would resolve to
  // base/outside, which the end of the test checks for.
  const std::string base = root().substr(0, root().rfind('/'));
  const std::string event = " /ID 1 /T ERROR /D x";
  struct Case {
    std::string args;
    std::string message;
  };
  // Invalid names are refused on creation. For delete, write, query and clear, a hostile log name
  // simply matches no log, and for source delete it matches no registration.
  const std::vector<Case> cases = {
      {"log add '../../outside'", "ERROR: Invalid log name '../../outside'."},
      {"log add ..", "ERROR: Invalid log name '..'."},
      {"log add .hidden", "ERROR: Invalid log name '.hidden'."},
      {"log add 'a\\b'", "ERROR: Invalid log name 'a\\b'."},
      {"log delete '../../outside'", "ERROR: The log '../../outside' does not exist."},
      {"write /L '../../outside' /SO S" + event, "ERROR: The log '../../outside' does not exist."},
      {"write /L Application /SO '../x'" + event, "ERROR: Invalid source name '../x'."},
      {"write /L Application /SO .." + event, "ERROR: Invalid source name '..'."},
      {"write /L Application /SO '.x'" + event, "ERROR: Invalid source name '.x'."},
      {"source add Application '../x' /x.msg", "ERROR: Invalid source name '../x'."},
      {"source add '../../outside' S /x.msg", "ERROR: The log '../../outside' does not exist."},
      {"source delete Application '../x'", "ERROR: The source '../x' is not registered under the log 'Application'."},
      {"query '../../outside'", "ERROR: The log '../../outside' does not exist."},
      {"clear ..", "ERROR: The log '..' does not exist."},
  };
  std::string out;
  for (const auto& c : cases) {
    EXPECT_EQ(Vlevent(c.args, &out), 1) << c.args;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.args << "\n" << out;
  }

  // A log key "../../outside" holding the source, as an imported file can make it.
  HKEY key;
  // The key is made directly in the registry, past vlevent's name checks, with the source Planted
  // beneath the hostile log key.
  ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, std::string(kEventLogKey) + "\\../../outside\\Planted", KEY_ALL_ACCESS,
                         &key),
            0);
  RegCloseKey(key);
  // The tool finds Planted registered under the unusable key, warns, and writes into the
  // Application log named on the command line.
  ASSERT_EQ(Vlevent("write /L Application /SO Planted /ID 7 /T ERROR /D 'kept inside'", &out), 0) << out;
  EXPECT_NE(out.find("registered under the log key '../../outside', which is no usable log name"), std::string::npos)
      << out;
  EXPECT_NE(out.find("SUCCESS: An event of type 'ERROR' was written to the 'Application' log with 'Planted' as the "
                     "source."),
            std::string::npos)
      << out;
  ASSERT_EQ(Vlevent("query Application", &out), 0) << out;
  EXPECT_NE(out.find("  Source: Planted\n"), std::string::npos) << out;
  EXPECT_NE(out.find("kept inside"), std::string::npos) << out;
  // The hostile key still does not count as a log for queries.
  EXPECT_EQ(Vlevent("query '../../outside'", &out), 1);
  struct stat st;
  // lstat also catches a dangling symlink. None of the three places a hostile name could have
  // produced may exist: beside the root, inside it, or a dot file in the log directory.
  for (const std::string& outside : {base + "/outside", root() + "/outside", root() + "/eventlog/.hidden"})
    EXPECT_NE(lstat(outside.c_str(), &st), 0) << outside;
}

}  // namespace
}  // namespace vlzt
