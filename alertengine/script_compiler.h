// alertengine/script_compiler.h
// Compiling an Alert Engine script: a copy of the administrator's file with the alert's
// place-markers replaced, written to a fresh private file that is then run or read.
#pragma once
#include <cstdint>
#include <string>

#include "alerting/substitution.h"

namespace vlzt {

// How the alert's values are written into the copy.
enum class ScriptValues {
  // As text, with any line end made a blank, so that no value can add a line of its own
  // (a key line of a SysLog, SMTP or HTTP file, a statement of a script).
  kText,
  // Quoted for the shell at the marker's place (outside quotes, in "...", in '...', after a
  // backslash, inside $(...)), so that a value is only ever data to the shell.
  kShell,
  // For a script run by its #! line: as kShell when that line names a shell (sh, bash,
  // dash, ksh, zsh, directly or through env) or there is none, as kText otherwise.
  kByInterpreter,
};

// Copies the script `scriptPath` (one double quote at each end removed) to `compiledPath`
// with every place-marker of an alert of `errorType` replaced by the values of `record`, as
// alert texts are expanded, plus "<$$ERROR,n>": the message cut to n characters (the whole
// message when n is not positive or not below its length). The script is taken in pieces
// of at most 258 characters (a line, or part of a longer one); a marker split between two
// pieces is copied as it stands. `compiledPath` must not exist: it is created afresh with
// mode 0600, never through a link. Returns 1 when the whole script was compiled; 0 (logged)
// when the script cannot be read or the copy cannot be created or written (a partial copy
// is removed).
int SubstituteParams(int32_t errorType, const std::string& scriptPath,
                     const std::string& compiledPath, const SubstitutionRecord& record,
                     ScriptValues values = ScriptValues::kText);

// Forgets that a script was already reported missing, so the next missing script is logged
// as an error again (tests; the service logs it so once per run).
void ForgetMissingScriptReport();

}  // namespace vlzt
