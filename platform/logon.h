// platform/logon.h
// Logons of local users: the password checked by the PAM stack of the service `vlzt`
// (authentication and account rules), the account a checked user's commands run as, and
// secrets wiped from memory once they are no longer needed.
#pragma once
#include <string>

#include "platform/process.h"

namespace vlzt::platform {

// The PAM service whose configuration checks the logons.
inline constexpr const char* kLogonService = "vlzt";

// The folder of PAM configurations to use instead of the system's: $VLZT_TEST_PAM_DIR
// (tests write their own), "" for the system's.
std::string LogonConfigurationFolder();

// Checks `password` for the local user `user` with the PAM stack of kLogonService:
// authentication, then the account rules (expired or refused accounts). `remoteHost` names
// the browser's address in PAM's logs. True when both accept; false with `reason` set.
bool CheckLogonCredentials(const std::string& user, const std::string& password, const std::string& remoteHost,
                           std::string* reason);

// True when this process may check passwords and run commands as other users (it runs as
// root).
bool HoldsLogonRights();

// The account `user`'s commands run as: its uid, primary and supplementary groups, home and
// shell. False with `reason` set when there is no such account, or its shell is not one of
// the system's login shells (nologin, false ...), so that it cannot be switched to.
bool FindRunnableAccount(const std::string& user, ProcessAccount& account, std::string* reason);

// True when the local account `user` exists.
bool LocalAccountExists(const std::string& user);

// Overwrites the bytes of `secret` (in a way the compiler keeps) and empties it.
void WipeSecret(std::string& secret);

}  // namespace vlzt::platform
