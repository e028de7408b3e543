// web/html_escape.h
// Texts from outside (peer addresses, page names, request fields, stored alert texts) made
// safe to write into a page: as element text or inside a quoted attribute.
#pragma once
#include <string>
#include <string_view>

namespace vlzt {

// `text` with & < > " ' written as character references; every other byte as it is.
std::string EscapeHtml(std::string_view text);

// Appends EscapeHtml(text) to `out`.
void AppendEscapedHtml(std::string& out, std::string_view text);

}  // namespace vlzt
