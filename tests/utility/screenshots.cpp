// Saves pictures of the utility's windows as a person sees them, for a look by eye: run under
// a real X server (Xvfb) with the service running in a machine root of its own.
// Usage: utility_screenshots OUTPUT_FOLDER
#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QPixmap>
#include <QTabWidget>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/computer.h"
#include "platform/machine_root.h"
#include "support/names.h"
#include "support/vlZTREG.h"
#include "tests/testing/test_root.h"
#include "utility/add_services_dlg.h"
#include "utility/alert_engine_entry_dlg.h"
#include "utility/alert_message_settings_dlg.h"
#include "utility/edit_script_dlg.h"
#include "utility/html_logging_page.h"
#include "utility/message_boxes.h"
#include "utility/monitor_alerting_page.h"
#include "utility/monitor_event_logs_page.h"
#include "utility/monitor_logging_page.h"
#include "utility/script_templates.h"
#include "utility/select_server_dlg.h"
#include "utility/server_name_dlg.h"
#include "utility/tavish_monitor_sheet.h"
#include "utility/test_alert_dlg.h"
#include "utility/wait_dlg.h"

namespace {

using namespace vlzt;

// The output folder, set from argv[1] before the first Save.
QString g_Output;
// Counts unwritten pictures, and also a service that failed to start. Any nonzero count makes main
// return 1.
int g_Failures = 0;

// Shows the window, waits for it to be exposed, then grabs its pixels into NAME.png under
// g_Output. A window that never gets exposed is only reported and is still grabbed. Only a failed
// save counts as a failure.
void Save(QWidget& window, const char* name) {
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) std::fprintf(stderr, "%s: the window was not shown\n", name);
  QTest::qWait(300);  // fonts and styles settle on the first paints
  QString file = g_Output + "/" + name + ".png";
  if (window.grab().save(file)) {
    // The printed line pairs each file with its window title, so the pictures can be matched to
    // windows by eye.
    std::printf("%s  \"%s\"\n", file.toLocal8Bit().constData(), window.windowTitle().toLocal8Bit().constData());
  } else {
    std::fprintf(stderr, "cannot write %s\n", file.toLocal8Bit().constData());
    ++g_Failures;
  }
}

// Runs a command through the test helper and returns whether it exited with status 0. On failure
// the status and the captured output go to stderr.
bool Run(const std::string& command) {
  std::string out;
  int rc = vlzt::testing::RunCommand(command, &out);
  if (rc != 0) std::fprintf(stderr, "%s failed (%d): %s\n", command.c_str(), rc, out.c_str());
  return rc == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A wrong argument count exits with 2, keeping it apart from status 1 for failed pictures or
  // setup.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  // mkdtemp replaces the trailing XXXXXX in place, writing through base.data(). A null return
  // means no folder was made, so there is nothing to remove.
  std::string base = (std::filesystem::temp_directory_path() / "vlzt-screenshots-XXXXXX").string();
  if (!mkdtemp(base.data())) return 1;
  std::string root = base + "/root", home = base + "/home";
  // Exported before any child process is started, so the service binaries launched by Run inherit
  // the same root.
  setenv("VLZT_ROOT", root.c_str(), 1);
  platform::EnsureMachineRoot(root);
  // Home gets an empty suffix and so is the home folder itself. The data, html and images folders
  // sit under it.
  for (const auto& [value, folder] : {std::pair{"Home", ""}, {"DataDirectory", "/data"},
                                      {"HTMLTargetDirectory", "/html"}, {"ImagesDirectory", "/images"}})
    vlZTREG_WriteString(kProductKey, value, home + folder);
  // Three computers, each mapped to a folder of its own under base. The remote sheet uses SERVER2,
  // and the server list needs at least two rows for the selection below.
  vlzt::testing::WriteFile(platform::JoinPath(root, "computers"),
                     "SERVER2=" + base + "/server2\nWEBFARM-01=" + base + "/webfarm\nMAILHUB=" + base + "/mailhub\n");
  // && makes the start run only after a successful registration. service is false if either step
  // failed.
  bool service = Run(vlzt::testing::BinPath("vlZTEventLog") + " /register") &&
                 Run(vlzt::testing::BinPath("vlsc") + " start vlZTEventLog");

  QApplication app(argc, argv);
  g_Output = QString::fromLocal8Bit(argv[1]);
  // mkpath also creates missing parent folders, and returns success when the folder already
  // exists.
  QDir().mkpath(g_Output);
  InstallLogMessageBoxes();
  {
    CTavishMonitorSheet sheet("");
    sheet.AddPage(new CMonitorEventLogsPage);
    sheet.AddPage(new CMonitorLoggingPage);
    sheet.AddPage(new CMonitorAlertingPage);
    sheet.AddPage(new CHTMLLoggingPage);
    Save(sheet, "sheet-local");
    // Page 0 is marked modified and the sheet switches to tab 3, so the second picture shows the
    // changed state on another tab.
    sheet.Page(0)->SetModified();
    sheet.findChild<QTabWidget*>()->setCurrentIndex(3);
    Save(sheet, "sheet-local-settings-changed");
  }
  {
    // A sheet for SERVER2, one of the names in the computers file written above.
    CTavishMonitorSheet sheet("SERVER2");
    for (CTavishPropertyPage* page : std::initializer_list<CTavishPropertyPage*>{
             new CMonitorEventLogsPage, new CMonitorLoggingPage, new CMonitorAlertingPage, new CHTMLLoggingPage})
      sheet.AddPage(page);
    Save(sheet, "sheet-remote");
  }
  {
    // The alerting page with contacts and Alert Engine entries, and its dialogs.
    const std::string contacts = kContactsKey, engine = kAlertEngineKey;
    // These values are written before the sheet is built, so the alerting page reads them when it
    // is created. The suffix 1 names the first entry of each kind.
    vlZTREG_WriteString(contacts, "EMail1", "admin@example.test");
    vlZTREG_WriteNumber(contacts, "EMailLevel1", 515);
    vlZTREG_WriteFlag(contacts, "DailyReport1", 1);
    vlZTREG_WriteString(contacts, "NetSend1", "ops-desk");
    vlZTREG_WriteNumber(contacts, "NetSendLevel1", 3);
    vlZTREG_WriteString(contacts, "E-Mail Server", "mail.example.test");
    vlZTREG_WriteNumber(contacts, "E-Mail Server Port", 25);
    vlZTREG_WriteString(contacts, "Sender", "monitor@example.test");
    vlZTREG_WriteString(engine, "ScriptSysLog1", home + "/alerts/syslog.txt");
    vlZTREG_WriteNumber(engine, "ScriptSysLogLevel1", 1023);
    // The script path is quoted because its file name holds a space. --urgent follows outside the
    // quotes as an argument.
    vlZTREG_WriteString(engine, "ScriptCMD1", "\"" + home + "/alerts/page me.sh\" --urgent");
    vlZTREG_WriteNumber(engine, "ScriptCMDLevel1", 512);
    CTavishMonitorSheet sheet("");
    sheet.AddPage(new CMonitorEventLogsPage);
    sheet.AddPage(new CMonitorLoggingPage);
    sheet.AddPage(new CMonitorAlertingPage);
    sheet.AddPage(new CHTMLLoggingPage);
    sheet.show();
    // The sheet is shown and exposed before SetActivePage(2), so the page switch happens on a
    // visible sheet.
    if (!QTest::qWaitForWindowExposed(&sheet)) std::fprintf(stderr, "the sheet was not shown\n");
    sheet.SetActivePage(2);
    Save(sheet, "alerting-page");
    // The contact given to the dialog repeats the stored address and levels, with a schedule
    // added.
    Contact contact;
    contact.address = "admin@example.test";
    contact.levels = 515;
    contact.scheduled = true;
    contact.days[1] = contact.days[2] = contact.days[3] = contact.days[4] = contact.days[5] = true;
    contact.start = "08:00";
    contact.end = "18:00";
    CAddServices add(contact);
    Save(add, "alerting-contact");
    CAlertMessageSettingsDlg settings({"MSGHOST", "Alert on <$$SERVER>", "<$$ERROR>"});
    Save(settings, "alerting-message-settings");
    ScriptEntry entry;
    entry.file = home + "/alerts/syslog.txt";
    entry.kind = kEntrySysLog;
    entry.levels = 1023;
    CAlertEngineEntryDlg engineEntry(entry, false);
    Save(engineEntry, "alerting-engine-entry");
    // The script file must exist before the editor is built. It is filled from the template of the
    // same kind that the editor is given.
    std::filesystem::create_directories(home + "/alerts");
    vlzt::testing::WriteFile(home + "/alerts/syslog.txt", ScriptTemplate(kEntrySysLog));
    CEditScriptDlg editor(home + "/alerts/syslog.txt", kEntrySysLog);
    Save(editor, "alerting-script-editor");
    // A finished test: a network message to this computer.
    CTestAlertDlg* test = CTestAlertDlg::NotificationTest(false, platform::ComputerName(), "", "", 0);
    test->show();
    if (!QTest::qWaitFor([&] { return test->Finished(); }, 30000)) std::fprintf(stderr, "the test did not end\n");
    Save(*test, "alerting-test-finished");
    delete test;
  }
  {
    CServerNameDlg ask;
    Save(ask, "server-name");
  }
  {
    CSelectServerDlg select;
    // Row 1 is selected so the picture shows a selection that is not the first entry.
    select.findChild<QListWidget*>()->setCurrentRow(1);
    Save(select, "select-server");
  }
  {
    CWaitDlg wait("Please wait while the Tavish Monitor is restarted ...");
    Save(wait, "wait");
  }
  // The service is stopped only if it was started. remove_all then deletes base, with the machine
  // root and home inside it.
  if (service) Run(vlzt::testing::BinPath("vlsc") + " stop vlZTEventLog");
  std::filesystem::remove_all(base);
  // A service that could not be started fails the run even when every picture was saved.
  if (!service) ++g_Failures;
  return g_Failures == 0 ? 0 : 1;
}
