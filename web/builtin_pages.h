// web/builtin_pages.h
// The HTML the web server writes itself: the body of the error page, and the logon page with
// its generic header and footer until the page templates are compiled in. Every text from
// outside is escaped here.
#pragma once
#include <string>

namespace vlzt {

// The body of the error page for `code` and `reason`; `detail` is the server's own HTML.
std::string ErrorPageBody(int code, const std::string& reason, const std::string& detail);

// Writes the logon page into `pageFile`: a form that posts "hPassword" and "btnLogon" back to
// the page named by `parameters` (the page and parameters to return to, kept only when they
// name a page of this server). 1 when written, 0 after logging.
int BuildLogon(const std::string& pageFile, const std::string& parameters, const std::string& cookie);

}  // namespace vlzt
