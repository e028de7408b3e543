// utility/monitor_logging_page.cpp
#include "utility/monitor_logging_page.h"

namespace vlzt {

// Hands the base page the position 1, caption and "#" string.
CMonitorLoggingPage::CMonitorLoggingPage() : CTavishPropertyPage(1, "Logging", "#LoggingPerformanceDataFile") {}

}  // namespace vlzt
