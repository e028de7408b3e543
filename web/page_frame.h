// web/page_frame.h
// What every page shares: the custom header and footer files a site may put in the HTML
// target directory, the generic page header, the version text, the page file itself, and the
// body of the web server's error page.
#pragma once
#include <string>

namespace vlzt {

// The service's version as the pages show it.
inline constexpr const char* kPageVersionText = "4.3";

// Appends the site's header for page `pageName` to `page`: its own "<name>-HEADER.htm", else
// "ZT-HEADER.htm" followed by the title paragraph of `title`. The files are the
// administrator's HTML and are copied as they are. 1 when a file was used, 0 when none exists
// (the page then writes its built-in header).
int WriteCustomHeader(const std::string& pageName, const std::string& title, std::string& page);

// Appends the site's footer for `pageName` ("<name>-FOOTER.htm", else "ZT-FOOTER.htm") and
// returns 1, or the built-in footer and returns 0.
int WriteCustomFooter(const std::string& pageName, std::string& page);

// Appends the generic page header (template 135): the body's start, then the site's header,
// or the built-in one with the banner, `heading` over `text`, the computer name, the product
// and its version.
void WriteGenericHeader(const std::string& pageName, const std::string& title, const std::string& heading,
                        const std::string& text, std::string& page);

// Writes `page` as the page file `path` (replaced whole, never through a link). 1 when
// written; 0 after logging `message` (module vlZTSharedHTML, `function`) with the path.
int WritePageFile(const std::string& path, const std::string& page, const char* function, const char* before,
                  const char* after);

// The body of the error page for `code` and `reason`; `detail` is the server's own HTML.
std::string ErrorPageBody(int code, const std::string& reason, const std::string& detail);

}  // namespace vlzt
