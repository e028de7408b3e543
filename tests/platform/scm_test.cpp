// Service control: names taken from the registry never become paths outside services/.
#include "platform/scm.h"

#include <unistd.h>

#include <filesystem>

#include "platform/error.h"
#include "platform/machine_root.h"
#include "platform/registry.h"
#include "tests/testing/test_root.h"

namespace vlzt::platform {
namespace {

// The trailing separator lets a service name be appended directly.
constexpr const char* kServices = "SYSTEM\\CurrentControlSet\\Services\\";

class ScmTest : public testing::TestRoot {
 protected:
  // Installs service `name` straight into the registry, as an imported file would.
  long Install(const std::string& name) {
    // Each value is written only if the previous one succeeded, and the first failing code is
    // returned.
    std::string key = kServices + name;
    long rc = RegPutValue(HKEY_LOCAL_MACHINE, key, "Type", REG_DWORD, RegDwordData(SERVICE_WIN32_OWN_PROCESS));
    if (rc == 0) rc = RegPutValue(HKEY_LOCAL_MACHINE, key, "Start", REG_DWORD, RegDwordData(SERVICE_AUTO_START));
    if (rc == 0) rc = RegPutValue(HKEY_LOCAL_MACHINE, key, "ImagePath", REG_EXPAND_SZ, RegStringData("/bin/true"));
    return rc;
  }
};

TEST_F(ScmTest, HostileServiceNamesAreStoredButNeverUsedAsFolders) {
  const std::string outside = std::filesystem::path(root()).parent_path() / "outside";
  struct Case {
    const char* name;
    bool storable;  // a registry key can carry it
  } cases[] = {
      {"../../outside", true}, {"..", true}, {".", true}, {".hidden", true}, {"...", true},
      {"a/../../outside", true}, {"tab\there", true}, {"", false}, {"a\\b", false},
  };
  // The registry stores any such name: it is only a name there.
  const std::string eventSource = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\../../../outside\\Src";
  // Inside the registry ".." is an ordinary key name, so the write and the read both succeed.
  ASSERT_EQ(RegPutValue(HKEY_LOCAL_MACHINE, eventSource, "EventMessageFile", REG_SZ, RegStringData("x")), 0);
  RegValue v;
  EXPECT_EQ(RegGetValue(HKEY_LOCAL_MACHINE, eventSource, "EventMessageFile", &v), 0);
  ASSERT_EQ(Install("Good"), 0);
  SC_HANDLE manager = OpenSCManager("", SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr);
  ServiceConfig config;
  config.binaryPath = "/bin/true";
  for (const Case& c : cases) {
    // The empty name and "a\b" are not installed, since the registry cannot hold them as one key
    // name; CreateService and OpenService must still refuse them.
    if (c.storable) {
      EXPECT_EQ(Install(c.name), 0) << c.name;
    }
    ::testing::internal::CaptureStderr();
    SC_HANDLE created = CreateService(manager, c.name, config, SERVICE_ALL_ACCESS);
    // GetLastError is read right after each call, before the next call can replace it.
    uint32_t createError = GetLastError();
    SC_HANDLE opened = OpenService(manager, c.name, SERVICE_ALL_ACCESS);
    uint32_t openError = GetLastError();
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(created, nullptr) << c.name;
    EXPECT_EQ(createError, 87u) << c.name;
    EXPECT_EQ(opened, nullptr) << c.name;
    EXPECT_EQ(openError, 87u) << c.name;
    EXPECT_NE(said.find("the service name \""), std::string::npos) << c.name << ": " << said;
    EXPECT_NE(said.find("is refused"), std::string::npos) << c.name << ": " << said;
    EXPECT_EQ(said.find('\t'), std::string::npos) << "control characters are not written as they are";
    for (SC_HANDLE h : {created, opened})
      if (h) CloseServiceHandle(h);
  }
  ::testing::internal::CaptureStderr();
  // The hostile names were installed with Start set to SERVICE_AUTO_START, yet only Good is
  // returned. The refused names are reported on stderr instead.
  std::vector<std::string> automatic = AutoStartServices();
  std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(automatic, std::vector<std::string>{"Good"});
  EXPECT_NE(said.find("\"../../outside\" is refused"), std::string::npos) << said;
  EXPECT_NE(said.find("\"tab\\x09here\" is refused"), std::string::npos) << said;

  // "good" opens the service installed as "Good".
  SC_HANDLE good = OpenService(manager, "good", SERVICE_ALL_ACCESS);
  ASSERT_NE(good, nullptr);
  // Either a successful start or kErrorProcessAborted is accepted; what matters is which folders
  // the start creates.
  EXPECT_TRUE(StartService(good) || GetLastError() == kErrorProcessAborted);
  CloseServiceHandle(good);
  CloseServiceHandle(manager);
  EXPECT_FALSE(std::filesystem::exists(outside));
  for (const auto& entry : std::filesystem::directory_iterator(JoinPath(root(), "services")))
    EXPECT_EQ(entry.path().filename(), "good") << "only the good service has a folder";
}

}  // namespace
}  // namespace vlzt::platform
