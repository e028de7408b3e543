// web/web_sessions.cpp
#include "web/web_sessions.h"

#include <chrono>
#include <list>
#include <mutex>
#include <unordered_map>

#include "platform/clock.h"
#include "platform/logon.h"
#include "platform/random.h"
#include "platform/text.h"
#include "support/names.h"
#include "support/vlHlpSvcs.h"
#include "support/vlZTLog.h"
#include "support/vlZTREG.h"
#include "web/http_request.h"
#include "web/web_settings.h"
#include "web/web_workers.h"

namespace vlzt {
namespace {

// Stored in place of an empty password, so such a session still counts as having one;
// kSessionGetPassword turns it back into an empty text.
constexpr const char* kNoPassword = "<NO PASSWORD>";
// Session ids taken from cookies are cut to this length.
constexpr size_t kMaxIdLength = 99;
// Password reads allow one character more than this; ConstantTimeEquals compares at least this
// many bytes plus one.
constexpr size_t kPasswordLength = 99;
// 16 random bytes give a 32-character hexadecimal id.
constexpr size_t kSessionIdBytes = 16;
// Automatic sessions are made for every browser without a cookie: the list is bounded, the
// oldest automatic session giving way first.
constexpr size_t kMaxSessions = 4096;
// Upper bound on the delay units applied before a password check.
constexpr uint32_t kMaxLogonDelaySteps = 10;
// Once more addresses than this are tracked, stale entries are swept.
constexpr size_t kMaxTrackedAddresses = 4096;

// A session is found only by its id and its client address together. Its expiry uses the clock of
// CurrentTime and lies sessionTimeout minutes ahead.
struct WebSession {
  WebSession() = default;
  WebSession(const WebSession&) = default;
  WebSession& operator=(const WebSession&) = default;
  // The remembered password leaves no trace in memory once its session goes.
  ~WebSession() { platform::WipeSecret(password); }
  // 1 while a remote command of the session runs; BoundSessions does not evict such an automatic
  // session first.
  int32_t running = 0;
  uint32_t kind = 0;
  std::shared_ptr<platform::Process> process;
  int64_t expiry = 0;
  std::string id;
  std::string address;
  std::string password;
};

// Held by ManageWebSessions for every request, so BoundSessions and FindSession always run under
// it.
std::mutex g_sessionMutex;
std::list<WebSession> g_sessions;  // in creation order

void Log(int level, const char* module, const char* function, const std::string& message) {
  vlZTLog_Message(level, 0, nullptr, module, function, "s", message);
}

int64_t ExpiryFromNow() {
  // Example: a sessionTimeout of 5 puts the expiry 300 seconds after now.
  return platform::CurrentTime() + static_cast<int64_t>(CurrentWebSettings().sessionTimeout) * 60;
}

// 128 bits from the kernel's generator in hexadecimal; "" when it gave none.
std::string NewSessionId() {
  unsigned char bytes[kSessionIdBytes];
  // No weaker source is used when the generator fails; the caller then creates no session.
  if (!platform::RandomBytes(bytes, sizeof bytes)) return "";
  static const char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(2 * sizeof bytes);
  for (unsigned char b : bytes) {
    id += kHex[b >> 4];
    id += kHex[b & 15];
  }
  return id;
}

// The session id a cookie text names ("" when none), cut at 99 characters.
std::string SessionIdOf(const std::string& cookie) {
  std::string id = GetFormField(cookie, kSessionCookieName).value_or("");
  if (id.size() > kMaxIdLength) id.resize(kMaxIdLength);
  return id;
}

std::string SessionCookie(const std::string& id) { return std::string(kSessionCookieName) + "=" + id; }

// Makes room for one more session. Under g_sessionMutex.
void BoundSessions() {
  // At the limit, the oldest automatic session with no running command goes, or else the oldest
  // session of any kind, so the list never grows past kMaxSessions.
  if (g_sessions.size() < kMaxSessions) return;
  for (auto it = g_sessions.begin(); it != g_sessions.end(); ++it) {
    if (it->kind == kSessionAutomatic && it->running == 0) {
      g_sessions.erase(it);
      return;
    }
  }
  g_sessions.pop_front();
}

std::list<WebSession>::iterator FindSession(const std::string& id, const std::string& address) {
  for (auto it = g_sessions.begin(); it != g_sessions.end(); ++it) {
    // Both id and address are compared ignoring case, so a session id is honoured only from the
    // address that created it.
    if (platform::EqualsIgnoreCase(it->id, id) && platform::EqualsIgnoreCase(it->address, address)) return it;
  }
  return g_sessions.end();
}

void LogNoSession(const std::string& id, const std::string& address) {
  vlZTLog_Message(1, 0, nullptr, "vlZTWebSvr", "ManageWebSessions", "ssss",
                  "Unable to update the running status of session ", id, " at IP Address ", address);
}

// --- The administrator's password and failed logons -----------------------------------------

std::mutex g_passwordMutex;
bool g_passwordRead = false;
std::string g_password;

// Read once per run and cached until ResetWebLogonState. A copy is returned, so the lock is not
// held while comparing.
std::string AdministratorPassword() {
  std::lock_guard<std::mutex> lock(g_passwordMutex);
  if (!g_passwordRead) {
    g_password = ReadWebPassword();
    g_passwordRead = true;
  }
  return g_password;
}

// Failed logons per address: how many lately, the last one's time, and the attempts now
// being checked (parallel attempts from one address wait one after another's share).
struct Failures {
  uint32_t count = 0;
  uint32_t checking = 0;
  std::chrono::steady_clock::time_point last;
};
std::mutex g_failureMutex;
std::unordered_map<std::string, Failures> g_failures;

// A failure counts as recent only while less than windowSeconds have passed since the last one.
bool IsRecent(const Failures& f, std::chrono::steady_clock::time_point now, uint32_t windowSeconds) {
  return f.count > 0 && now - f.last < std::chrono::seconds(windowSeconds);
}

// Before a password is compared: waits one unit per recent failure (and per attempt from the
// same address being checked now), at most ten.
void DelayLogonAttempt(const std::string& address) {
  const WebServerOptions options = CurrentWebServerOptions();
  uint32_t steps = 0;
  {
    std::lock_guard<std::mutex> lock(g_failureMutex);
    Failures& f = g_failures[address];
    auto now = std::chrono::steady_clock::now();
    // Failures older than the window are forgotten first. Example: 3 recent failures and 1 attempt
    // being checked give 4 units, while 12 in all give 10.
    if (!IsRecent(f, now, options.logonFailureWindowSeconds)) f.count = 0;
    steps = std::min(f.count + f.checking, kMaxLogonDelaySteps);
    // Counted before the wait, so a parallel attempt from the same address waits one unit longer;
    // FinishLogonAttempt takes it back.
    ++f.checking;
  }
  if (steps > 0) WaitUnlessWebServerStops(steps * options.logonDelayUnitMs);
}

// After the comparison: counts a failure or forgets the address.
void FinishLogonAttempt(const std::string& address, bool failed) {
  const WebServerOptions options = CurrentWebServerOptions();
  std::lock_guard<std::mutex> lock(g_failureMutex);
  auto now = std::chrono::steady_clock::now();
  Failures& f = g_failures[address];
  // Each DelayLogonAttempt needs this call afterwards, or the address keeps a checking count and
  // its later attempts wait longer.
  if (f.checking > 0) --f.checking;
  if (failed) {
    ++f.count;
    f.last = now;
  } else {
    // A success clears the count of recent failures.
    f.count = 0;
  }
  if (f.count == 0 && f.checking == 0) g_failures.erase(address);
  // The sweep keeps addresses with attempts in progress or recent failures, so the map can stay
  // above the limit while all of them are current.
  if (g_failures.size() > kMaxTrackedAddresses) {
    for (auto it = g_failures.begin(); it != g_failures.end();) {
      if (it->second.checking == 0 && !IsRecent(it->second, now, options.logonFailureWindowSeconds))
        it = g_failures.erase(it);
      else
        ++it;
    }
  }
}

}  // namespace

// Time depends only on the lengths, and at least 100 bytes are compared. A length difference alone
// sets diff, so "ab" and "ab" followed by a zero byte differ even though their zero-padded bytes
// match.
bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  // Every byte of the longer text is looked at, whatever the texts hold.
  const size_t n = std::max(std::max(a.size(), b.size()), kPasswordLength + 1);
  // volatile, so that every step of the loop is performed as written.
  volatile unsigned char diff = static_cast<unsigned char>(a.size() != b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff = static_cast<unsigned char>(diff | (x ^ y));
  }
  return diff == 0;
}

std::string ReadWebPassword() {
  // A value too long for the 99 characters, or not scrambled at all, is logged by the
  // reader and leaves no password.
  std::string password;
  // Reads value Data2 of the product key below the local machine, with room for kPasswordLength +
  // 1 characters.
  vlHlpSvc2(platform::HKEY_LOCAL_MACHINE, kProductKey, "Data2", password, kPasswordLength + 1);
  return password;
}

void ResetWebLogonState() {
  {
    std::lock_guard<std::mutex> lock(g_passwordMutex);
    g_passwordRead = false;
    g_password.clear();
  }
  std::lock_guard<std::mutex> lock(g_failureMutex);
  g_failures.clear();
}

std::string SessionSetCookie(const std::string& cookieOut) {
  if (cookieOut.empty()) return cookieOut;
  // HttpOnly keeps the cookie from page scripts, and SameSite=Strict keeps it off requests started
  // by other sites.
  return cookieOut + "; HttpOnly; SameSite=Strict";
}

int ManageWebSessions(int request, const std::string& idOrCookie, const std::string& peer, std::string* text,
                      std::shared_ptr<platform::Process> process, uint32_t kind) {
  // One lock covers every request; kSessionCancelProcess even terminates the process group while
  // holding it.
  std::lock_guard<std::mutex> lock(g_sessionMutex);
  switch (request) {
    case kSessionFind: {
      // Each find first removes every expired session, whatever its address.
      const int64_t now = platform::CurrentTime();
      int found = 0;
      for (auto it = g_sessions.begin(); it != g_sessions.end();) {
        if (it->expiry < now) {
          vlZTLog_Message(5, 0, nullptr, "vlZTWebSvr", "ManageWebSessions", "sssss", "Session ", it->id,
                          " at IP Address ", it->address, " has timed out and will be removed");
          it = g_sessions.erase(it);
          continue;
        }
        // Here idOrCookie is compared as a plain id. An empty peer matches any address, and asking
        // for kSessionLoggedOn matches only logged-on sessions. Every matching session has its
        // expiry renewed.
        bool match = platform::EqualsIgnoreCase(it->id, idOrCookie) &&
                     (peer.empty() || platform::EqualsIgnoreCase(it->address, peer)) &&
                     (kind != kSessionLoggedOn || it->kind == kSessionLoggedOn);
        if (match) {
          it->expiry = ExpiryFromNow();
          found = 1;
        }
        ++it;
      }
      return found;
    }
    case kSessionCreate: {
      std::string id = NewSessionId();
      if (id.empty()) {
        Log(1, "vlZTWebSvr", "ManageWebSessions",
            "Unable to create a web session. The system's random number generator is not available");
        return 0;
      }
      // Room is made before the new session is added.
      BoundSessions();
      WebSession session;
      session.id = id;
      session.address = peer;
      session.expiry = ExpiryFromNow();
      session.kind = kind;
      g_sessions.push_back(std::move(session));
      // The new id reaches the caller only through `text`.
      if (text) *text = id;
      return 1;
    }
    case kSessionRemove: {
      auto it = FindSession(idOrCookie, peer);
      if (it == g_sessions.end()) return 0;
      g_sessions.erase(it);
      return 1;
    }
    case kSessionRemoveAll:
      g_sessions.clear();
      return 1;
    default:
      break;
  }
  // Requests outside kSessionRenew to kSessionIsRunning that were not handled above report 1.
  if (request < kSessionRenew || request > kSessionIsRunning) return 1;
  // Without a cookie, cancelling reports 0 and every other request reports 1.
  if (idOrCookie.empty()) return request == kSessionCancelProcess ? 0 : 1;
  // From here idOrCookie is a cookie text, and the session must match both its id and `peer`.
  const std::string id = SessionIdOf(idOrCookie);
  auto session = FindSession(id, peer);
  const bool found = session != g_sessions.end();
  switch (request) {
    case kSessionRenew:
      if (!found) return 0;
      session->expiry = ExpiryFromNow();
      return 1;
    case kSessionCancelProcess: {
      if (!found || !session->process) return 0;
      vlZTLog_Message(2, 0, nullptr, "vlZTWebSvr", "ManageWebSessions", "sssss",
                      ">>> The remote process from IP address ", session->address, " (Session ", session->id,
                      ") is being cancelled & will be terminated <<<");
      // The commands the batch started end with it.
      return session->process->TerminateGroup() ? 1 : 0;
    }
    case kSessionGetPassword:
      if (!found || session->password.empty()) return 0;
      if (text) *text = session->password == kNoPassword ? "" : session->password;
      return 1;
    case kSessionSetPassword:
      // Setting a password on a missing session still reports 1.
      if (!found) return 1;
      platform::WipeSecret(session->password);
      // An empty or absent password is remembered as kNoPassword; any other is cut at 259
      // characters.
      session->password = text && !text->empty() ? text->substr(0, 259) : kNoPassword;
      return 1;
    case kSessionSetRunning:
    case kSessionSetFinished:
      if (!found) {
        LogNoSession(id, peer);
        return 0;
      }
      session->running = request == kSessionSetRunning ? 1 : 0;
      // A finished session also drops its process handle.
      if (request == kSessionSetFinished) session->process.reset();
      return 1;
    case kSessionSetProcess:
      if (!found) return 0;
      session->process = std::move(process);
      return 1;
    case kSessionClearPassword:
      if (!found) return 0;
      platform::WipeSecret(session->password);
      return 1;
    case kSessionIsRunning:
      if (!found) {
        LogNoSession(id, peer);
        return 0;
      }
      return session->running == 1 ? 1 : 0;
    default:
      return 1;
  }
}

int WebLogon(const std::string& parameters, const std::string& cookie, const std::string& peer,
             std::string& cookieOut, int32_t& minutes, uint32_t kind) {
  // An unknown cookie, or no cookie and no form fields, is refused with an empty cookie and
  // minutes -1. A logon button always ends the cookie's session and opens a new one only when the
  // password matches.
  std::string id = SessionIdOf(cookie);
  std::optional<std::string> button = GetFormField(parameters, "btnLogon");
  std::optional<std::string> password = GetFormField(parameters, "hPassword");
  auto refuse = [&] {
    cookieOut = SessionCookie("");
    minutes = -1;
    return 0;
  };

  bool loggedOn = false;
  if (!id.empty()) {
    // A cookie naming no live session of this kind at this address is refused, even when a logon
    // form came with it.
    if (!ManageWebSessions(kSessionFind, id, peer, nullptr, nullptr, kind)) return refuse();
    loggedOn = true;
  } else if (!button && !password) {
    return refuse();
  }

  if (button) {
    // A logon attempt ends the session it came with, whatever its outcome.
    if (!id.empty()) ManageWebSessions(kSessionRemove, id, peer, nullptr, nullptr, kind);
    loggedOn = false;
    id.clear();
    if (password) {
      // The delay comes before the stored password is read and compared.
      DelayLogonAttempt(peer);
      const std::string expected = AdministratorPassword();
      // An empty stored password never opens a session.
      const bool matched = !expected.empty() && ConstantTimeEquals(*password, expected);
      FinishLogonAttempt(peer, !matched);
      if (matched) {
        // A matched password opens a new session; loggedOn stays false when no id could be made.
        loggedOn = ManageWebSessions(kSessionCreate, "", peer, &id, nullptr, kind) == 1;
      } else {
        vlZTLog_Message(1, 0, nullptr, "vlZTSharedHTML", "WebLogon", "ss",
                        "Login Error - Velmora Supervisor password was not matched from browser running on ", peer);
      }
    } else {
      // A logon button without a password counts as a failure for the address, with no delay.
      FinishLogonAttempt(peer, true);
      vlZTLog_Message(1, 0, nullptr, "vlZTSharedHTML", "WebLogon", "ss",
                      "Login Error - Velmora Supervisor password missing from browser running on ", peer);
    }
  }
  // A failed or refused-by-form logon returns 0 here, leaving cookieOut and minutes as the caller
  // set them.
  if (!loggedOn) return 0;
  cookieOut = SessionCookie(id);
  // `minutes` is the RExecSessionTimeout setting, not the session timeout.
  minutes = CurrentWebSettings().rexecTimeout;
  return 1;
}

int AssignWebSession(const std::string& cookie, const std::string& peer, std::string& cookieOut, int32_t& minutes) {
  std::string id = SessionIdOf(cookie);
  // An unknown or expired cookie gets a new automatic session. The result is 1 even when creation
  // fails, and the cookie then carries an empty id.
  if (id.empty() || !ManageWebSessions(kSessionFind, id, peer, nullptr, nullptr, kSessionAutomatic)) {
    id.clear();
    ManageWebSessions(kSessionCreate, "", peer, &id, nullptr, kSessionAutomatic);
  }
  cookieOut = SessionCookie(id);
  minutes = CurrentWebSettings().rexecTimeout;
  return 1;
}

}  // namespace vlzt
