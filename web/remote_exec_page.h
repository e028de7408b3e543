// web/remote_exec_page.h
// The virtual command session: a user of this server logs on from the browser, the commands
// typed into the page run as that user with their output and errors collected into files,
// and the next page shows the return code, the output, the errors and the commands. A
// running command can be cancelled from the page, and runs past their time-out are ended.
#pragma once
#include <cstdint>
#include <string>

#include "web/permissions.h"

namespace vlzt {

// Return codes of RunRemoteCommand besides the command's own exit code.
inline constexpr int32_t kRunFailed = -1;
inline constexpr int32_t kRunTimedOut = -2;
inline constexpr int32_t kRunStopping = -3;

// Waits of RunRemoteCommand.
inline constexpr int32_t kRunDontWait = -1;
inline constexpr int32_t kRunNoLimit = 0;

// Writes the virtual command session page into `pageFile` after acting on the form in
// `parameters` (its first `length` bytes): cancel, logoff, or logon and run. `cookie` is the
// request's session cookie text, `peer` the browser's address. 1 when written; 0 after
// logging (no session, or the page could not be written).
int BuildHTMLRemoteExecFile(const std::string& pageFile, const std::string& parameters, int32_t length,
                            const std::string& peer, const std::string& cookie, int32_t minutes,
                            int32_t rexecTimeout);

// Writes the page telling that the virtual command session is disabled. 1 when written.
int BuildHTMLRExecDisabledFile(const std::string& pageFile, const std::string& cookie);

// Runs the batch file `batch` as the account of `token` with its standard output into
// `output` and its standard error into `errors`, remembering the process in the session of
// `cookie`. `wait` is kRunDontWait, kRunNoLimit or seconds. The command's exit code, or
// kRunFailed, kRunTimedOut (the command was ended), kRunStopping.
int32_t RunRemoteCommand(const LogonToken& token, const std::string& cookie, const std::string& peer,
                         const std::string& batch, const std::string& output, const std::string& errors,
                         int32_t wait);

// Creates the new file `path` (never replacing anything, private to the service) holding the
// first `length` bytes of `text` without their zero bytes, lines ended by LF alone. 1 on
// success, 0 after logging.
int CreateOutputFile(const std::string& path, const std::string& text, size_t length);

// The results text of a run: the output, the errors section when there were errors, and the
// commands; `commands` receives the batch file's text.
std::string CollectCommandResults(const std::string& batch, const std::string& output, const std::string& errors,
                                  std::string& commands);

}  // namespace vlzt
