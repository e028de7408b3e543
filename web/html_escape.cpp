// web/html_escape.cpp
#include "web/html_escape.h"

namespace vlzt {

// The reserve covers only the unescaped length; each escape grows it further, so "a<b" becomes
// "a&lt;b", six bytes.
void AppendEscapedHtml(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
}

// Builds the escaped text into a new string, leaving the input untouched.
std::string EscapeHtml(std::string_view text) {
  std::string out;
  AppendEscapedHtml(out, text);
  return out;
}

}  // namespace vlzt
