// service/event_messages.cpp
#include "service/event_messages.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/eventlog.h"
#include "platform/file.h"
#include "platform/machine_root.h"
#include "platform/system.h"
#include "support/vlZTLog.h"
#include "support/vlZTREG.h"

namespace vlzt {
namespace {

// Module name for this file's log lines.
constexpr const char* kModule = "vlZTSvc";
// An event's text is cut here, well inside the largest record a log takes.
constexpr size_t kMaxEventText = 32 * 1024;

// Each message ID's text is only its first insertion string, so an event shows the reported
// message unchanged.
constexpr const char* kMessageFileText =
    "; Messages of the Velmora/Tavish Log Monitor service (event source vlZTEventLog).\n"
    "; The text of every event is its first insertion string.\n"
    "MessageId=1\n"
    "%1\n"
    ".\n"
    "MessageId=2\n"
    "%1\n"
    ".\n"
    "MessageId=4\n"
    "%1\n"
    ".\n";

// The open source, deregistered when the last sink that uses it is gone.
struct SourceHandle {
  // Null while no source is registered; the destructor deregisters only a non-null handle.
  platform::HEVENTSOURCE handle = nullptr;
  ~SourceHandle() {
    if (handle) platform::DeregisterEventSource(handle);
  }
};

// Installing and removing the sink run one at a time.
std::mutex g_installMutex;

// Writes the message file unless it already holds exactly our text; 0 or an error code.
long EnsureMessageFile(const std::string& path) {
  {
    // Reads the whole file in binary so line ends compare exactly. A missing file leaves `in`
    // false, and the file is then written.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream current;
    if (in) current << in.rdbuf();
    // Any difference at all, even one trailing byte, causes a rewrite.
    if (in && current.str() == kMessageFileText) return 0;
  }
  // Parent directories are made first. 3 and 5 are this function's own codes for the directory and
  // the write failing.
  if (!platform::MakeDirectories(std::filesystem::path(path).parent_path().string())) return 3;
  return platform::WriteFileAtomically(path, kMessageFileText) == 0 ? 0 : 5;
}

void Warn(const std::string& text, long code) {
  vlZTLog_Message(2, 0, nullptr, kModule, "InstallEventLogSink", "sl", text, static_cast<int32_t>(code));
}

// Type 1 becomes an error event and type 2 a warning. Any other type, 0 included, is reported as
// information.
void Report(const std::shared_ptr<SourceHandle>& source, int type, const std::string& message) {
  uint16_t eventType = platform::EVENTLOG_INFORMATION_TYPE;
  uint32_t id = kEventIdInformation;
  if (type == 1) {
    eventType = platform::EVENTLOG_ERROR_TYPE;
    id = kEventIdError;
  } else if (type == 2) {
    eventType = platform::EVENTLOG_WARNING_TYPE;
    id = kEventIdWarning;
  }
  // The message is cut to 32768 bytes and passed as the single insertion string the message file
  // shows.
  long rc = platform::ReportEvent(source->handle, eventType, 0, id, {message.substr(0, kMaxEventText)});
  // Logged only, never as an event: that would come back here.
  if (rc != 0)
    vlZTLog_Message(
        2, 0, nullptr, kModule, "EventLogSink", "sl",
        "Warning: The event could not be written to the Application Event Log. Error: ", static_cast<int32_t>(rc));
}

}  // namespace

std::string EventMessageFilePath() {
  return platform::JoinPath(platform::JoinPath(platform::MachineRoot(), "eventlog"), "vlZTEventLog.msg");
}

// A failure to write the message file is only warned about. Registration and the sink are still
// attempted.
int InstallEventLogSink() {
  std::lock_guard<std::mutex> lock(g_installMutex);
  const std::string path = EventMessageFilePath();
  long rc = EnsureMessageFile(path);
  if (rc != 0) Warn("Warning: The event message file " + path + " could not be written. Error: ", rc);

  const std::string key = std::string(platform::kEventLogKey) + "\\" + kEventSourceLog + "\\" + kEventSourceName;
  std::string registered;
  // The source is registered again only when its stored path cannot be read or differs from ours.
  // A repeat install with the same path skips AddEventSource.
  if (vlZTREG_ReadString(key, "EventMessageFile", registered, 1024) != 0 || registered != path) {
    rc = platform::AddEventSource(kEventSourceLog, kEventSourceName, path, "");
    // A source registered under another log by an administrator stays there; the events follow it.
    if (rc != 0)
      Warn(std::string("Warning: The event source ") + kEventSourceName +
               " could not be registered under the Application Event Log. Error: ",
           rc);
  }

  // Shared so the sink lambda owns a copy. The handle is deregistered once the last copy goes, for
  // example after RemoveEventLogSink or when the sink is replaced.
  auto source = std::make_shared<SourceHandle>();
  rc = platform::RegisterEventSource(kEventSourceName, &source->handle);
  // On failure any earlier sink is cleared as well, so no sink stays pointing at an older source.
  if (rc != 0) {
    source->handle = nullptr;
    Warn("Warning: Events cannot be written to the Application Event Log. Error: ", rc);
    vlZTLog_SetEventSink(nullptr);
    return 0;
  }
  vlZTLog_SetEventSink(
      [source](int type, const char*, const char*, const std::string& message) { Report(source, type, message); });
  return 1;
}

// Clearing the sink releases its copy of the source, which deregisters it if nothing else holds
// it.
void RemoveEventLogSink() {
  std::lock_guard<std::mutex> lock(g_installMutex);
  vlZTLog_SetEventSink(nullptr);
}

}  // namespace vlzt
