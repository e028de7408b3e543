// tests/testing/pam_config.h
// Logons of a test's own: a PAM configuration folder for the service vlzt whose passwords come
// from a file the test writes (pam_pwdfile) and whose account rules are the system's
// (pam_unix), and the local accounts the tests log on as.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace vlzt::testing {

// Writes `folder`/vlzt and the password file of `users` (name, password) beside it, and points
// the service's logons at the folder ($VLZT_TEST_PAM_DIR) until it goes.
class PamConfiguration {
 public:
  PamConfiguration(const std::string& folder, const std::vector<std::pair<std::string, std::string>>& users);
  ~PamConfiguration();
  PamConfiguration(const PamConfiguration&) = delete;
  PamConfiguration& operator=(const PamConfiguration&) = delete;
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
};

// True when pam_pwdfile is installed.
bool HavePamPasswordFileModule();

// A local account other than root with a login shell, which commands can run as ("" when the
// system has none); `uid` receives its user id.
std::string AccountWithLoginShell(unsigned* uid = nullptr);

}  // namespace vlzt::testing
