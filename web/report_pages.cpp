// web/report_pages.cpp
#include "web/report_pages.h"

#include <atomic>
#include <mutex>
#include <sstream>
#include <vector>

#include "alerting/stored_messages.h"
#include "alerting/substitution.h"
#include "monitors/eventlog_monitor.h"
#include "monitors/logfile_monitor.h"
#include "platform/file.h"
#include "platform/machine_root.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "support/names.h"
#include "support/service_state.h"
#include "support/vlZTLog.h"
#include "support/vlZTREG.h"
#include "web/config_check_page.h"
#include "web/page_frame.h"
#include "web/remote_exec_page.h"
#include "web/templates.h"

namespace vlzt {
namespace {

constexpr const char* kModule = "vlZTSharedHTML";
constexpr size_t kInstalledListChars = 3000;
constexpr size_t kTextLimit = 259;
constexpr size_t kMonitorNameLimit = 149;
constexpr size_t kUrlPrefixSize = 100;  // at most 99 characters
constexpr int32_t kDefaultRefreshSeconds = 15;
// The longest refresh a browser's timer can wait (a longer one would fire at once).
constexpr int64_t kMaxRefreshSeconds = 2147483;
// The recent-errors data file is copied whole into each page.
constexpr size_t kMaxDataFileBytes = 48u << 20;

void Escaped(std::string& page, std::string_view text) { platform::AppendEscapedHtml(page, text); }

// MaxStoredMsgs as one error builder knows it: read on first use. A missing or zero value is
// read again next time, because the first alert of a run writes the default; kept, it would
// hide every alert of the run.
class StoredMessageRing {
 public:
  int32_t Size() {
    int32_t known = size_.load();
    if (known > 0) return known;
    int32_t value = 0;
    vlZTREG_ReadNumber(kProductKey, "MaxStoredMsgs", &value, 0);
    if (value < 0) value = 0;
    size_.store(value);
    return value;
  }
  void Forget() { size_.store(0); }

 private:
  std::atomic<int32_t> size_{0};
};

StoredMessageRing g_dataFileRing;  // BuildHTMLErrorFile
StoredMessageRing g_pageRing;      // BuildCompleteHTMLErrorFile

std::string IniValue(const std::string& section, const std::string& key, const std::string& ini, size_t limit) {
  std::string value = platform::GetProfileValue(section, key, "", ini);
  if (value.size() > limit) value.resize(limit);
  return value;
}

// The key names of section "Installed", within the list size the page reads.
std::vector<std::string> InstalledMonitors(const std::string& ini) {
  std::vector<char> buffer(kInstalledListChars, '\0');
  uint32_t length = platform::GetPrivateProfileString("Installed", nullptr, "", buffer.data(),
                                                      static_cast<uint32_t>(buffer.size()), ini);
  std::vector<std::string> names;
  for (size_t at = 0; at < length && buffer[at] != '\0';) {
    std::string name(buffer.data() + at);
    at += name.size() + 1;
    names.push_back(std::move(name));
  }
  return names;
}

const char* ErrorTypeIcon(int32_t errorType) {
  switch (errorType) {
    case 1: return "images/Disk.bmp";
    case 2: return "images/Monitor.bmp";
    case 4: return "images/File.bmp";
    case 8: return "images/Counter.bmp";
    case kErrorTypeTestAlert:
    case kErrorTypeInternal: return "images/Error.bmp";
    default: return nullptr;
  }
}

void WriteErrorTableHead(std::string& data) {
  data += "<TABLE class=\"zt-errors\" align=\"center\" width=\"93%\" cellpadding=\"5\" border=\"0\">\n";
  data += "<tr><td width=\"4%\"></td><td width=\"14%\"><i><b>Date/Time</b></i></td>"
          "<td width=\"18%\"><i><b>Source/Title&nbsp;</b></i></td>"
          "<td width=\"74%\"><i><b>Details or Message</b></i></td></tr>\n";
  data += "<tr><td width=\"4%\"></td><td width=\"14%\"></td><td width=\"18%\"></td><td width=\"74%\"></td></tr>\n";
}

void WriteErrorPageEnd(std::string& data) {
  data += "</TABLE>\n";
  WriteCustomFooter("LogErrors", data);
  data += "</body>\n";
  data += "</html>\n";
}

}  // namespace

std::string RecentErrorsDataPath() { return platform::JoinPath(ServiceState().HTMLTargetDirectory, "LogErrors.htm"); }

void ForgetReportPageSettings() {
  g_dataFileRing.Forget();
  g_pageRing.Forget();
}

void WriteHomeMonitorEntry(std::string& page, const std::string& section, const std::string& iniFile) {
  std::string prefix;
  vlZTREG_ReadString(kProductKey, "WebHomeURLPrefix", prefix, kUrlPrefixSize, "");
  int32_t port = platform::GetPrivateProfileInt(section.c_str(), "Port", 0, iniFile);
  if (port <= 0) return;
  std::string icon = IniValue(section, "Icon", iniFile, kTextLimit);
  std::string name = IniValue(section, "TavishMonitorName", iniFile, kMonitorNameLimit);
  if (name.empty()) return;
  const std::string& host = prefix.empty() ? ServiceState().ComputerName : prefix;
  bool opened = false;
  for (int n = 1;; ++n) {
    const std::string suffix = std::to_string(n);
    std::string report = IniValue(section, "ReportName" + suffix, iniFile, kTextLimit);
    if (report.empty()) break;
    std::string url = IniValue(section, "URLName" + suffix, iniFile, kTextLimit);
    std::string description = IniValue(section, "Description" + suffix, iniFile, kTextLimit);
    if (url.empty() || description.empty()) continue;
    if (!opened) {
      opened = true;
      page += "<table class=\"zt-monitor\" align=\"center\" border=\"0\" width=\"780\">\n<tr><td colspan=\"3\">";
      if (!icon.empty()) {
        page += "<img src=\"images/";
        Escaped(page, icon);
        page += "\" width=\"32\" height=\"32\" style=\"vertical-align:middle\" alt=\"\">&nbsp;&nbsp;";
      }
      page += "<b>";
      Escaped(page, name);
      page += "</b></td></tr>\n";
    }
    page += "<tr><td width=\"40\"></td><td width=\"16\"><img src=\"images/Redbullet.gif\" width=\"12\" height=\"12\" "
            "alt=\"\"></td><td><a href=\"http://";
    Escaped(page, host);
    page += ':';
    page += std::to_string(port);
    page += '/';
    Escaped(page, url);
    page += "\">";
    Escaped(page, report);
    page += "</a>&nbsp;-&nbsp;";
    Escaped(page, description);
    page += "</td></tr>\n";
  }
  if (opened) page += "</table>\n";
}

int BuildHome(const std::string& pageFile) {
  std::string page;
  page.reserve(16384);
  TemplateWriter t(page, kTemplateHome);
  t.To();  // GENERIC-HEADER
  WriteGenericHeader("ZTHOME", "Tavish Monitor Home Page", "Welcome to Velmora.", "Available reports are listed below",
                     page);
  t.To();  // DATA
  const std::string ini = platform::JoinPath(ServiceState().Home, "vlZTWebServer.ini");
  for (const std::string& monitor : InstalledMonitors(ini)) WriteHomeMonitorEntry(page, monitor, ini);
  t.To();  // HTML-FOOTER
  WriteCustomFooter("ZTHOME", page);
  t.Rest();
  return WritePageFile(pageFile, page, "BuildHome", "Unable to write to the file ",
                       " whilst generating the ZT home page");
}

int BuildHTMLStatusFile(const std::string& pageFile, int autoRefresh, const std::string& peer,
                        const std::string& cookie, int32_t minutes) {
  (void)peer;
  (void)minutes;
  ServiceStateRecord& state = ServiceState();
  const std::string now = FormatLongCurrentDate();
  int32_t stored = 0;
  vlZTREG_ReadNumber(kProductKey, "WebJSRefreshTime", &stored, 0);
  int64_t seconds = static_cast<uint32_t>(stored);
  if (seconds == 0) seconds = kDefaultRefreshSeconds;
  if (seconds > kMaxRefreshSeconds) seconds = kMaxRefreshSeconds;

  std::string page;
  page.reserve(32768);
  TemplateWriter t(page, kTemplateStatus);
  t.To();  // LOCALSERVER (title)
  Escaped(page, state.ComputerName);
  t.To();  // UPDATEINTERVAL
  page += std::to_string(seconds * 1000);
  t.To();  // HTML-HEADER-START
  if (WriteCustomHeader("LogStatus", "Tavish Monitor - Current Monitoring Status", page) == 1) {
    t.SkipHeader();
  } else {
    t.To();  // LOCALSERVER
    Escaped(page, state.ComputerName);
    t.To();  // CURRENTDATETIME
    page += now;
    t.To();  // HTML-HEADER-END
  }
  t.To();  // VERSION
  page += kPageVersionText;
  t.To();  // SESSION
  Escaped(page, cookie);
  t.To();  // REFRESHCLICKED
  if (autoRefresh == 1) page += "CHECKED";
  t.To();  // DATA
  {
    std::ostringstream fragments;
    {
      std::lock_guard<std::recursive_mutex> lock(state.WebDataLock);
      VerifyEventLogs(&fragments);
    }
    {
      std::lock_guard<std::recursive_mutex> lock(state.WebDataLock);
      VerifyLogFiles(&fragments);
    }
    page += fragments.str();
  }
  t.To();  // HTML-FOOTER
  WriteCustomFooter("LogStatus", page);
  t.Rest();
  return WritePageFile(pageFile, page, "BuildHTMLStatusFile", "Unable to write to the file ",
                       " whilst generating the HTML status page");
}

int WritePageDetail_Error(std::string& data, const std::string& messageFile) {
  StoredMessageReading reading(messageFile);
  std::string time = ReadStoredText(messageFile, "Time", "", kTextLimit);
  if (time.empty()) return 0;
  int32_t errorType = ReadStoredNumber(messageFile, "ErrorType", 0);
  std::string source = ReadStoredText(messageFile, "AppName", "", kTextLimit);
  if (source.empty()) source = ReadStoredText(messageFile, "ErrorTitle", "", kTextLimit);
  int32_t size = ReadStoredNumber(messageFile, "MessageSize", 0);
  // The text is read into MessageSize + 5 characters, the last one for the terminating zero.
  size_t limit = static_cast<size_t>(size > 0 ? size : 0) + 4;
  std::string message = ReadStoredText(messageFile, "Message", "", limit);

  data += "<tr><td width=\"4%\">";
  if (const char* icon = ErrorTypeIcon(errorType)) {
    data += "<img src=\"";
    data += icon;
    data += "\" width=\"32\" height=\"32\" alt=\"\">";
  }
  data += "</td><td width=\"14%\">";
  Escaped(data, time);
  data += "</td><td width=\"18%\"><b>";
  Escaped(data, source);
  data += "</b></td><td width=\"74%\">";
  Escaped(data, message);
  data += "</td></tr>\n";
  return 1;
}

int BuildHTMLErrorFile() {
  const int32_t ring = g_dataFileRing.Size();
  const std::string path = RecentErrorsDataPath();
  std::string data;
  data.reserve(65536);
  WriteErrorTableHead(data);
  int32_t newest = 0;
  vlZTREG_ReadNumber(kProductKey, "StoredMsgNo", &newest, 0);
  if (newest <= 0 || ring <= 0) {
    data += "<tr><td></td><td colspan=\"3\"><i>No errors or alerts have yet been sent from this server "
            "...</i></td></tr>\n";
  } else {
    int32_t n = newest;
    for (int32_t i = 0; i < ring; ++i) {
      WritePageDetail_Error(data, StoredMessagePath(static_cast<uint32_t>(n)));
      n = n - 1;
      if (n < 1) n = ring;
    }
  }
  WriteErrorPageEnd(data);
  if (platform::WriteFileAtomically(path, data, platform::Durability::kProcessCrash, 0640) != 0) {
    vlZTLog_Message(1, 0, nullptr, kModule, "BuildHTMLErrorFile", "ss", "Unable to open the file ", path);
    return 0;
  }
  return 1;
}

int BuildCompleteHTMLErrorFile(const std::string& pageFile, const std::string& peer, const std::string& cookie,
                               int32_t minutes) {
  (void)peer;
  (void)minutes;
  ServiceStateRecord& state = ServiceState();
  const int32_t ring = g_pageRing.Size();
  std::string page;
  page.reserve(65536);
  TemplateWriter t(page, kTemplateErrorsHead);
  t.To();  // LOCALSERVER (title)
  Escaped(page, state.ComputerName);
  t.To();  // HTML-HEADER-START
  if (WriteCustomHeader("LogErrors", "Tavish Monitor - Recent Errors/Alerts", page) == 1) {
    t.SkipHeader();
  } else {
    t.To();  // NO-ERRORS
    page += std::to_string(ring);
    t.To();  // DATE-TIME
    page += FormatLongCurrentDate();
    t.To();  // HTML-HEADER-END
  }
  t.To();  // VERSION-LINE
  page += "Version ";
  page += kPageVersionText;
  t.To();  // SESSION
  Escaped(page, cookie);
  t.Rest();

  const std::string dataPath = RecentErrorsDataPath();
  std::string data;
  uint32_t read = platform::ReadWholeFile(dataPath, data, kMaxDataFileBytes);
  if (read == 2) {
    // Deleted since the last alert: made again rather than failing every request until the
    // next alert. The caller holds ErrorPageLock, as the rebuild needs.
    if (BuildHTMLErrorFile() == 1) read = platform::ReadWholeFile(dataPath, data, kMaxDataFileBytes);
  }
  if (read == 2) {
    vlZTLog_Message(1, 0, nullptr, kModule, "BuildCompleteHTMLErrorFile", "sss",
                    "Unable to generate because the data file ", dataPath, " does not exist");
    return 0;
  }
  if (read != 0) {
    vlZTLog_Message(1, 0, nullptr, kModule, "BuildCompleteHTMLErrorFile", "s",
                    "Insufficient memory available to read inbound file");
    return 0;
  }
  page += data;
  return WritePageFile(pageFile, page, "BuildCompleteHTMLErrorFile", "Unable to open the file ", "");
}

PageBuilders ReportPageBuilders() {
  PageBuilders b;
  b.home = [](const std::string& file) { return BuildHome(file); };
  b.recentErrors = [](const std::string& file, const std::string& peer, const std::string& cookie, int32_t minutes) {
    return BuildCompleteHTMLErrorFile(file, peer, cookie, minutes);
  };
  b.status = [](const std::string& file, int autoRefresh, const std::string& peer, const std::string& cookie,
                int32_t minutes) { return BuildHTMLStatusFile(file, autoRefresh, peer, cookie, minutes); };
  b.configCheck = [](int mode, const std::string& file, const std::string& parameters, const std::string& peer,
                     const std::string& cookie, int32_t minutes) {
    return BuildHTMLConfigCheck(mode, file, parameters, peer, static_cast<int32_t>(parameters.size()), cookie,
                                minutes);
  };
  b.remoteExec = [](const std::string& file, const std::string& parameters, const std::string& peer,
                    const std::string& cookie, int32_t minutes, int32_t rexecTimeout) {
    return BuildHTMLRemoteExecFile(file, parameters, static_cast<int32_t>(parameters.size()), peer, cookie, minutes,
                                   rexecTimeout);
  };
  b.remoteExecDisabled = [](const std::string& file, const std::string& cookie) {
    return BuildHTMLRExecDisabledFile(file, cookie);
  };
  b.recentErrorsData = [] { return BuildHTMLErrorFile(); };
  return b;
}

}  // namespace vlzt
