// web/logon_page.h
// The logon page: a form that posts the administrator's password back to the page first
// asked for.
#pragma once
#include <string>

namespace vlzt {

// Writes the logon page (template 128) into `pageFile`: a form that posts "hPassword" and
// "btnLogon" back to the page named by `parameters` (the page and parameters to return to,
// kept only when they name a page of this server). 1 when written, 0 after logging.
int BuildLogon(const std::string& pageFile, const std::string& parameters, const std::string& cookie);

}  // namespace vlzt
