// web/permissions.cpp
#include "web/permissions.h"

#include "platform/logon.h"
#include "support/names.h"
#include "support/vlZTLog.h"

namespace vlzt {
namespace {

constexpr const char* kModule = "vlZTPermissions";

}  // namespace

int MakeAccountServiceable(int grant, const std::string& user) {
  (void)grant;
  if (!platform::LocalAccountExists(user)) {
    vlZTLog_Message(kLogError, 0, nullptr, kModule, "MakeAccountServiceable", "ss",
                    "Unable to retrieve account SID for user ", user);
    return 0;
  }
  return 1;
}

int LogonToUserAndLoadProfile(int logOn, int impersonate, const std::string& domain, const std::string& user,
                              const std::string& password, std::unique_ptr<LogonToken>& token, int grantRight,
                              const std::string& peer) {
  constexpr const char* kFunction = "LogonToUserAndLoadProfile";
  if (logOn == 0) {
    token.reset();
    return 1;
  }
  token.reset();
  if (grantRight == 1) MakeAccountServiceable(1, user);
  if (!platform::HoldsLogonRights()) {
    vlZTLog_Message(kLogError, 0, nullptr, kModule, kFunction, "s",
                    "Cannot impersonate user - insufficient permissions available for the local user #1");
    return 0;
  }
  std::string reason;
  auto logonFailed = [&] {
    vlZTLog_Message(kLogError, 0, nullptr, kModule, kFunction, "sss", "Cannot impersonate user as the logon for user ",
                    user, " failed. Please check configured values for domain, user and password");
    vlZTLog_Message(kLogDetail, 0, nullptr, kModule, kFunction, "ssss", "The logon of user ", user, " was refused: ",
                    reason);
    return 0;
  };
  // Only this computer's accounts log on.
  if (!domain.empty() && domain != ".") {
    reason = "the domain " + domain + " is not this computer";
    return logonFailed();
  }
  if (!platform::CheckLogonCredentials(user, password, peer, &reason)) return logonFailed();
  auto made = std::make_unique<LogonToken>();
  if (!platform::FindRunnableAccount(user, made->account, &reason)) return logonFailed();
  if (impersonate == 1) {
    // The service's threads share one identity: a user is never taken on by a thread.
    vlZTLog_Message(kLogError, 0, nullptr, kModule, kFunction, "sss", "Cannot impersonate user as the impersonation of user ",
                    user, " failed");
    return 0;
  }
  token = std::move(made);
  return 1;
}

}  // namespace vlzt
