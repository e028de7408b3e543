// platform/logon.cpp
#include "platform/logon.h"

#include <grp.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <vector>

#include "platform/file.h"

namespace vlzt::platform {
namespace {

constexpr size_t kMaxShellsFileBytes = 64 * 1024;
constexpr int kMaxGroups = 65536;

// Holds pointers to the caller's strings, not copies. It lives on CheckLogonCredentials' stack and
// is reached through the pam_conv data pointer, so it must outlast every call PAM makes before
// pam_end.
struct Conversation {
  const std::string* user;
  const std::string* password;
};

// Answers PAM's prompts: the password where input is hidden, the user name where it is
// shown; messages are only acknowledged.
int Converse(int count, const struct pam_message** messages, struct pam_response** responses, void* data) {
  if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
  auto* conversation = static_cast<Conversation*>(data);
  // calloc leaves every resp null. Error and info messages therefore answer with a null resp, and
  // the cleanup loops can test each slot. On success PAM takes over the array and its strings.
  auto* replies = static_cast<pam_response*>(calloc(static_cast<size_t>(count), sizeof(pam_response)));
  if (!replies) return PAM_BUF_ERR;
  for (int i = 0; i < count; ++i) {
    const char* answer = nullptr;
    switch (messages[i]->msg_style) {
      case PAM_PROMPT_ECHO_OFF:
        answer = conversation->password->c_str();
        break;
      case PAM_PROMPT_ECHO_ON:
        answer = conversation->user->c_str();
        break;
      case PAM_ERROR_MSG:
      case PAM_TEXT_INFO:
        break;
      default:
        // An unknown message style fails the whole conversation. Answers already made may hold the
        // password, so they are zeroed before being freed.
        for (int j = 0; j < i; ++j) {
          if (replies[j].resp) {
            explicit_bzero(replies[j].resp, strlen(replies[j].resp));
            free(replies[j].resp);
          }
        }
        free(replies);
        return PAM_CONV_ERR;
    }
    if (answer) {
      replies[i].resp = strdup(answer);
      if (!replies[i].resp) {
        for (int j = 0; j < i; ++j) {
          if (replies[j].resp) {
            explicit_bzero(replies[j].resp, strlen(replies[j].resp));
            free(replies[j].resp);
          }
        }
        free(replies);
        return PAM_BUF_ERR;
      }
    }
  }
  *responses = replies;
  return PAM_SUCCESS;
}

// A configuration folder that another user could change would let that user decide who
// logs on: it must belong to this process's user or root and be writable by nobody else.
bool TrustedFolder(const std::string& folder, std::string* reason) {
  struct stat st;
  // lstat does not follow links, so a symbolic link in place of the folder counts as missing even
  // when it points at a folder.
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    if (reason) *reason = "the PAM configuration folder " + folder + " does not exist";
    return false;
  }
  // The owner must be root or this process's effective user, and no group or other write bit may
  // be set. 0755 passes; 0775 or 0757 fails, as does a folder owned by uid 1000 when running as
  // root.
  if ((st.st_uid != 0 && st.st_uid != geteuid()) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    if (reason) *reason = "the PAM configuration folder " + folder + " may be changed by other users";
    return false;
  }
  return true;
}

bool IsLoginShell(const std::string& shell) {
  if (shell.empty()) return true;  // an empty shell field means /bin/sh
  std::string shells;
  if (ReadWholeFile("/etc/shells", shells, kMaxShellsFileBytes) != 0) return false;
  std::istringstream lines(shells);
  for (std::string line; std::getline(lines, line);) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
    // Trailing blanks and carriage returns are dropped but leading ones are not, and the match is
    // exact. "/bin/bash \r" matches "/bin/bash"; " /bin/bash" does not.
    if (!line.empty() && line[0] != '#' && line == shell) return true;
  }
  return false;
}

// The passwd entry of `user`; false when there is none.
bool LookUpUser(const std::string& user, struct passwd& entry, std::vector<char>& buffer) {
  // A name with an embedded NUL is refused because c_str() would cut it short and look up a
  // different, shorter name.
  if (user.empty() || user.find('\0') != std::string::npos) return false;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  buffer.resize(size > 0 ? static_cast<size_t>(size) : 16384);
  for (;;) {
    struct passwd* found = nullptr;
    int rc = getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found);
    // Each ERANGE doubles the buffer while it is below 1 MiB. From 16384 bytes that is six
    // doublings to 1048576, after which a further ERANGE returns false.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    return rc == 0 && found != nullptr;
  }
}

}  // namespace

std::string LogonConfigurationFolder() {
  const char* folder = std::getenv("VLZT_TEST_PAM_DIR");
  return folder ? folder : "";
}

bool CheckLogonCredentials(const std::string& user, const std::string& password, const std::string& remoteHost,
                           std::string* reason) {
  // An empty password passes this check; the PAM_DISALLOW_NULL_AUTHTOK flag given below asks the
  // modules to refuse it.
  if (user.empty() || user.find('\0') != std::string::npos || password.find('\0') != std::string::npos) {
    if (reason) *reason = "the user name or password is not valid";
    return false;
  }
  Conversation conversation{&user, &password};
  // conv and conversation are locals. Every path that started PAM reaches pam_end before
  // returning, so Converse never sees them gone.
  const struct pam_conv conv = {Converse, &conversation};
  pam_handle_t* handle = nullptr;
  const std::string folder = LogonConfigurationFolder();
  int rc;
  if (folder.empty()) {
    rc = pam_start(kLogonService, user.c_str(), &conv, &handle);
  } else {
    if (!TrustedFolder(folder, reason)) return false;
    rc = pam_start_confdir(kLogonService, user.c_str(), &conv, folder.c_str(), &handle);
  }
  if (rc != PAM_SUCCESS) {
    if (reason) *reason = std::string("PAM could not be started: ") + pam_strerror(handle, rc);
    if (handle) pam_end(handle, rc);
    return false;
  }
  if (!remoteHost.empty()) pam_set_item(handle, PAM_RHOST, remoteHost.c_str());
  // Account rules run only after authentication succeeds. rc keeps the status of whichever step
  // ran last, and that status goes to pam_end and decides the result.
  rc = pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  if (rc == PAM_SUCCESS) {
    rc = pam_acct_mgmt(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    if (rc != PAM_SUCCESS && reason) *reason = std::string("the account was refused: ") + pam_strerror(handle, rc);
  } else if (reason) {
    *reason = std::string("the authentication failed: ") + pam_strerror(handle, rc);
  }
  pam_end(handle, rc);
  return rc == PAM_SUCCESS;
}

bool HoldsLogonRights() { return geteuid() == 0; }

bool FindRunnableAccount(const std::string& user, ProcessAccount& account, std::string* reason) {
  struct passwd entry;
  std::vector<char> buffer;
  if (!LookUpUser(user, entry, buffer)) {
    if (reason) *reason = "there is no local account " + user;
    return false;
  }
  const std::string shell = entry.pw_shell ? entry.pw_shell : "";
  if (!IsLoginShell(shell)) {
    if (reason) *reason = "the account " + user + " has no login shell (" + shell + ")";
    return false;
  }
  // getgrouplist returns -1 when the array is too small and stores the number needed in count. For
  // example, 64 slots for an account in 70 groups gives -1 and 70; the array grows to 70 and the
  // second call succeeds. A count that did not grow, or that passes kMaxGroups, ends the loop with
  // an error.
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  while (getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) {
    if (count <= static_cast<int>(groups.size()) || count > kMaxGroups) {
      if (reason) *reason = "the groups of the account " + user + " cannot be read";
      return false;
    }
    groups.resize(static_cast<size_t>(count));
  }
  account.name = entry.pw_name;
  account.uid = entry.pw_uid;
  account.gid = entry.pw_gid;
  account.groups.assign(groups.begin(), groups.begin() + count);
  account.home = entry.pw_dir ? entry.pw_dir : "";
  // The empty field is stored as /bin/sh, the shell IsLoginShell assumed for it.
  account.shell = shell.empty() ? "/bin/sh" : shell;
  return true;
}

bool LocalAccountExists(const std::string& user) {
  struct passwd entry;
  std::vector<char> buffer;
  return LookUpUser(user, entry, buffer);
}

void WipeSecret(std::string& secret) {
  // Earlier, longer contents may still sit in the buffer beyond the text: all of it goes.
  secret.resize(secret.capacity());
  // explicit_bzero is used because the string is cleared right after, and a plain memset before
  // that could be dropped by the optimizer.
  if (!secret.empty()) explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

}  // namespace vlzt::platform
