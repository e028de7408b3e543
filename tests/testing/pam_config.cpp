// tests/testing/pam_config.cpp
#include "tests/testing/pam_config.h"

#include <crypt.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>

#include "tests/testing/test_root.h"

namespace vlzt::testing {

// Creates the folder with mode 0700, hashes each password into the passwords file, writes the PAM
// service file that names that file, and then sets VLZT_TEST_PAM_DIR.
PamConfiguration::PamConfiguration(const std::string& folder,
                                   const std::vector<std::pair<std::string, std::string>>& users)
    : folder_(folder) {
  ::mkdir(folder.c_str(), 0700);
  const std::string passwords = folder + "/passwords";
  std::string lines;
  struct crypt_data data = {};
  for (const auto& [user, password] : users) {
    // The fixed "$6$" salt selects SHA-512 crypt, so a given password always yields the same hash.
    // The crypt_data is zero-initialised, as crypt_r requires before first use.
    const char* hash = crypt_r(password.c_str(), "$6$vlzttestsalt$", &data);
    EXPECT_NE(hash, nullptr);
    // A user whose hashing failed is left out of the file, and the expectation above records the
    // failure.
    if (hash) lines += user + ":" + hash + "\n";
  }
  WriteFile(passwords, lines);
  ::chmod(passwords.c_str(), 0600);
  WriteFile(folder + "/vlzt",
            "auth required pam_pwdfile.so pwdfile=" + passwords + " nodelay\naccount required pam_unix.so\n");
  ::setenv("VLZT_TEST_PAM_DIR", folder.c_str(), 1);
}

// Only the variable is removed; the files stay in the folder.
PamConfiguration::~PamConfiguration() { ::unsetenv("VLZT_TEST_PAM_DIR"); }

bool HavePamPasswordFileModule() {
  // Looks in the multiarch security folders for x86-64 and aarch64 and in the plain /lib and
  // /usr/lib ones; any readable copy is enough.
  for (const char* dir : {"/lib/x86_64-linux-gnu/security", "/usr/lib/x86_64-linux-gnu/security",
                          "/lib/aarch64-linux-gnu/security", "/usr/lib/aarch64-linux-gnu/security", "/lib/security",
                          "/usr/lib/security"})
    if (::access((std::string(dir) + "/pam_pwdfile.so").c_str(), R_OK) == 0) return true;
  return false;
}

// Reads the shells listed in /etc/shells, skipping blank and comment lines. Then returns the first
// /etc/passwd entry that has at least seven fields, a uid other than "0", and a shell in that set.
std::string AccountWithLoginShell(unsigned* uid) {
  std::set<std::string> shells;
  std::istringstream list(ReadFile("/etc/shells"));
  for (std::string line; std::getline(list, line);)
    if (!line.empty() && line[0] != '#') shells.insert(line);
  std::ifstream passwd("/etc/passwd");
  for (std::string line; std::getline(passwd, line);) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    // Splitting on ':' with getline drops a trailing empty field. So "a:x:5:5::/h:" yields six
    // fields, and an entry with no shell is skipped.
    for (std::string field; std::getline(parts, field, ':');) fields.push_back(field);
    if (fields.size() < 7 || fields[2] == "0" || !shells.count(fields[6])) continue;
    // *uid is written only when an account is found.
    if (uid) *uid = static_cast<unsigned>(std::stoul(fields[2]));
    return fields[0];
  }
  return "";
}

}  // namespace vlzt::testing
