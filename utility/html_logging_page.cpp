// utility/html_logging_page.cpp
#include "utility/html_logging_page.h"

namespace vlzt {

// The Settings page adds nothing to its base page but these three values.
CHTMLLoggingPage::CHTMLLoggingPage() : CTavishPropertyPage(3, "Settings", "#ZTSettings") {}

}  // namespace vlzt
