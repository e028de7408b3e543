// utility/programs.cpp
#include "utility/programs.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#include "platform/error.h"
#include "platform/machine_root.h"
#include "platform/process.h"
#include "support/names.h"
#include "support/vlZTLog.h"
#include "support/vlZTREG.h"
#include "utility/message_boxes.h"
#include "utility/utility_names.h"

namespace vlzt {

// A program counts as started once Process::Start returns an object; `hidden` and `wait` act only
// on the exact value 1, so 0 and 2 both show the window and return at once.
int RunProgram(const std::string& commandLine, const std::string& workingFolder, int hidden, int wait) {
  platform::ProcessOptions options;
  options.workingDirectory = workingFolder;
  options.shown = hidden != 1;
  std::unique_ptr<platform::Process> process = platform::Process::Start(commandLine, options);
  if (!process) {
    // The error is read straight after the failed start, before the logging call can change it.
    uint32_t error = platform::GetLastError();
    vlZTLog_Message(2, 0, nullptr, kSharedModule, "RunProgram", "sssl", "Unable to start the program ", commandLine,
                    " - error ", error);
    return 0;
  }
  // With kInfinite this call does not return until the program ends, however long that takes.
  if (wait == 1) process->Wait(platform::kInfinite);
  // The process object goes now; a program still running goes on and is reaped when it ends.
  return 1;
}

int vlZTUTL_LaunchHelpFile(const std::string& topic, int report) {
  std::string home;
  // A nonzero result means Home could not be read, and nothing is opened.
  if (vlZTREG_ReadString(kProductKey, "Home", home, kPathSize) != 0) {
    if (report == 1)
      vlZTLog_Message(1, 1, Owner(FocusWindow()), kSharedModule, "vlZTUTL_LaunchHelpFile", "s",
                      "The Home directory for the Tavish Monitor is not set in the local Registry");
    return 0;
  }
  std::string file = platform::JoinPath(platform::JoinPath(home, kHelpFolder), kHelpFileName);
  QUrl url = QUrl::fromLocalFile(QString::fromStdString(file));
  // Only a '#' followed by at least one character becomes the fragment: "#Alerting" opens at
  // "Alerting", while "#" or "Alerting" open the file at its top.
  if (topic.size() > 1 && topic.front() == '#') url.setFragment(QString::fromStdString(topic.substr(1)));
  // The file is checked first, so a missing file fails without asking the desktop; one message
  // then covers a missing file and a missing handler.
  bool opened = QFileInfo(QString::fromStdString(file)).isFile() && QDesktopServices::openUrl(url);
  if (!opened && report == 1)
    ShowMessage(FocusWindow(),
                "Unable to launch the HTML file because no file association is available for the browser or "
                "the required file is missing ...",
                "Velmora", QMessageBox::Warning);
  return opened ? 1 : 0;
}

int OpenAddress(const std::string& address) {
  // StrictMode makes malformed text invalid rather than corrected; such an address is only logged,
  // never shown to the user.
  QUrl url(QString::fromStdString(address), QUrl::StrictMode);
  if (!url.isValid()) {
    vlZTLog_Message(2, 0, nullptr, kSharedModule, "OpenAddress", "ss", "Not a valid address: ", address);
    return 0;
  }
  return QDesktopServices::openUrl(url) ? 1 : 0;
}

int OpenDocument(const std::string& path) {
  // The path is not checked here; the result is only whether a handler accepted it.
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path))) ? 1 : 0;
}

}  // namespace vlzt
