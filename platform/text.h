// platform/text.h
// Letter case of ASCII text, as the host platform compares names: registry keys, event-log
// names, sources, section names. Bytes above 127 are compared as they are. And texts from
// outside made safe to write into a web page.
#pragma once
#include <string>
#include <string_view>

namespace vlzt::platform {

constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// `text` with its ASCII letters in lower (upper) case.
std::string ToLowerAscii(std::string_view text);
std::string ToUpperAscii(std::string_view text);

// True when `a` and `b` differ at most in the letter case of ASCII letters.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
// True when `text` begins with `prefix`, ignoring ASCII letter case.
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix);

// `text` with & < > " ' written as character references, so that it reads as the text it
// is, as element text or inside a quoted attribute; every other byte as it is.
std::string EscapeHtml(std::string_view text);
// Appends EscapeHtml(text) to `out`.
void AppendEscapedHtml(std::string& out, std::string_view text);

}  // namespace vlzt::platform
