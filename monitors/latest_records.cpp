// monitors/latest_records.cpp
#include "monitors/latest_records.h"

#include "platform/text.h"
#include "support/service_state.h"

namespace vlzt {

// Drops the oldest entry (the back) when 15 are held, then inserts at the front so that index 0 is
// the newest. The name is cut to 255 characters and the time to 29, while the text is kept whole.
void LatestRecords::Add(const std::string& name, const std::string& time, const std::string& text) {
  std::lock_guard<std::recursive_mutex> lock(ServiceState().WebDataLock);
  if (records_.size() == kEntries) records_.pop_back();
  records_.insert(records_.begin(), {name.substr(0, 255), time.substr(0, 29), text});
}

// Copies the entry out under the lock, so the caller keeps its copy after the lock is released.
bool LatestRecords::Get(size_t index, LatestRecord& record) const {
  std::lock_guard<std::recursive_mutex> lock(ServiceState().WebDataLock);
  if (index >= records_.size()) return false;
  record = records_[index];
  return true;
}

void LatestRecords::Clear() {
  std::lock_guard<std::recursive_mutex> lock(ServiceState().WebDataLock);
  records_.clear();
}

void WriteMonitorFragment(std::ostream& out, bool monitoring, const LatestRecords& store, const std::string& image,
                          const std::string& title, const std::vector<FragmentColumn>& columns) {
  // The lock is recursive, so the calls to store.Get below can take it again in this same thread
  // while the whole fragment stays consistent.
  std::lock_guard<std::recursive_mutex> lock(ServiceState().WebDataLock);
  std::vector<LatestRecord> rows;
  std::string fallback = "Not being monitored or no data currently available ...";
  if (monitoring) {
    LatestRecord r;
    // Collects the entries newest first, stopping at the first index for which Get returns false.
    for (size_t i = 0; store.Get(i, r); ++i) rows.push_back(r);
    fallback = "No entries logged since Velmora was started ...";
  }
  WriteLatestRecordsTable(out, image, title, columns, rows, fallback);
}

void WriteLatestRecordsTable(std::ostream& out, const std::string& image, const std::string& title,
                             const std::vector<FragmentColumn>& columns, const std::vector<LatestRecord>& rows,
                             const std::string& fallback) {
  // span counts the 43-pixel image column plus the given columns; three columns give a span of 4.
  size_t span = columns.size() + 1;
  out << "<table width=\"777\" align=\"center\" border=\"0\">\n";
  out << "<tr><td colspan=\"" << span << "\"><hr></td></tr>\n";
  out << "<tr><td><img src=\"" << image << "\" width=\"32\" height=\"32\"></td><td colspan=\"" << span - 1
      << "\"><b>" << platform::EscapeHtml(title) << "</b></td></tr>\n";
  out << "<tr><td colspan=\"" << span << "\">&nbsp;</td></tr>\n";
  out << "<tr><td width=\"43\"></td>";
  for (const FragmentColumn& c : columns) out << "<td width=\"" << c.width << "\"><b>" << c.heading << "</b></td>";
  out << "</tr>\n<tr><td colspan=\"" << span << "\">&nbsp;</td></tr>\n";
  if (rows.empty()) {
    // The fallback row leaves the image column empty and spans every given column.
    out << "<tr><td></td><td colspan=\"" << columns.size() << "\">" << platform::EscapeHtml(fallback) << "</td></tr>\n";
  } else {
    for (const LatestRecord& r : rows) {
      out << "<tr><td></td><td>" << platform::EscapeHtml(r.name) << "</td>";
      // With only two columns, each row shows just the name and the text, and no time.
      if (columns.size() > 2) out << "<td>" << platform::EscapeHtml(r.time) << "</td>";
      out << "<td>" << platform::EscapeHtml(r.text) << "</td></tr>\n";
    }
  }
  out << "<tr><td colspan=\"" << span << "\">&nbsp;</td></tr>\n</table>\n";
}

}  // namespace vlzt
