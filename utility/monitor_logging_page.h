// utility/monitor_logging_page.h
// CMonitorLoggingPage: page 2 of the sheet, the alert log file and the alert database.
#pragma once
#include "utility/property_page.h"

namespace vlzt {

class CMonitorLoggingPage : public CTavishPropertyPage {
  Q_OBJECT

 public:
  CMonitorLoggingPage();
};

}  // namespace vlzt
