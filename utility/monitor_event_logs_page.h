// utility/monitor_event_logs_page.h
// CMonitorEventLogsPage: page 1 of the sheet, the checks run against event logs and log files.
#pragma once
#include "utility/property_page.h"

namespace vlzt {

class CMonitorEventLogsPage : public CTavishPropertyPage {
  Q_OBJECT

 public:
  CMonitorEventLogsPage();
};

}  // namespace vlzt
