// utility/monitor_event_logs_page.cpp
#include "utility/monitor_event_logs_page.h"

namespace vlzt {

// Hands the base page the position 0, the tab caption and its "#" string.
CMonitorEventLogsPage::CMonitorEventLogsPage() : CTavishPropertyPage(0, "Event Logs/Files", "#EventLogsAndFAndPLogFile") {}

}  // namespace vlzt
