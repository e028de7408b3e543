// web/report_pages.h
// The report pages: the home page with the monitors installed on this server, the current
// status page with the monitors' latest matches, and the recent errors page with the stored
// messages (copied from the recent-errors data file, which is rebuilt after each alert).
#pragma once
#include <cstdint>
#include <string>

#include "web/page_builders.h"

namespace vlzt {

// Writes the home page (template 127) into `pageFile`: one entry per monitor of section
// "Installed" of vlZTWebServer.ini. 1 when written, 0 after logging.
int BuildHome(const std::string& pageFile);

// Appends the entry of the monitor `section` of `iniFile` to `page`: its name (and icon) over
// one link per report. Nothing for a monitor without a port or a name, or without a report
// that has both an address and a description.
void WriteHomeMonitorEntry(std::string& page, const std::string& section, const std::string& iniFile);

// Writes the current status page (template 126) into `pageFile`, with the box that refreshes
// it ticked when `autoRefresh` is 1; `cookie` goes into the logout link. `peer` and
// `minutes` are not used. 1 when written, 0 after logging.
int BuildHTMLStatusFile(const std::string& pageFile, int autoRefresh, const std::string& peer,
                        const std::string& cookie, int32_t minutes);

// Rebuilds the recent-errors data file "LogErrors.htm" of the HTML target directory from the
// stored messages, newest first. Callers hold ErrorPageLock. 1 when written, 0 after logging.
int BuildHTMLErrorFile();

// Appends the table row of the stored message `messageFile` to `data`; 1 when written, 0 for
// a file without a time (a missing file).
int WritePageDetail_Error(std::string& data, const std::string& messageFile);

// Writes the recent errors page (template 112 and the data file) into `pageFile`. Callers
// hold ErrorPageLock. 1 when written, 0 after logging.
int BuildCompleteHTMLErrorFile(const std::string& pageFile, const std::string& peer, const std::string& cookie,
                               int32_t minutes);

// "LogErrors.htm" in the HTML target directory.
std::string RecentErrorsDataPath();

// The builders of these pages, of the configuration check page and of the virtual command
// session, for SetPageBuilders.
PageBuilders ReportPageBuilders();

// Tests: the next page reads MaxStoredMsgs from the registry again.
void ForgetReportPageSettings();

}  // namespace vlzt
