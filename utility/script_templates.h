// utility/script_templates.h
// The default Alert Engine script files the script editor offers for a file that does not
// exist yet: SysLog, SMTP and HTTP (kept in utility/templates/, built into the program).
#pragma once
#include <string>

namespace vlzt {

// Kind positions of the Alert Engine entry dialog's type list.
inline constexpr int kEntryBatch = 0;
inline constexpr int kEntryVBScript = 1;
inline constexpr int kEntrySysLog = 2;
inline constexpr int kEntrySMTP = 3;
inline constexpr int kEntryHTTP = 4;

// The template of kind position `kind`, ASCII text with CR LF line ends; empty for the
// batch and VBScript kinds, which have none.
std::string ScriptTemplate(int kind);

}  // namespace vlzt
