// web/logon_page.cpp
#include "web/logon_page.h"

#include <string_view>

#include "platform/text.h"
#include "web/page_frame.h"
#include "web/templates.h"

namespace vlzt {
namespace {

// The form may only post back to a page of this server: "/" and a path, not "//host".
bool IsLocalTarget(std::string_view target) {
  return target.size() >= 1 && target[0] == '/' && (target.size() == 1 || (target[1] != '/' && target[1] != '\\'));
}

}  // namespace

int BuildLogon(const std::string& pageFile, const std::string& parameters, const std::string& cookie) {
  (void)cookie;  // the logon page shows no session
  std::string page;
  page.reserve(16384);
  TemplateWriter t(page, kTemplateLogon);
  t.To();  // GENERIC-HEADER
  WriteGenericHeader("ZTLOGON", "Tavish Monitor Web Logon", "Please login to Velmora.",
                     "To continue, please enter your login information below", page);
  t.To();  // TargetHTTP
  if (IsLocalTarget(parameters)) platform::AppendEscapedHtml(page, parameters);
  t.To();  // HTML-FOOTER
  WriteCustomFooter("ZTLOGON", page);
  t.Rest();
  return WritePageFile(pageFile, page, "BuildLogon", "Unable to write to the file ", " whilst generating the Logon page");
}

}  // namespace vlzt
