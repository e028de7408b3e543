// Registry store: types, names, order, deletion, handles, other computers, locking.
#include "platform/registry.h"

#include <sqlite3.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/machine_root.h"
#include "tests/testing/test_root.h"

namespace vlzt::platform {
namespace {

// Fixture on TestRoot, whose root() directory holds registry.db and its log. The helpers open a
// key under HKEY_LOCAL_MACHINE, read it and close the handle again, so no test leaves handles
// open. They use EXPECT rather than ASSERT because gtest allows ASSERT only in functions returning
// void. After a failure they still return whatever was collected, usually an empty list.
class RegistryTest : public testing::TestRoot {
 protected:
  // Bytes the registry takes on disk now: the database and its write-ahead log.
  int64_t DiskUse() {
    // A file that stat cannot find adds nothing, so a log that is absent counts as zero bytes
    // rather than failing the measurement.
    int64_t total = 0;
    for (const char* file : {"registry.db", "registry.db-wal"}) {
      struct stat st;
      if (stat(JoinPath(root(), file).c_str(), &st) == 0) total += st.st_size;
    }
    return total;
  }
  std::vector<std::string> SubKeys(const std::string& path) {
    HKEY key;
    std::vector<std::string> names;
    EXPECT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, path, KEY_READ, &key), 0);
    EXPECT_EQ(RegEnumKeys(key, &names), 0);
    RegCloseKey(key);
    return names;
  }
  // Keeps only the names, in the order RegEnumValues returns them, so tests can compare order as
  // well as content.
  std::vector<std::string> ValueNames(const std::string& path) {
    HKEY key;
    std::vector<RegValue> values;
    EXPECT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, path, KEY_READ, &key), 0);
    EXPECT_EQ(RegEnumValues(key, &values), 0);
    RegCloseKey(key);
    std::vector<std::string> names;
    for (auto& v : values) names.push_back(v.name);
    return names;
  }
};

// Nothing is written before these reads, so the four keys and the reboot value must already exist
// in a freshly prepared root.
TEST_F(RegistryTest, NewRootHasStandardKeys) {
  HKEY key;
  for (const char* path : {"SOFTWARE", "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application",
                           "SYSTEM\\CurrentControlSet\\Services\\EventLog\\System",
                           "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Security"}) {
    ASSERT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, path, KEY_READ, &key), 0) << path;
    RegCloseKey(key);
  }
  RegValue v;
  ASSERT_EQ(RegGetValue(HKEY_LOCAL_MACHINE, "SYSTEM\\Platform", "RebootCommand", &v), 0);
  EXPECT_EQ(RegDataString(v.data), "/sbin/reboot");
}

// Writes one value of each type under a three-level path that does not exist yet, then reads each
// back by an upper-cased name and a path spelled in other letter cases.
TEST_F(RegistryTest, EveryTypeRoundTripsWithCaseInsensitiveNames) {
  struct Case {
    const char* name;
    uint32_t type;
    std::string data;
  } cases[] = {
      {"Text", REG_SZ, RegStringData("hello world")},
      {"Expand", REG_EXPAND_SZ, RegStringData("%HOME%\\x")},
      {"Bytes", REG_BINARY, std::string("\x00\x01\xff", 3)},
      {"Empty", REG_BINARY, ""},
      {"Number", REG_DWORD, RegDwordData(0xDEADBEEF)},
      {"List", REG_MULTI_SZ, RegMultiData({"one", "two"})},
      {"", REG_SZ, RegStringData("default value")},
  };
  // RegPutValue creates the missing keys Software, Test and Deep on its way, so no RegCreateKey is
  // needed first. The zero-byte binary and the empty name, which is the default value, are stored
  // like any other value.
  for (const Case& c : cases)
    ASSERT_EQ(RegPutValue(HKEY_LOCAL_MACHINE, "Software\\Test\\Deep", c.name, c.type, c.data), 0);
  for (const Case& c : cases) {
    std::string upper = c.name;
    // Upper-casing leaves the empty name empty, so the default value is still looked up by "".
    for (char& ch : upper) ch = static_cast<char>(toupper(ch));
    RegValue v;
    ASSERT_EQ(RegGetValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\TEST\\deep", upper, &v), 0) << c.name;
    EXPECT_EQ(v.name, c.name) << "the stored spelling is kept";
    EXPECT_EQ(v.type, c.type);
    EXPECT_EQ(v.data, c.data);
  }
  EXPECT_EQ(RegDataDword(RegDwordData(0xDEADBEEF)), 0xDEADBEEFu);
  EXPECT_EQ(RegDataMulti(RegMultiData({"one", "two"})), (std::vector<std::string>{"one", "two"}));
  RegValue v;
  // A missing value in an existing key and a missing key both give 2.
  EXPECT_EQ(RegGetValue(HKEY_LOCAL_MACHINE, "Software\\Test\\Deep", "Missing", &v), 2);
  EXPECT_EQ(RegGetValue(HKEY_LOCAL_MACHINE, "Software\\Nowhere", "Text", &v), 2);
}

// Checks that enumeration returns keys and values in the order they were created, not sorted by
// name or by letter case.
TEST_F(RegistryTest, EnumerationFollowsCreationOrderAndReplacingKeepsThePlace) {
  for (const char* name : {"Zeta", "alpha", "Mid"})
    ASSERT_EQ(RegPutValue(HKEY_LOCAL_MACHINE, std::string("Software\\Order\\") + name, "V", REG_SZ,
                          RegStringData("x")), 0);
  for (const char* name : {"b", "A", "c"})
    ASSERT_EQ(RegPutValue(HKEY_LOCAL_MACHINE, "Software\\Order", name, REG_DWORD, RegDwordData(1)), 0);
  ASSERT_EQ(RegPutValue(HKEY_LOCAL_MACHINE, "Software\\Order", "B", REG_SZ, RegStringData("new")), 0);
  EXPECT_EQ(SubKeys("Software\\Order"), (std::vector<std::string>{"Zeta", "alpha", "Mid"}));
  EXPECT_EQ(ValueNames("Software\\Order"), (std::vector<std::string>{"b", "A", "c"}));
  RegValue v;
  ASSERT_EQ(RegGetValue(HKEY_LOCAL_MACHINE, "Software\\Order", "b", &v), 0);
  EXPECT_EQ(v.type, static_cast<uint32_t>(REG_SZ));
}

TEST_F(RegistryTest, DeleteTreeTakesOnlyTheSubtree) {
  // "abc" and "ab]" begin with the same letters as "ab", and one contains a bracket. Deletion must
  // match whole key names, so a delete that matched by text prefix or by pattern would remove
  // these siblings too.
  for (const char* path : {"Software\\T\\ab", "Software\\T\\ab\\x\\y", "Software\\T\\abc", "Software\\T\\ab]"})
    ASSERT_EQ(RegPutValue(HKEY_LOCAL_MACHINE, path, "V", REG_DWORD, RegDwordData(7)), 0);
  // The path is given in another letter case and still names Software\T\ab, together with
  // everything below it.
  ASSERT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\t\\AB"), 0);
  EXPECT_EQ(SubKeys("Software\\T"), (std::vector<std::string>{"abc", "ab]"}));
  RegValue v;
  EXPECT_EQ(RegGetValue(HKEY_LOCAL_MACHINE, "Software\\T\\ab\\x\\y", "V", &v), 2);
  EXPECT_EQ(RegGetValue(HKEY_LOCAL_MACHINE, "Software\\T\\abc", "V", &v), 0);
  // Deleting a subtree that is already gone gives 2 again, as for any missing key.
  EXPECT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, "Software\\T\\ab"), 2);
}

TEST_F(RegistryTest, HandlesOfDeletedKeysAndAccessRights) {
  HKEY key, readOnly;
  ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, "Software\\H", KEY_ALL_ACCESS, &key), 0);
  ASSERT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, "software\\h", KEY_READ, &readOnly), 0);
  // Writing through a KEY_READ handle is refused with 5. The write through the KEY_ALL_ACCESS
  // handle on the next line succeeds, so the refusal comes from the handle's rights, not from the
  // key.
  EXPECT_EQ(RegSetValue(readOnly, "V", REG_DWORD, RegDwordData(1)), 5);
  EXPECT_EQ(RegSetValue(key, "V", REG_DWORD, RegDwordData(1)), 0);
  // A nullptr output is accepted, which lets a caller only test whether a value exists. The
  // lower-case "v" finds "V".
  EXPECT_EQ(RegQueryValue(readOnly, "v", nullptr), 0);
  EXPECT_EQ(RegDeleteValue(key, "V"), 0);
  EXPECT_EQ(RegDeleteValue(key, "V"), 2);

  // Deletes the key while both handles to it are still open.
  ASSERT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, "Software\\H"), 0);
  HKEY again;
  ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, "Software\\H", KEY_ALL_ACCESS, &again), 0);
  ASSERT_EQ(RegSetValue(again, "New", REG_DWORD, RegDwordData(2)), 0);
  // The old handle names the deleted key, not the new one of the same name.
  EXPECT_EQ(RegSetValue(key, "V", REG_DWORD, RegDwordData(1)), 1018);
  // "New" exists in the recreated key, yet the stale handle answers 1018. This shows that handles
  // are bound to the key they opened, not to its path.
  EXPECT_EQ(RegQueryValue(key, "New", nullptr), 1018);
  std::vector<std::string> names;
  EXPECT_EQ(RegEnumKeys(key, &names), 1018);
  // Stale handles are still closed normally.
  for (HKEY k : {key, readOnly, again}) RegCloseKey(k);
}

TEST_F(RegistryTest, MalformedPathsAreRefused) {
  HKEY key;
  // A leading separator, a doubled separator, a lone separator and a doubled trailing separator
  // are each refused with 87, both by RegCreateKey and by RegPutValue.
  for (const char* path : {"\\Software", "Software\\\\X", "\\", "Software\\X\\\\"}) {
    EXPECT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, path, KEY_READ, &key), 87) << path;
    EXPECT_EQ(RegPutValue(HKEY_LOCAL_MACHINE, path, "V", REG_SZ, RegStringData("x")), 87) << path;
  }
  // One key name of 256 characters is enough to refuse the whole path.
  EXPECT_EQ(RegPutValue(HKEY_LOCAL_MACHINE, "Software\\" + std::string(256, 'k'), "V", REG_SZ, ""), 87);
  EXPECT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, ""), 87);
  std::vector<std::string> names;
  EXPECT_TRUE(SplitKeyPath("A\\B\\", names));
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B"}));
}

TEST_F(RegistryTest, TransactionRollsBackWhenTheBodyFails) {
  long rc = RegTransaction(HKEY_LOCAL_MACHINE, [] {
    RegPutValue(HKEY_LOCAL_MACHINE, "Software\\Tx", "A", REG_DWORD, RegDwordData(1));
    return 87L;
  });
  EXPECT_EQ(rc, 87);
  HKEY key;
  EXPECT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, "Software\\Tx", KEY_READ, &key), 2);
}

TEST_F(RegistryTest, AnsweredCallsInsideATransactionDoNotSpoilIt) {
  long rc = RegTransaction(HKEY_LOCAL_MACHINE, [] {
    // A call inside the body that answers 2 does not by itself mark the transaction failed. Only
    // the body's return value decides, so rc is 0 and the later write is kept.
    EXPECT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, "Software\\Never"), 2);
    return RegPutValue(HKEY_LOCAL_MACHINE, "Software\\Tx", "A", REG_DWORD, RegDwordData(1));
  });
  EXPECT_EQ(rc, 0);
  RegValue v;
  EXPECT_EQ(RegGetValue(HKEY_LOCAL_MACHINE, "Software\\Tx", "A", &v), 0);
}

TEST_F(RegistryTest, OtherComputersThroughTheComputerMap) {
  std::string other = path("other-root");
  ASSERT_TRUE(MakeDirectories(other));
  // The map sits in the local root's "computers" file and maps BETA to a second root directory. A
  // line starting with # comes before that entry.
  testing::WriteFile(JoinPath(root(), "computers"), "# map\nBETA = " + other + "\n");
  HKEY remote;
  // The C string is \\beta: lower case, yet it finds BETA.
  ASSERT_EQ(RegConnectRegistry("\\\\beta", &remote), 0);
  ASSERT_EQ(RegPutValue(remote, "Software\\R", "Where", REG_SZ, RegStringData("beta")), 0);
  RegValue v;
  // A value written through the remote handle lands only in the other root; the local root does
  // not see it.
  EXPECT_EQ(RegGetValue(HKEY_LOCAL_MACHINE, "Software\\R", "Where", &v), 2);
  EXPECT_EQ(RegGetValue(remote, "Software\\R", "Where", &v), 0);
  RegCloseKey(remote);
  // A name absent from the map gives 53 and sets the output handle to nullptr.
  EXPECT_EQ(RegConnectRegistry("GAMMA", &remote), 53);
  EXPECT_EQ(remote, nullptr);
}

TEST_F(RegistryTest, WriterWaitsForAnotherProcessHoldingTheDatabase) {
  // Writing first makes sure registry.db exists before the child opens it directly with sqlite.
  ASSERT_EQ(RegPutValue(HKEY_LOCAL_MACHINE, "Software\\Busy", "V", REG_DWORD, RegDwordData(1)), 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    sqlite3* db;
    sqlite3_open(JoinPath(root(), "registry.db").c_str(), &db);
    sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
    (void)!write(ready[1], "x", 1);
    // The child holds the exclusive transaction for about 700 ms, then commits and exits.
    usleep(700 * 1000);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  // Blocked by the other process for a while, then done: no error, nothing lost.
  EXPECT_EQ(RegPutValue(HKEY_LOCAL_MACHINE, "Software\\Busy", "V", REG_DWORD, RegDwordData(2)), 0);
  RegValue v;
  EXPECT_EQ(RegGetValue(HKEY_LOCAL_MACHINE, "Software\\Busy", "V", &v), 0);
  EXPECT_EQ(RegDataDword(v.data), 2u);
  int status;
  // Reaps the child. Its exit status is not checked here.
  waitpid(child, &status, 0);
  close(ready[0]);
  close(ready[1]);
}

TEST_F(RegistryTest, TwoProcessesIncrementingUnderTheirLockLoseNoUpdate) {
  constexpr int kRounds = 150;
  std::string lockFile = path("counter.lock");
  ASSERT_EQ(RegPutValue(HKEY_LOCAL_MACHINE, "Software\\C", "N", REG_DWORD, RegDwordData(0)), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    pid_t child = fork();
    if (child == 0) {
      // Each child opens the lock file itself. flock locks belong to the open file description, so
      // two separate opens are what make the children exclude each other.
      int fd = open(lockFile.c_str(), O_RDWR | O_CREAT, 0644);
      for (int i = 0; i < kRounds; ++i) {
        // Read, add one and write happen under the lock. Without it both children could read the
        // same N and one increment would be lost.
        flock(fd, LOCK_EX);
        RegValue v;
        if (RegGetValue(HKEY_LOCAL_MACHINE, "Software\\C", "N", &v) != 0) _exit(2);
        if (RegPutValue(HKEY_LOCAL_MACHINE, "Software\\C", "N", REG_DWORD,
                        RegDwordData(RegDataDword(v.data) + 1)) != 0)
          _exit(3);
        flock(fd, LOCK_UN);
      }
      _exit(0);
    }
    children.push_back(child);
  }
  for (pid_t c : children) {
    int status;
    waitpid(c, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  RegValue v;
  ASSERT_EQ(RegGetValue(HKEY_LOCAL_MACHINE, "Software\\C", "N", &v), 0);
  // Two children times 150 rounds gives 300.
  EXPECT_EQ(RegDataDword(v.data), 2u * kRounds);
}

TEST_F(RegistryTest, DeepKeysTakeSpaceInProportionToTheirPathAndTheLimitsHold) {
  ASSERT_EQ(RegPutValue(HKEY_LOCAL_MACHINE, "Software\\Start", "V", REG_DWORD, RegDwordData(1)), 0);
  // The baseline is taken after a first write, so the database file exists and the later growth is
  // due to the deep key alone.
  int64_t before = DiskUse();
  // 500 names of 60 characters: 30 499 characters, near both limits.
  std::string deep;
  // Adding 1000 to i gives every name the same four-digit suffix, from 1000 to 1499, so each name
  // is 56 + 4 = 60 characters and all names differ.
  for (int i = 0; i < 500; ++i) deep += (i ? "\\" : "") + std::string(56, 'n') + std::to_string(1000 + i);
  ASSERT_EQ(RegPutValue(HKEY_LOCAL_MACHINE, deep, "Leaf", REG_SZ, RegStringData("bottom")), 0);
  RegValue v;
  ASSERT_EQ(RegGetValue(HKEY_LOCAL_MACHINE, deep, "LEAF", &v), 0);
  EXPECT_EQ(RegDataString(v.data), "bottom");
  // Full paths stored per key would take about 15 MB here; names alone take some 100 KB.
  EXPECT_LT(DiskUse() - before, static_cast<int64_t>(32 * deep.size())) << "path " << deep.size() << " bytes";

  std::string level512, level513;
  for (int i = 0; i < 512; ++i) level512 += (i ? "\\k" : "k");
  level513 = level512 + "\\k";
  std::string tooLong = "Software\\" + std::string(200, 'x');
  while (tooLong.size() <= kMaxKeyPathLength) tooLong += "\\" + std::string(200, 'x');
  HKEY key;
  EXPECT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, level512, KEY_ALL_ACCESS, &key), 0);
  RegCloseKey(key);
  struct Refused {
    const char* what;
    std::string path;
  } refused[] = {{"513 levels", level513}, {"more than 32767 characters", tooLong}};
  for (const Refused& r : refused) {
    EXPECT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, r.path, KEY_ALL_ACCESS, &key), 87) << r.what;
    EXPECT_EQ(RegPutValue(HKEY_LOCAL_MACHINE, r.path, "V", REG_DWORD, RegDwordData(1)), 87) << r.what;
    // With false as the second argument, KeyPathProblem still reports both paths with a non-empty
    // text.
    EXPECT_NE(KeyPathProblem(r.path, false), "") << r.what;
  }
  EXPECT_NE(KeyPathProblem(level513, false).find("512"), std::string::npos);
  // "Software\" is 9 characters long, so the find from index 9 stops after the first 200-x name.
  // That name would have been the first new key, and it does not exist.
  EXPECT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, tooLong.substr(0, tooLong.find('\\', 9)), KEY_READ, &key), 2)
      << "nothing of a refused path is created";
  // The limit counts from HKEY_LOCAL_MACHINE, also below an open key.
  HKEY half;
  std::string level300;
  for (int i = 0; i < 300; ++i) level300 += (i ? "\\h" : "h");
  ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, level300, KEY_ALL_ACCESS, &half), 0);
  // Relative to half, this path has only 300 levels, but counted from HKEY_LOCAL_MACHINE it has
  // 600, so it is refused. The 302 levels made by "a\b" on the next line pass.
  EXPECT_EQ(RegCreateKey(half, level300, KEY_ALL_ACCESS, &key), 87);
  ASSERT_EQ(RegCreateKey(half, "a\\b", KEY_ALL_ACCESS, &key), 0);
  RegCloseKey(key);
  RegCloseKey(half);
  // Removes the whole 512-level chain in one call.
  ASSERT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, "k"), 0);
  EXPECT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, level512, KEY_READ, &key), 2);

  // Reads by path at every depth around the steps a walk takes, in any letter case.
  for (size_t depth : {1, 15, 16, 17, 32, 33}) {
    std::string path, upper;
    for (size_t i = 0; i < depth; ++i) {
      // The path is built in mixed case and an upper-case copy is built beside it. Every read uses
      // the copy and a lower- or upper-case value name.
      path += (i ? "\\" : "") + std::string("Level") + std::to_string(i);
      upper += (i ? "\\" : "") + std::string("LEVEL") + std::to_string(i);
    }
    ASSERT_EQ(RegPutValue(HKEY_LOCAL_MACHINE, path, "At", REG_DWORD, RegDwordData(static_cast<uint32_t>(depth))), 0);
    ASSERT_EQ(RegGetValue(HKEY_LOCAL_MACHINE, upper, "AT", &v), 0) << depth;
    EXPECT_EQ(RegDataDword(v.data), depth);
    ASSERT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, upper, KEY_READ, &key), 0) << depth;
    EXPECT_EQ(RegQueryValue(key, "at", nullptr), 0);
    RegCloseKey(key);
    // Paths whose last level is missing and paths whose first level is missing both give 2.
    EXPECT_EQ(RegGetValue(HKEY_LOCAL_MACHINE, upper + "\\Missing", "At", &v), 2) << depth;
    EXPECT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, "Missing\\" + upper, KEY_READ, &key), 2) << depth;
  }
}

TEST_F(RegistryTest, ALargeTransactionLeavesNoLargeLog) {
  const std::string block(64 * 1024, 'b');
  long rc = RegTransaction(HKEY_LOCAL_MACHINE, [&] {
    long r = 0;
    // The loop stops at the first failing write. 160 blocks of 64 KiB give 10 MiB written in one
    // transaction.
    for (int i = 0; r == 0 && i < 160; ++i)
      r = RegPutValue(HKEY_LOCAL_MACHINE, "Software\\Bulk", "V" + std::to_string(i), REG_BINARY, block);
    return r;
  });
  ASSERT_EQ(rc, 0);
  struct stat st;
  // A log file that is absent counts as 0 bytes.
  int64_t wal = stat(JoinPath(root(), "registry.db-wal").c_str(), &st) == 0 ? st.st_size : 0;
  // 10 MB went through the log; what stays of it is cut back.
  EXPECT_LE(wal, 4 << 20);
  RegValue v;
  // The last block is read back in full, so all the data survived.
  ASSERT_EQ(RegGetValue(HKEY_LOCAL_MACHINE, "Software\\Bulk", "V159", &v), 0);
  EXPECT_EQ(v.data, block);
}

TEST_F(RegistryTest, ADatabaseOfTheFullPathLayoutIsConvertedWhenOpened) {
  // The layout of the first version, written as it wrote it.
  ASSERT_TRUE(MakeDirectories(root()));
  EnsureMachineRoot(root());
  sqlite3* db;
  ASSERT_EQ(sqlite3_open(JoinPath(root(), "registry.db").c_str(), &db), SQLITE_OK);
  // In this layout each key row carries lpath, its lower-case full path. Zeta is inserted with id
  // 5 before alpha with id 4, and the AUTOINCREMENT sequence for keys is set to 40.
  const char* old = R"sql(
    PRAGMA journal_mode=WAL;
    CREATE TABLE keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL,
                      name TEXT NOT NULL, lpath TEXT NOT NULL UNIQUE);
    CREATE INDEX keys_by_parent ON keys(parent, id);
    CREATE TABLE vals(id INTEGER PRIMARY KEY AUTOINCREMENT, key INTEGER NOT NULL, name TEXT NOT NULL,
                      lname TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, lname));
    INSERT INTO keys VALUES(1, 0, '', '');
    INSERT INTO keys VALUES(2, 1, 'SOFTWARE', 'software');
    INSERT INTO keys VALUES(3, 2, 'Old', 'software\old');
    INSERT INTO keys VALUES(5, 3, 'Zeta', 'software\old\zeta');
    INSERT INTO keys VALUES(4, 3, 'alpha', 'software\old\alpha');
    INSERT INTO vals(key, name, lname, type, data) VALUES(3, 'Level', 'level', 4, x'05000000');
    INSERT INTO vals(key, name, lname, type, data) VALUES(4, 'Text', 'text', 1, x'686900');
    UPDATE sqlite_sequence SET seq = 40 WHERE name = 'keys';
  )sql";
  ASSERT_EQ(sqlite3_exec(db, old, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);

  RegValue v;
  // Opening the registry converts the old file, and reads in any letter case then find the old
  // data.
  ASSERT_EQ(RegGetValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\old", "LEVEL", &v), 0);
  EXPECT_EQ(RegDataDword(v.data), 5u);
  ASSERT_EQ(RegGetValue(HKEY_LOCAL_MACHINE, "software\\Old\\ALPHA", "text", &v), 0);
  EXPECT_EQ(RegDataString(v.data), "hi");
  // Order follows id, so alpha (4) comes before Zeta (5) even though Zeta's row was inserted
  // first.
  EXPECT_EQ(SubKeys("Software\\Old"), (std::vector<std::string>{"alpha", "Zeta"})) << "ids keep their order";
  // The new key gets an id above 40 from the kept sequence. It is therefore listed after alpha
  // once Zeta is deleted.
  ASSERT_EQ(RegPutValue(HKEY_LOCAL_MACHINE, "Software\\Old\\New", "N", REG_DWORD, RegDwordData(1)), 0);
  ASSERT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, "Software\\Old\\Zeta"), 0);
  EXPECT_EQ(SubKeys("Software\\Old"), (std::vector<std::string>{"alpha", "New"}));

  ASSERT_EQ(sqlite3_open(JoinPath(root(), "registry.db").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt;
  // Selects the highest key id and whether the keys table still has an lpath column.
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT max(id), (SELECT count(*) FROM pragma_table_info('keys') "
                                   "WHERE name = 'lpath') FROM keys", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_GT(sqlite3_column_int64(stmt, 0), 40) << "ids of deleted keys are not given again";
  EXPECT_EQ(sqlite3_column_int64(stmt, 1), 0) << "the full paths are gone";
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

TEST_F(RegistryTest, NamesWithLineBreaksAreRefusedWhereverNamesAreWritten) {
  HKEY key;
  ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, "Software\\Lines", KEY_ALL_ACCESS, &key), 0);
  struct Case {
    const char* what;
    // std::function lets lambdas that capture key and lambdas that capture nothing sit in one
    // array.
    std::function<long()> write;
  } cases[] = {
      {"new key with LF", [] { HKEY k; return RegCreateKey(HKEY_LOCAL_MACHINE, "Software\\Lines\\a\nb\\c", KEY_READ, &k); }},
      {"new key with CR", [&] { HKEY k; return RegCreateKey(key, "Sub\\a\rb", KEY_READ, &k); }},
      {"key path of a value", [] { return RegPutValue(HKEY_LOCAL_MACHINE, "Software\\Lines\\Sub\\x\ny", "V", REG_SZ, ""); }},
      {"value name with LF", [] { return RegPutValue(HKEY_LOCAL_MACHINE, "Software\\Lines\\Sub", "a\nb", REG_SZ, ""); }},
      {"value name with CR", [&] { return RegSetValue(key, "a\rb", REG_DWORD, RegDwordData(1)); }},
      {"value name inside a transaction", [&] {
         // A refusal inside the body is passed through as the transaction's own result.
         return RegTransaction(HKEY_LOCAL_MACHINE, [&] { return RegSetValue(key, "\n", REG_SZ, ""); });
       }},
  };
  for (const Case& c : cases) EXPECT_EQ(c.write(), 87) << c.what;
  // Nothing of any refused path is created, not even the key Sub that several of the paths pass
  // through.
  EXPECT_EQ(SubKeys("Software\\Lines"), std::vector<std::string>{}) << "nothing of a refused path is made";
  EXPECT_EQ(ValueNames("Software\\Lines"), std::vector<std::string>{});
  // With true the check reports line breaks; with false the same path passes.
  EXPECT_NE(KeyPathProblem("Software\\a\rb", true).find("line break"), std::string::npos);
  EXPECT_EQ(KeyPathProblem("Software\\a\rb", false), "") << "such keys of older builds can still be read";
  RegCloseKey(key);
}

}  // namespace
}  // namespace vlzt::platform
