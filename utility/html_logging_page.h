// utility/html_logging_page.h
// CHTMLLoggingPage: page 4 of the sheet, the monitor's general settings and web access.
#pragma once
#include "utility/property_page.h"

namespace vlzt {

class CHTMLLoggingPage : public CTavishPropertyPage {
  Q_OBJECT

 public:
  CHTMLLoggingPage();
};

}  // namespace vlzt
