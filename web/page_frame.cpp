// web/page_frame.cpp
#include "web/page_frame.h"

#include "platform/file.h"
#include "platform/machine_root.h"
#include "platform/text.h"
#include "support/service_state.h"
#include "support/vlZTLog.h"
#include "web/templates.h"

namespace vlzt {
namespace {

// A custom header or footer larger than this is not used.
constexpr size_t kMaxCustomFileBytes = 1u << 20;

// Appends the file `name` of the HTML target directory; false when it cannot be read.
bool AppendSiteFile(const std::string& name, std::string& page) {
  std::string text;
  if (platform::ReadWholeFile(platform::JoinPath(ServiceState().HTMLTargetDirectory, name), text,
                              kMaxCustomFileBytes) != 0)
    return false;
  page += text;
  return true;
}

// Page names are the service's own; a name that could leave the folder is never looked up.
bool UsableName(const std::string& pageName) { return platform::IsSafePathComponent(pageName); }

}  // namespace

int WriteCustomHeader(const std::string& pageName, const std::string& title, std::string& page) {
  if (UsableName(pageName) && AppendSiteFile(pageName + "-HEADER.htm", page)) return 1;
  if (AppendSiteFile("ZT-HEADER.htm", page)) {
    page += "<p align=\"center\"><font face=\"Arial\" size=\"4\">";
    platform::AppendEscapedHtml(page, title);
    page += "</font></p>\n";
    return 1;
  }
  return 0;
}

int WriteCustomFooter(const std::string& pageName, std::string& page) {
  if (UsableName(pageName) && AppendSiteFile(pageName + "-FOOTER.htm", page)) return 1;
  if (AppendSiteFile("ZT-FOOTER.htm", page)) return 1;
  page += TemplateText(kTemplateFooter);
  return 0;
}

void WriteGenericHeader(const std::string& pageName, const std::string& title, const std::string& heading,
                        const std::string& text, std::string& page) {
  TemplateWriter t(page, kTemplateGenericHeader);
  t.To();  // HTML-HEADER-START
  if (WriteCustomHeader(pageName, title, page) == 1) {
    t.SkipHeader();
  } else {
    t.To();  // DESC_TITLE
    platform::AppendEscapedHtml(page, heading);
    t.To();  // DESC-TEXT
    platform::AppendEscapedHtml(page, text);
    t.To();  // LOCALSERVER
    platform::AppendEscapedHtml(page, ServiceState().ComputerName);
    t.To();  // MONITOR
    page += "Velmora Tavish Log Monitor";
    t.To();  // VERSION
    page += kPageVersionText;
    t.To();  // HTML-HEADER-END
  }
  t.Rest();
}

int WritePageFile(const std::string& path, const std::string& page, const char* function, const char* before,
                  const char* after) {
  if (platform::WriteFileAtomically(path, page, platform::Durability::kProcessCrash, 0640) == 0) return 1;
  vlZTLog_Message(1, 0, nullptr, "vlZTSharedHTML", function, "sss", before, path, after);
  return 0;
}

std::string ErrorPageBody(int code, const std::string& reason, const std::string& detail) {
  std::string page;
  TemplateWriter t(page, kTemplateErrorPage);
  while (!t.AtEnd()) {
    const std::string& token = t.Next();
    if (token == "REASON") platform::AppendEscapedHtml(page, reason);
    else if (token == "CODE") page += std::to_string(code);
    else if (token == "DETAIL") page += detail;
  }
  // The error page goes out as it is, so its lines end as HTTP lines do.
  std::string body;
  body.reserve(page.size() + 64);
  for (char c : page) {
    if (c == '\n') body += "\r\n";
    else body += c;
  }
  return body;
}

}  // namespace vlzt
