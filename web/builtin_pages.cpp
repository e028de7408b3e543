// web/builtin_pages.cpp
#include "web/builtin_pages.h"

#include <string_view>

#include "platform/file.h"
#include "support/service_state.h"
#include "support/vlZTLog.h"
#include "web/html_escape.h"

namespace vlzt {
namespace {

// Printed in the generic header's Version line.
constexpr const char* kVersion = "4.3";

// The logon page. Place-holders are "##" + name + "##", filled in the order they stand.
constexpr std::string_view kLogonTemplate =
    "<html>\n"
    "<head>\n"
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<title>Velmora Tavish Monitor - Please Login</title>\n"
    "</head>\n"
    "##GENERIC-HEADER##\n"
    "<form method=\"post\" action=\"##TargetHTTP##\" name=\"LogonForm\">\n"
    "<table align=\"center\" border=\"0\" cellpadding=\"4\">\n"
    "<tr><td><font face=\"Arial\" size=\"2\">Please enter the Velmora Administrator's password to "
    "continue.<br>Please contact your System Administrator for further assistance.</font></td></tr>\n"
    "<tr><td align=\"center\"><font face=\"Arial\" size=\"2\">Password :&nbsp;</font>"
    "<input type=\"password\" name=\"hPassword\" size=\"45\"></td></tr>\n"
    "<tr><td align=\"center\"><input type=\"submit\" name=\"btnLogon\" value=\"Login to Velmora\"></td></tr>\n"
    "</table>\n"
    "</form>\n"
    "##HTML-FOOTER##\n"
    "</body>\n"
    "</html>\n";

// The text of `templ` from `pos` up to its next place-holder, whose name goes to `token`
// ("" at the end); `pos` moves past the place-holder.
std::string_view NextSection(std::string_view templ, size_t& pos, std::string& token) {
  // The template "##A##text" with pos 0 returns "" with token "A" and moves pos to 5. If there is
  // no closing "##", the rest is returned as plain text with an empty token, and pos ends at the
  // template's size.
  token.clear();
  size_t start = pos;
  size_t open = templ.find("##", pos);
  size_t close = open == std::string_view::npos ? open : templ.find("##", open + 2);
  if (close == std::string_view::npos) {
    pos = templ.size();
    return templ.substr(start);
  }
  token.assign(templ.substr(open + 2, close - open - 2));
  pos = close + 2;
  return templ.substr(start, open - start);
}

// The heading, the text and the computer name are escaped; " ..." is always appended after the
// text.
void AppendGenericHeader(std::string& page, const std::string& title, const std::string& heading,
                         const std::string& text) {
  (void)title;  // shown by a site's own header file, which the templates bring
  page += "<body bgcolor=\"#FFFFFF\">\n";
  page += "<table align=\"center\" border=\"0\" width=\"777\">\n";
  page += "<tr><td colspan=\"2\" align=\"center\"><img border=\"0\" src=\"images/TavishMonitor.jpg\" "
          "width=\"526\" height=\"109\" alt=\"Velmora Tavish Monitor\"></td></tr>\n";
  page += "<tr><td valign=\"top\"><font face=\"Arial\" size=\"3\"><b>";
  AppendEscapedHtml(page, heading);
  page += "</b></font><br><font face=\"Arial\" size=\"2\">";
  AppendEscapedHtml(page, text);
  page += " ...</font></td>\n<td valign=\"top\" align=\"right\"><font face=\"Arial\" size=\"2\">";
  page += "Server : <b>";
  AppendEscapedHtml(page, ServiceState().ComputerName);
  page += "</b><br>Tavish Monitor : <b>Velmora Tavish Log Monitor</b><br>Version : <b>";
  page += kVersion;
  page += "</b></font></td></tr>\n";
  page += "<tr><td colspan=\"2\"><img border=\"0\" src=\"images/Line1.jpg\" width=\"777\" height=\"3\" "
          "alt=\"\"></td></tr>\n</table>\n";
}

void AppendFooter(std::string& page) {
  page += "<p align=\"center\"><img border=\"0\" src=\"images/Line2.jpg\" width=\"775\" height=\"3\" alt=\"\"></p>\n";
  page += "<p align=\"center\"><font face=\"Arial\" size=\"1\">Thank you for choosing the Velmora Tavish Log "
          "Monitor.</font></p>\n";
  page += "<p align=\"center\"><img border=\"0\" src=\"images/velmorabaselogo.gif\" width=\"132\" height=\"71\" "
          "alt=\"Velmora\"></p>\n";
}

// The form may only post back to a page of this server: "/" and a path, not "//host".
bool IsLocalTarget(std::string_view target) {
  return target.size() >= 1 && target[0] == '/' && (target.size() == 1 || (target[1] != '/' && target[1] != '\\'));
}

}  // namespace

// The reason is escaped both in the title and in the error line, but `detail` is appended
// unescaped. Lines end in CR LF.
std::string ErrorPageBody(int code, const std::string& reason, const std::string& detail) {
  std::string body;
  body += "<html>\r\n<head>\r\n<title>Velmora Tavish Monitor Embedded Web Server - ";
  AppendEscapedHtml(body, reason);
  body += "</title>\r\n</head>\r\n";
  body += "<html>\r\n<body>\r\n";
  body += "<p align=\"center\"><img border=\"0\" src=\"images/TavishMonitor.jpg\" width=\"526\" height=\"109\" "
          "alt=\"Velmora Tavish Monitor\"></p>\r\n";
  body += "<h1 align=\"center\"><font face=\"Arial\" size=\"3\">We are sorry, but the following error occurred "
          "whilst processing the browser's request.</font></h1>\r\n";
  body += "<hr size=\"1\" color=\"#000000\" width=\"70%\">\r\n";
  body += "<h1 align=\"center\"><font face=\"Arial\" size=\"3\">Error: HTTP/1.0 " + std::to_string(code) + " (";
  AppendEscapedHtml(body, reason);
  body += ")</font></h1>\r\n";
  body += "<p align=\"center\"><font face=\"Arial\" size=\"2\">\r\n";
  body += detail;
  body += "</font></p>\r\n";
  body += "<p align=\"center\"><font face=\"Arial\" size=\"1\">This embedded web server displays the monitoring "
          "information of the Velmora Tavish Log Monitor. For support, please contact your System "
          "Administrator.</font></p>\r\n";
  body += "<br>&nbsp;<br><hr size=\"1\" color=\"#000000\" width=\"70%\">\r\n";
  body += "<p align=\"center\"><img border=\"0\" src=\"images/velmorabaselogo.gif\" width=\"132\" height=\"71\" "
          "alt=\"Velmora\"></p>\r\n";
  body += "</body>\r\n</html>\r\n";
  return body;
}

// The reserve leaves room for the generic header and footer on top of the template text.
int BuildLogon(const std::string& pageFile, const std::string& parameters, const std::string& cookie) {
  (void)cookie;  // the logon page shows no session
  std::string page;
  page.reserve(kLogonTemplate.size() + 2048);
  size_t pos = 0;
  std::string token;
  // Each pass appends the text before a place-holder and then fills that place-holder. Unknown
  // tokens and the empty token at the end add nothing.
  while (pos < kLogonTemplate.size()) {
    page += NextSection(kLogonTemplate, pos, token);
    if (token == "GENERIC-HEADER") {
      AppendGenericHeader(page, "Tavish Monitor Web Logon", "Please login to Velmora.",
                          "To continue, please enter your login information below");
    } else if (token == "TargetHTTP") {
      // A target that fails IsLocalTarget leaves the form's action attribute empty instead of
      // pointing elsewhere.
      if (IsLocalTarget(parameters)) AppendEscapedHtml(page, parameters);
    } else if (token == "HTML-FOOTER") {
      AppendFooter(page);
    }
  }
  // Any nonzero result from the write is treated as failure, logged with the file name.
  if (platform::WriteFileAtomically(pageFile, page, platform::Durability::kProcessCrash, 0640) != 0) {
    vlZTLog_Message(1, 0, nullptr, "vlZTSharedHTML", "BuildLogon", "sss", "Unable to write to the file ", pageFile,
                    " whilst generating the Logon page");
    return 0;
  }
  return 1;
}

}  // namespace vlzt
