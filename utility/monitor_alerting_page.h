// utility/monitor_alerting_page.h
// CMonitorAlertingPage: page 3 of the sheet, the people alerted and the Alert Engine scripts.
#pragma once
#include "utility/property_page.h"

namespace vlzt {

class CMonitorAlertingPage : public CTavishPropertyPage {
  Q_OBJECT

 public:
  CMonitorAlertingPage();
};

}  // namespace vlzt
