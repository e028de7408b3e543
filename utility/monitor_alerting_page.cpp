// utility/monitor_alerting_page.cpp
#include "utility/monitor_alerting_page.h"

namespace vlzt {

CMonitorAlertingPage::CMonitorAlertingPage() : CTavishPropertyPage(2, "Alerting", "#Alerting") {}

}  // namespace vlzt
