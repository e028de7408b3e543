// Machine root: what it keeps private, the repair of roots left open, the computer map.
#include "platform/computer.h"
#include "platform/machine_root.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/registry.h"
#include "platform/scm.h"
#include "tests/testing/test_root.h"

namespace vlzt::platform {
namespace {

// The tests skip on a system where the group vlzt exists.
class MachineRootTest : public testing::TestRoot {
 protected:
  void SetUp() override {
    TestRoot::SetUp();
    if (getgrnam("vlzt")) GTEST_SKIP() << "expects a system without the group vlzt";
  }
  // Permission bits of `name` in the root ("" for the root itself); -1 when it is missing.
  int Mode(const std::string& name) {
    struct stat st;
    // lstat does not follow links, so a link is judged by its own mode.
    std::string file = name.empty() ? root() : JoinPath(root(), name);
    return lstat(file.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
  }
};

TEST_F(MachineRootTest, ANewRootKeepsTheRegistryAndServicesPrivate) {
  // Writing one registry value makes the root create the registry files whose modes are checked
  // below.
  ASSERT_EQ(RegPutValue(HKEY_LOCAL_MACHINE, "Software\\Secret", "Password", REG_SZ, RegStringData("x")), 0);
  struct Expect {
    const char* name;
    int mode;
  } expected[] = {
      {"registry.db", 0600}, {"registry.db-wal", 0600}, {"registry.db-shm", 0600}, {"services", 0700},
      {"eventlog", 0755},   {"messenger", 0755},       {"log", 0755},
  };
  for (const Expect& e : expected) EXPECT_EQ(Mode(e.name), e.mode) << e.name;
  std::vector<std::string> changes;
  // On a fresh root, SecureMachineRoot returns 0 and reports no changes.
  EXPECT_EQ(SecureMachineRoot(root(), &changes), 0);
  EXPECT_TRUE(changes.empty()) << changes.front();
}

TEST_F(MachineRootTest, TheServiceRepairsARootLeftOpenAndLogsEachChange) {
  ASSERT_EQ(RegPutValue(HKEY_LOCAL_MACHINE, "Software\\Secret", "Password", REG_SZ, RegStringData("x")), 0);
  std::string out;
  // The event log service is registered so that vlsc can start it below.
  ASSERT_EQ(testing::RunCommand(testing::BinPath("vlZTEventLog") + " /register", &out), 0) << out;
  // As an earlier version left it.
  struct Open {
    const char* name;
    mode_t open;
    int repaired;
  } items[] = {
      {"registry.db", 0644, 0600}, {"registry.db-wal", 0644, 0600}, {"registry.db-shm", 0666, 0600},
      {"services", 0755, 0700},   {"", 0777, 0755},
  };
  // An empty name stands for the root itself; each item is opened up to its `open` mode.
  for (const Open& item : items)
    ASSERT_EQ(chmod((item.name[0] ? JoinPath(root(), item.name) : root()).c_str(), item.open), 0) << item.name;
  // The eventlog folder is set to 0755, which the repair must leave as it is.
  ASSERT_EQ(chmod(JoinPath(root(), "eventlog").c_str(), 0755), 0);

  // Started without its settings, the service stops right after its start-up steps.
  ASSERT_EQ(testing::RunCommand(testing::BinPath("vlsc") + " start vlZTEventLog", &out), 0) << out;
  SC_HANDLE manager = OpenSCManager("", SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = OpenService(manager, "vlZTEventLog", SERVICE_QUERY_STATUS);
  ASSERT_NE(service, nullptr);
  SERVICE_STATUS_PROCESS status;
  // The loop polls every 10 ms, up to 3000 times (about 30 seconds), until the service reports
  // stopped or the query fails.
  for (int i = 0; i < 3000 && QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED; ++i)
    usleep(10 * 1000);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  for (const Open& item : items) EXPECT_EQ(Mode(item.name), item.repaired) << item.name;
  EXPECT_EQ(Mode("eventlog"), 0755) << "event logs stay readable";
  // Each repair is expected in the log as a WARN entry naming the path and its change of mode in
  // the form "old -> new".
  std::string log = testing::ReadFile(JoinPath(root(), "log/VLMZT.LOG"));
  EXPECT_NE(log.find("WARN"), std::string::npos) << log;
  EXPECT_NE(log.find("Access to the machine root was restricted to its owner: " + JoinPath(root(), "registry.db") +
                     ": mode 0644 -> 0600"), std::string::npos) << log;
  EXPECT_NE(log.find(JoinPath(root(), "services") + ": mode 0755 -> 0700"), std::string::npos) << log;
  EXPECT_NE(log.find(root() + ": mode 0777 -> 0755"), std::string::npos) << log;

  std::vector<std::string> changes;
  // A second pass over the repaired root returns 0 with no changes.
  EXPECT_EQ(SecureMachineRoot(root(), &changes), 0);
  EXPECT_TRUE(changes.empty()) << "a repaired root needs nothing more: " << changes.front();
}

TEST_F(MachineRootTest, ComputerMapEntriesMustBeAbsoluteRoots) {
  std::string other = path("beta-root");
  ASSERT_TRUE(MakeDirectories(other));
  // Map lines take the form NAME=root. BETA is absolute, GAMMA is relative, DELTA starts with
  // "..", and EMPTY names no root.
  testing::WriteFile(JoinPath(root(), "computers"),
                     "BETA=" + other + "\nGAMMA=relative/root\nDELTA=../" + std::filesystem::path(other).filename().string() +
                         "\nEMPTY=\n");
  // Looking up "beta" finds BETA, so names are matched regardless of case.
  EXPECT_EQ(RootOfComputer("beta"), other);
  for (const char* name : {"GAMMA", "DELTA", "EMPTY"}) {
    EXPECT_EQ(RootOfComputer(name), "") << name;
    HKEY key;
    // Every rejected entry makes RegConnectRegistry return the same code, 53.
    EXPECT_EQ(RegConnectRegistry(name, &key), 53) << name;
  }
}

TEST_F(MachineRootTest, ComputerMapNamesListsTheUsableEntriesAsWritten) {
  // Without a computers file there are no names.
  EXPECT_TRUE(ComputerMapNames().empty()) << "no map, no names";
  // Comment lines, lines without '=', entries with an empty name and entries with a relative root
  // are all dropped; spaces around the name are trimmed.
  testing::WriteFile(JoinPath(root(), "computers"),
                     "# the lab\n  Beta = /srv/beta\nGAMMA=relative/root\nno equals sign\n=/srv/nameless\n"
                     "\\\\delta=/srv/delta\n");
  // Names keep their case and leading backslashes as written.
  EXPECT_EQ(ComputerMapNames(), (std::vector<std::string>{"Beta", "\\\\delta"}));
}

}  // namespace
}  // namespace vlzt::platform
