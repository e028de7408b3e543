// web/web_sessions.h
// Web sessions and the administrator's logon: the session list, the session cookie, the
// logon with the administrator password (slowed down for an address that keeps failing) and
// the automatic sessions of pages that need no logon.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace vlzt {

// Requests of ManageWebSessions.
inline constexpr int kSessionFind = 0;            // id, address, kind: renew the matches
inline constexpr int kSessionCreate = 1;          // address, kind: new session, id to `text`
inline constexpr int kSessionRemove = 3;          // id, address
inline constexpr int kSessionRemoveAll = 4;
inline constexpr int kSessionRenew = 11;          // requests 11 to 19 take the cookie text
inline constexpr int kSessionCancelProcess = 12;
inline constexpr int kSessionGetPassword = 13;
inline constexpr int kSessionSetPassword = 14;
inline constexpr int kSessionSetRunning = 15;
inline constexpr int kSessionSetFinished = 16;
inline constexpr int kSessionSetProcess = 17;
inline constexpr int kSessionClearPassword = 18;
inline constexpr int kSessionIsRunning = 19;

// Kinds of session.
inline constexpr uint32_t kSessionAutomatic = 0;
inline constexpr uint32_t kSessionLoggedOn = 1;

// Acts on the session list (every request under the session-list lock). `idOrCookie` is the
// session id for requests 0 to 3 and the cookie text ("ckVelmoraLogSession=<id>") for 11 to
// 19; `text` carries the new id (1) or a password (13, 14); `process` is the command of a
// virtual session (17). Results as each request describes; unknown requests return 1.
int ManageWebSessions(int request, const std::string& idOrCookie, const std::string& peer, std::string* text,
                      std::shared_ptr<platform::Process> process, uint32_t kind);

// The logon of a page that needs the administrator: 1 when the request carries a live session
// of `kind` or a correct password (a new session is opened), with `cookieOut` the session
// cookie and `minutes` RExecSessionTimeout; 0 when the browser must log on, with `cookieOut`
// the empty session cookie and `minutes` -1 when its session was refused.
int WebLogon(const std::string& parameters, const std::string& cookie, const std::string& peer,
             std::string& cookieOut, int32_t& minutes, uint32_t kind);

// The session of a page that needs no logon: the request's live session, or a new automatic
// one. Always 1, with `cookieOut` and `minutes` as for WebLogon.
int AssignWebSession(const std::string& cookie, const std::string& peer, std::string& cookieOut, int32_t& minutes);

// The Set-Cookie text for a session cookie text: the cookie, kept from scripts and from
// requests other sites make.
std::string SessionSetCookie(const std::string& cookieOut);

// The administrator's password (registry value Data2, at most 99 characters); "" when none.
std::string ReadWebPassword();

// True when `a` and `b` are equal, taking as long whatever their bytes are.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

// Forgets the password read and the failed logons counted (the web server's start).
void ResetWebLogonState();

}  // namespace vlzt
