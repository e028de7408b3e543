// alertengine/alert_engine.h
// The Alert Engine: the administrators' own actions for alert levels (command files, scripts
// of any interpreter, and SysLog, SMTP and HTTP script files), compiled with the alert's
// values and run for each delivered alert whose level and schedule they match.
#pragma once
#include <cstdint>
#include <string>

#include "protocols/smtp_client.h"  // ProgressSink

namespace vlzt {

// Script kinds, with their registry base names.
inline constexpr int kScriptCMD = 0;     // "ScriptCMD": a command (batch) file, run by the shell
inline constexpr int kScriptVB = 1;      // "ScriptVB": a script run by its #! line
inline constexpr int kScriptSysLog = 2;  // "ScriptSysLog"
inline constexpr int kScriptSMTP = 3;    // "ScriptSMTP"
inline constexpr int kScriptHTTP = 4;    // "ScriptHTTP"

// Runs every entry of script kind `kind` under the AlertEngine key (level values
// <levelValue>n, scripts <scriptValue>n, numbered from 1 to the first missing level) whose
// level mask matches `alertLevel` (1023 matches all) and whose schedule covers the present
// moment, for the stored message `file`. An entry without a script is recorded as an
// internal error. 1 when every matching entry ran (or none matched), else 0.
int SendAlertViaAlertEngine(int kind, const std::string& file, const std::string& levelValue,
                            const std::string& scriptValue, uint32_t alertLevel);

// Compiles the script of `specification` (a path, in double quotes when it has blanks, then
// optional arguments) with the values of the stored message `file` into the kind's compiled
// file in Home, and runs it: kinds 0 and 1 as a program with the arguments, waited for up to
// ActionTimeout seconds (a program still running is left to run); kinds 2 to 4 through
// their handlers. The compiled file is deleted afterwards. 1 when it was compiled and run or
// handed over (a failing handler is logged and recorded as an internal error, and still
// gives 1); 0 when it could not be compiled or started.
// With `progress` it is the configuration utility's test of an entry: each step is shown
// there, log lines carry the module vlZTAlertEngineCFG, and failures are only logged (no
// internal error is stored for the service's pages).
int RunAlertEngine(int kind, const std::string& file, const std::string& specification, int reserved = 0,
                   const ProgressSink& progress = nullptr);

// Splits a script specification into the script's path and its arguments: a double-quoted
// start ends with its closing quote (kept), the arguments follow after one more character;
// otherwise the first blank ends the path.
void SplitScriptSpecification(const std::string& specification, std::string& path, std::string& arguments);

// The compiled file of `kind` in this run: "<Home>/<process id>.bat", ".vbs" or ".tmp".
std::string CompiledScriptPath(int kind);

// Makes SendAlertViaAlertEngine the Alert Engine channel of alert delivery.
void InstallAlertEngineChannel();

}  // namespace vlzt
