// web/permissions.h
// Logons of local users for the virtual command session: the password checked by the
// system's logon rules, and the account that the session's commands then run as.
#pragma once
#include <memory>
#include <string>

#include "platform/process.h"

namespace vlzt {

// What a successful logon yields: the account the user's commands run as.
struct LogonToken {
  platform::ProcessAccount account;
};

// logOn 1: checks `password` for the local user `user` (`domain` "." or "" is this
// computer) and, when the account can run commands, puts its token into `token`. When
// `grantRight` is 1 the account is first made serviceable. `peer` names the browser for the
// system's logs. Impersonation of a user within the service is not supported: asking for it
// fails after the logon. logOn 0: lets go of `token`. 1 on success, 0 after logging why not.
int LogonToUserAndLoadProfile(int logOn, int impersonate, const std::string& domain, const std::string& user,
                              const std::string& password, std::unique_ptr<LogonToken>& token, int grantRight,
                              const std::string& peer = "");

// Grants (1) or revokes (0) the right of `user` to run the service's commands. Local
// accounts need no such right here: 1 for an existing account, 0 after logging when there
// is none.
int MakeAccountServiceable(int grant, const std::string& user);

}  // namespace vlzt
