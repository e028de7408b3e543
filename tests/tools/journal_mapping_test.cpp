// The journal bridge's mapping: logs, sources, types and event identifiers of entries, the
// rules of its configuration file, and syslog lines taken apart.
#include "tools/journal_mapping.h"

#include <gtest/gtest.h>

#include <ctime>
#include <initializer_list>

#include "platform/eventlog.h"
#include "tools/journal_inputs.h"

namespace vlzt::journal {
namespace {

using platform::EVENTLOG_ERROR_TYPE;
using platform::EVENTLOG_INFORMATION_TYPE;
using platform::EVENTLOG_WARNING_TYPE;

// Adds the pairs in list order through Add, so each case can state its entry in one expression.
JournalEntry Entry(std::initializer_list<std::pair<const char*, std::string>> fields) {
  JournalEntry e;
  for (const auto& [k, v] : fields) e.Add(k, v);
  return e;
}

// Parses text that must be valid: any result other than 1 fails the calling test with the parser's
// reason. The config is still returned, so the test runs on and its own expectations show what
// went wrong.
BridgeConfig Config(const std::string& text) {
  BridgeConfig c;
  std::string why;
  EXPECT_EQ(ParseBridgeConfig(text, &c, &why), 1) << why;
  return c;
}

// With no rules, the expected numbers show the default mapping. The event ID is facility times
// 1000 plus priority, so sudo at authpriv 10, priority 2, gives 10002. A missing or unusable
// facility counts as 1 and priority as 6, hence 1006, and the kernel transport gives facility 0,
// hence 3. Priorities 2 and 3 expect an error, 4 a warning, and 5 to 7 information. Facilities 4
// and 10 go to Security; the kernel, PID 1 systemd and systemd- commands go to System; the rest go
// to Application.
TEST(JournalMappingTest, EntriesWithoutRulesGoWhereTheirKindBelongs) {
  struct Case {
    const char* what;
    JournalEntry entry;
    const char* log;
    const char* source;
    uint16_t type;
    uint32_t eventId;
  } cases[] = {
      {"a failed sudo", Entry({{"SYSLOG_IDENTIFIER", "sudo"}, {"PRIORITY", "2"}, {"SYSLOG_FACILITY", "10"}}),
       "Security", "sudo", EVENTLOG_ERROR_TYPE, 10002},
      {"auth", Entry({{"SYSLOG_IDENTIFIER", "login"}, {"PRIORITY", "5"}, {"SYSLOG_FACILITY", "4"}}), "Security",
       "login", EVENTLOG_INFORMATION_TYPE, 4005},
      {"the kernel", Entry({{"_TRANSPORT", "kernel"}, {"SYSLOG_IDENTIFIER", "kernel"}, {"PRIORITY", "3"}}),
       "System", "kernel", EVENTLOG_ERROR_TYPE, 3},
      {"the system manager", Entry({{"SYSLOG_IDENTIFIER", "systemd"}, {"_PID", "1"}, {"PRIORITY", "4"},
                                    {"SYSLOG_FACILITY", "3"}, {"_SYSTEMD_UNIT", "init.scope"}}),
       "System", "systemd", EVENTLOG_WARNING_TYPE, 3004},
      {"a systemd- unit", Entry({{"_COMM", "systemd-logind"}, {"_SYSTEMD_UNIT", "systemd-logind.service"},
                                 {"PRIORITY", "6"}, {"SYSLOG_FACILITY", "3"}}),
       "System", "systemd-logind", EVENTLOG_INFORMATION_TYPE, 3006},
      {"an application", Entry({{"SYSLOG_IDENTIFIER", "nginx"}, {"_SYSTEMD_UNIT", "nginx.service"},
                                {"PRIORITY", "4"}, {"SYSLOG_FACILITY", "3"}}),
       "Application", "nginx", EVENTLOG_WARNING_TYPE, 3004},
      {"no identifier, no priority, no facility", Entry({{"_COMM", "backup"}}), "Application", "backup",
       EVENTLOG_INFORMATION_TYPE, 1006},
      {"nothing at all", Entry({{"MESSAGE", "?"}}), "Application", "journal", EVENTLOG_INFORMATION_TYPE, 1006},
      {"numbers out of range", Entry({{"SYSLOG_IDENTIFIER", "x"}, {"PRIORITY", "9"}, {"SYSLOG_FACILITY", "24"}}),
       "Application", "x", EVENTLOG_INFORMATION_TYPE, 1006},
      {"not numbers", Entry({{"SYSLOG_IDENTIFIER", "x"}, {"PRIORITY", "-1"}, {"SYSLOG_FACILITY", "4a"}}),
       "Application", "x", EVENTLOG_INFORMATION_TYPE, 1006},
      {"local7 debug", Entry({{"SYSLOG_IDENTIFIER", "app"}, {"PRIORITY", "7"}, {"SYSLOG_FACILITY", "23"}}),
       "Application", "app", EVENTLOG_INFORMATION_TYPE, 23007},
  };
  // An empty BridgeConfig holds no rules, so only the built-in mapping decides, and every case
  // here must be kept.
  BridgeConfig none;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BridgeEvent e;
    ASSERT_EQ(MapJournalEntry(c.entry, none, &e), 1);
    EXPECT_EQ(e.log, c.log);
    EXPECT_EQ(e.source, c.source);
    EXPECT_EQ(e.type, c.type);
    EXPECT_EQ(e.eventId, c.eventId);
  }
}

TEST(JournalMappingTest, TimesMessagesAndSourceNamesAreMadeSafe) {
  BridgeEvent e;
  BridgeConfig none;
  // The explicit length of 12 keeps the NUL between the words; a plain literal would stop at it.
  std::string zero("before\0after", 12);
  ASSERT_EQ(MapJournalEntry(Entry({{"MESSAGE", zero}, {"__REALTIME_TIMESTAMP", "1700000000999999"}}), none, &e), 1);
  EXPECT_EQ(e.message, "before after");
  // __REALTIME_TIMESTAMP counts microseconds and is cut down to whole seconds, so the fraction is
  // dropped: 1700000000999999 gives 1700000000.
  EXPECT_EQ(e.timeGenerated, 1700000000u);
  ASSERT_EQ(MapJournalEntry(Entry({{"__REALTIME_TIMESTAMP", "1700000000000000"},
                                   {"_SOURCE_REALTIME_TIMESTAMP", "1600000000000000"}}),
                            none, &e),
            1);
  EXPECT_EQ(e.timeGenerated, 1600000000u) << "the time the program gave wins";
  // Twenty digits exceed what a 64-bit microsecond count can hold, and the test expects 0 rather
  // than any wrapped value.
  ASSERT_EQ(MapJournalEntry(Entry({{"__REALTIME_TIMESTAMP", "99999999999000000000"}}), none, &e), 1);
  EXPECT_EQ(e.timeGenerated, 0u);

  // A long message is cut before a character, never inside one.
  std::string text = std::string(kMaxBridgedMessage - 1, 'a') + "\xC3\xA9" + "tail";
  // The two-byte é straddles byte kMaxBridgedMessage, so keeping it whole would pass the limit and
  // splitting it would leave a broken sequence. The expected message therefore stops before it and
  // ends in '...'.
  ASSERT_EQ(MapJournalEntry(Entry({{"MESSAGE", text}}), none, &e), 1);
  EXPECT_EQ(e.message, std::string(kMaxBridgedMessage - 1, 'a') + "...");

  // Each identifier is paired with the source name it must become. Slashes, backslashes and
  // control bytes turn into '_'. Only a leading dot changes, so '../../etc/passwd' keeps its inner
  // dots. Empty falls back to 'journal', non-ASCII UTF-8 stays, and the 256-byte name is cut to
  // 254 bytes rather than through the é.
  struct Name {
    std::string identifier, source;
  } names[] = {
      {"../../etc/passwd", "_._.._etc_passwd"}, {".hidden", "_hidden"},     {"a\\b", "a_b"},
      {std::string("ctl\x01\n\x7F", 6), "ctl___"}, {"", "journal"},       {"ünïcode", "ünïcode"},
      {std::string(254, 'x') + "\xC3\xA9", std::string(254, 'x')},
  };
  for (const Name& n : names) {
    SCOPED_TRACE(n.identifier);
    std::string source = SourceNameFor(n.identifier);
    EXPECT_EQ(source, n.source);
    EXPECT_TRUE(platform::IsValidEventLogName(source));
  }
  // An empty SYSLOG_IDENTIFIER falls back to _COMM.
  ASSERT_EQ(MapJournalEntry(Entry({{"SYSLOG_IDENTIFIER", ""}, {"_COMM", "cron"}}), none, &e), 1);
  EXPECT_EQ(e.source, "cron");
}

// Within each kind of rule, the earlier match in file order decides. The two routes that fit the
// nginx entry, and the two eventid rules that fit smartd at priority 2, are both settled by the
// first one.
TEST(JournalMappingTest, RulesRouteDropAndNumberTheFirstMatchDeciding) {
  // The text also checks layout tolerance: a # comment line, leading blanks and a trailing tab
  // around a rule, a keyword in other case (EventID), an upper-case facility name and a CRLF line
  // end.
  BridgeConfig c = Config(
      "# rules\n"
      "drop identifier=systemd-logind\n"
      "drop unit=cron.service priority=5-7\n"
      "route WebServer unit=nginx*.service\n"
      "route Audit facility=authpriv priority=0-3\n"
      "route Second identifier=nginx\n"
      "  eventid 7001 identifier=smartd priority=2\t\n"
      "eventid 7000 identifier=smartd\n"
      "EventID 42 facility=LOCAL3\n"
      "syslog-file /var/log/messages\r\n");
  // The trailing carriage return is not kept as part of the path.
  EXPECT_EQ(c.syslogFile, "/var/log/messages");
  // cron.service at priority 6 falls in the drop range 5-7, but priority 3 does not.
  // UNIT=nginx.service on a PID 1 systemd entry matches the unit glob with no _SYSTEMD_UNIT,
  // numbered 3006 from facility 3 and default priority 6. Authpriv at priority 5 misses Audit's
  // 0-3 and keeps Security. Facility 19 is LOCAL3.
  struct Case {
    const char* what;
    JournalEntry entry;
    const char* log;  // null: dropped
    uint32_t eventId;
  } cases[] = {
      {"dropped by identifier", Entry({{"SYSLOG_IDENTIFIER", "systemd-logind"}}), nullptr, 0},
      {"cron information dropped", Entry({{"_SYSTEMD_UNIT", "cron.service"}, {"PRIORITY", "6"}}), nullptr, 0},
      {"cron errors kept", Entry({{"_SYSTEMD_UNIT", "cron.service"}, {"PRIORITY", "3"}}), "Application", 1003},
      {"unit glob, first route wins",
       Entry({{"SYSLOG_IDENTIFIER", "nginx"}, {"_SYSTEMD_UNIT", "nginx-proxy.service"}, {"PRIORITY", "3"}}),
       "WebServer", 1003},
      {"the manager speaking of the unit",
       Entry({{"SYSLOG_IDENTIFIER", "systemd"}, {"_PID", "1"}, {"UNIT", "nginx.service"}, {"SYSLOG_FACILITY", "3"}}),
       "WebServer", 3006},
      {"second route", Entry({{"SYSLOG_IDENTIFIER", "nginx"}}), "Second", 1006},
      {"authpriv errors", Entry({{"SYSLOG_FACILITY", "10"}, {"PRIORITY", "1"}}), "Audit", 10001},
      {"authpriv notices keep Security", Entry({{"SYSLOG_FACILITY", "10"}, {"PRIORITY", "5"}}), "Security", 10005},
      {"first eventid rule", Entry({{"SYSLOG_IDENTIFIER", "smartd"}, {"PRIORITY", "2"}}), "Application", 7001},
      {"second eventid rule", Entry({{"SYSLOG_IDENTIFIER", "smartd"}, {"PRIORITY", "4"}}), "Application", 7000},
      {"facility by name", Entry({{"SYSLOG_FACILITY", "19"}, {"PRIORITY", "4"}}), "Application", 42},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    BridgeEvent e;
    // The result is 0 when a drop rule matches and 1 when the entry is kept; a dropped entry's
    // event is not looked at.
    int kept = MapJournalEntry(k.entry, c, &e);
    if (!k.log) {
      EXPECT_EQ(kept, 0);
      continue;
    }
    ASSERT_EQ(kept, 1);
    EXPECT_EQ(e.log, k.log);
    EXPECT_EQ(e.eventId, k.eventId);
  }
}

TEST(JournalMappingTest, AFaultyConfigurationIsRefusedWithItsLine) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"route System\n", "line 1: a rule needs at least one condition"},
      {"\n\ndrop\n", "line 3: a rule needs at least one condition"},
      {"route ../etc identifier=x\n", "line 1: '../etc' cannot be a log name"},
      {"route\n", "line 1: route needs a log name"},
      {"drop identifier\n", "line 1: 'identifier' is no condition (expected NAME=VALUE)"},
      {"drop colour=red\n", "line 1: unknown condition 'colour' (expected identifier, unit, facility or priority)"},
      {"drop facility=kernel\n", "line 1: unknown facility 'kernel'"},
      {"drop priority=5-3\n", "line 1: priority '5-3' is not N or N-M with 0 <= N <= M <= 7"},
      {"drop priority=8\n", "line 1: priority '8' is not N or N-M with 0 <= N <= M <= 7"},
      {"eventid x identifier=a\n", "line 1: eventid needs a number from 0 to 4294967295"},
      {"eventid 4294967296 identifier=a\n", "line 1: eventid needs a number from 0 to 4294967295"},
      {"syslog-file relative/path\n", "line 1: syslog-file needs one absolute path"},
      {"forward identifier=a\n", "line 1: unknown word 'forward' (expected route, drop, eventid or syslog-file)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    BridgeConfig config;
    // Presetting a value lets the test see that a refused parse writes nothing into the config.
    config.syslogFile = "/kept";
    std::string why;
    // 4294967296 is one past the largest 32-bit value, so it is refused just as the word x is.
    EXPECT_EQ(ParseBridgeConfig(c.text, &config, &why), 0);
    EXPECT_EQ(why, c.error);
    EXPECT_EQ(config.syslogFile, "/kept") << "nothing of a faulty file is used";
  }
}

TEST(JournalMappingTest, SyslogLinesAreTakenApart) {
  // 2024-03-05 12:00:00 UTC, in whatever zone the test runs.
  std::time_t now = 1709640000;
  // The stamp is written in the local zone in the BSD form, which carries no year and no zone. The
  // expected 1709640000000000 then holds in any zone only if the parser reads it back as local
  // time.
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &local);
  // A PRI decodes as facility times 8 plus priority: <11> is facility 1, priority 3, and <38> is
  // facility 4, priority 6. Lines without a PRI expect priority 5 and facility 1, while the kernel
  // tag expects facility 0. 13:00:00.25+01:00 is 12:00:00.25 UTC, hence ...250000. Unparsed lines,
  // <999> among them, keep their whole text as the message and get no timestamp.
  struct Case {
    std::string line;
    std::string message, identifier, pid, priority, facility;
    std::string time;  // _SOURCE_REALTIME_TIMESTAMP, "" when none
  } cases[] = {
      {std::string(stamp) + " web1 sshd[812]: Failed password for root", "Failed password for root", "sshd", "812",
       "5", "1", "1709640000000000"},
      {"<11>2024-03-05T13:00:00.250000+01:00 web1 app: disk full", "disk full", "app", "", "3", "1",
       "1709640000250000"},
      {"<38>2024-03-05T12:00:00Z web1 su[9]:no space", "no space", "su", "9", "6", "4", "1709640000000000"},
      {std::string(stamp) + " web1 kernel: [12.5] sda: I/O error", "[12.5] sda: I/O error", "kernel", "", "5", "0",
       "1709640000000000"},
      {std::string(stamp) + " web1 -- MARK --", "-- MARK --", "", "", "5", "1", "1709640000000000"},
      {"not a syslog line at all", "not a syslog line at all", "", "", "5", "1", ""},
      {"<999>Jan  1 00:00:00", "<999>Jan  1 00:00:00", "", "", "5", "1", ""},
      {"", "", "", "", "5", "1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    JournalEntry e = ParseSyslogLine(c.line, now);
    // A missing field reads as an empty string, so these checks cannot tell an absent field from
    // an empty one.
    auto field = [&](const char* name) { return e.Find(name) ? *e.Find(name) : std::string(); };
    EXPECT_EQ(field("MESSAGE"), c.message);
    EXPECT_EQ(field("SYSLOG_IDENTIFIER"), c.identifier);
    EXPECT_EQ(field("_PID"), c.pid);
    EXPECT_EQ(field("PRIORITY"), c.priority);
    EXPECT_EQ(field("SYSLOG_FACILITY"), c.facility);
    EXPECT_EQ(field("_SOURCE_REALTIME_TIMESTAMP"), c.time);
  }
}

}  // namespace
}  // namespace vlzt::journal
