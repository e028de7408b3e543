// utility/application.cpp
#include "utility/application.h"

#include <string>

#include "platform/computer.h"
#include "platform/text.h"
#include "support/log_settings.h"
#include "utility/html_logging_page.h"
#include "utility/main_frame.h"
#include "utility/message_boxes.h"
#include "utility/monitor_alerting_page.h"
#include "utility/monitor_event_logs_page.h"
#include "utility/monitor_logging_page.h"
#include "utility/server_connection.h"
#include "utility/server_name_dlg.h"
#include "utility/tavish_monitor_sheet.h"
#include "utility/utility_names.h"

namespace vlzt {

int RunConfigurationUtility(const QStringList& arguments) {
  // The log settings come from this computer, before any other is connected.
  FetchAndSetLogging(kSharedModule);
  InstallLogMessageBoxes();

  bool named = false;
  std::string server;
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if (argument.startsWith('-') || argument.startsWith('/')) continue;
    server = argument.toStdString();
    named = true;
    break;
  }

  if (!named) {
    CServerNameDlg ask;
    if (ask.exec() != QDialog::Accepted) return 0;
    server = ask.ServerName();
  } else if (platform::EqualsIgnoreCase(server, platform::ComputerName())) {
    server.clear();
  } else if (!ConnectToServer(server)) {
    ShowConnectionFailure();
    return 1;
  }
  SetServerName(server);

  CMainFrame frame;
  frame.showMinimized();
  // The sheet has no parent window: a window manager may hide the dialogs of a minimized one.
  CTavishMonitorSheet sheet(server);
  sheet.AddPage(new CMonitorEventLogsPage);
  sheet.AddPage(new CMonitorLoggingPage);
  sheet.AddPage(new CMonitorAlertingPage);
  sheet.AddPage(new CHTMLLoggingPage);
  sheet.exec();
  frame.close();
  return 0;
}

}  // namespace vlzt
