// tests/alertengine/alertengine_fixture.h
// Fixture of the Alert Engine tests: the alerting fixture (own machine root, data directory,
// Home and activity stream) plus stored alerts, script files, registry entries and checks of
// the program log and of the internal errors recorded.
#pragma once
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "alertengine/script_compiler.h"
#include "alertengine/script_handlers.h"
#include "platform/profile.h"
#include "support/names.h"
#include "tests/alerting/alerting_fixture.h"

namespace vlzt::testing {

class AlertEngineTest : public AlertingTest {
 protected:
  void SetUp() override {
    AlertingTest::SetUp();
    ServiceState().Home = path("home");
    std::filesystem::create_directories(ServiceState().Home);
    ForgetMissingScriptReport();
    SetAlertEngineHTTPTimeout(120);
  }
  void TearDown() override {
    SetAlertEngineHTTPTimeout(120);
    AlertingTest::TearDown();
  }

  // A stored message file of an alert (error type 4) in the scratch folder; its path.
  std::string StoredAlert(const std::string& message, const std::string& title = "Disk errors",
                          uint32_t level = 1, const std::string& info1 = "app.log",
                          const std::string& source = "app.log", int32_t errorType = 4) {
    std::string file = path("LOG" + std::to_string(++stored_) + ".err");
    EXPECT_TRUE(platform::WritePrivateProfileSection(
        "Default",
        {{"Message", message},
         {"MessageSize", std::to_string(message.size())},
         {"ErrorType", std::to_string(errorType)},
         {"AlertLevel", std::to_string(level)},
         {"AlertAction", "0"},
         {"Auto-Response", "0"},
         {"Time", "05/03/2007 09:07:03"},
         {"AppName", source},
         {"ErrorTitle", title},
         {"AdditionalInfo1", info1},
         {"AdditionalInfo2", "/var/log/app.log"},
         {"AdditionalInfo3", "check three"}},
        file));
    return file;
  }

  // Writes a script file in the scratch folder; its path.
  std::string Script(const std::string& name, const std::string& text) {
    std::string file = path(name);
    WriteFile(file, text);
    return file;
  }

  // Sets entry `n` of the kind with base name `base` ("ScriptCMD" ...).
  void Entry(const std::string& base, int n, int32_t level, const std::string& specification) {
    std::string number = std::to_string(n);
    ASSERT_EQ(vlZTREG_WriteNumber(kAlertEngineKey, base + "Level" + number, level), 0);
    ASSERT_EQ(vlZTREG_WriteString(kAlertEngineKey, base + number, specification), 0);
  }

  // True when the program log has a line of `level` ("ERROR", "DETAIL" ...) from `module`
  // and `function` whose message is exactly `text`.
  static bool Logged(const std::string& level, const std::string& module, const std::string& function,
                     const std::string& text) {
    return CountLogged(level, module, function, text) > 0;
  }
  static int CountLogged(const std::string& level, const std::string& module, const std::string& function,
                         const std::string& text) {
    std::istringstream log(LogText());
    std::string line;
    std::string needle = " " + module + " " + function + ": " + text;
    int count = 0;
    while (std::getline(log, line)) {
      size_t at = line.find(needle);
      if (at != std::string::npos && at + needle.size() == line.size() &&
          line.find(" " + level + " ") != std::string::npos)
        ++count;
    }
    return count;
  }
  static bool EngineLogged(const std::string& function, const std::string& text) {
    return Logged("ERROR", "vlZTAlertEngine", function, text);
  }

  // The internal errors recorded so far: title and message of each.
  std::vector<std::pair<std::string, std::string>> InternalErrors() {
    std::vector<std::pair<std::string, std::string>> out;
    std::vector<std::string> files;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(data(), ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
      if (it->path().extension() == ".err") files.push_back(it->path().string());
    std::sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
      return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    for (const std::string& f : files)
      if (platform::GetProfileValue("Default", "ErrorType", "", f) == "16")
        out.push_back({platform::GetProfileValue("Default", "ErrorTitle", "", f),
                       platform::GetProfileValue("Default", "Message", "", f)});
    return out;
  }

 private:
  int stored_ = 0;
};

}  // namespace vlzt::testing
