// fuzz/eventlog_files_fuzz.cpp
// Damaged event-log files: a log whose head or segment file holds any bytes is either read
// to its end or refused as damaged, always within a bounded number of reads.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_root.h"
#include "platform/eventlog.h"
#include "platform/machine_root.h"

using namespace vlzt::platform;

namespace {

constexpr int kRecords = 40;

std::string LogFolder() { return JoinPath(JoinPath(MachineRoot(), "eventlog"), "fuzzlog"); }

// A fresh log with a few records in it.
void MakeLog() {
  std::error_code ec;
  std::filesystem::remove_all(LogFolder(), ec);
  DeleteEventLog("fuzzlog");
  if (CreateEventLog("fuzzlog") != 0 || AddEventSource("fuzzlog", "FuzzSource", "", "") != 0) std::abort();
  HEVENTSOURCE source = nullptr;
  if (RegisterEventSource("FuzzSource", &source) != 0) std::abort();
  for (int i = 0; i < kRecords; ++i) ReportEvent(source, 1, 0, 1000 + i, {"record", std::to_string(i)});
  DeregisterEventSource(source);
}

std::vector<std::string> FilesOfLog() {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(LogFolder()))
    files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

// Input: byte 0 picks the file to damage, bytes 1-4 the offset where the rest is written
// (the top bit of byte 0 truncates the file there first).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  vlzt::fuzz::FuzzFolder();
  MakeLog();
  std::vector<std::string> files = FilesOfLog();
  const std::string& victim = files[(data[0] & 0x7f) % files.size()];
  uint32_t offset = static_cast<uint32_t>(data[1]) | static_cast<uint32_t>(data[2]) << 8;
  offset %= static_cast<uint32_t>(std::filesystem::file_size(victim) + 1);
  if (data[0] & 0x80) std::filesystem::resize_file(victim, offset);
  {
    std::fstream out(victim, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(offset);
    out.write(reinterpret_cast<const char*>(data + 5), static_cast<std::streamsize>(size - 5));
  }

  // Whatever the damage, the files cannot hold more records than fit into their bytes
  // (a record takes at least 64), so reading must end within that many reads.
  uint64_t bytes = 0;
  for (const std::string& file : FilesOfLog()) bytes += std::filesystem::file_size(file);
  const uint64_t most = bytes / 64 + 1;

  HEVENTLOG log = nullptr;
  if (OpenEventLog("fuzzlog", &log) != 0) return 0;
  std::vector<char> buffer(1024);
  uint64_t records = 0;
  for (uint64_t reads = 0;; ++reads) {
    if (reads > 2 * most + 10) {
      std::fprintf(stderr, "eventlog_files_fuzz: reading a damaged log does not end\n");
      std::abort();
    }
    uint32_t got = 0, needed = 0;
    long rc = ReadEventLog(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, buffer.data(),
                           static_cast<uint32_t>(buffer.size()), &got, &needed);
    if (rc == kErrorInsufficientBuffer) {
      if (needed <= buffer.size() || needed > 64u << 20) {
        std::fprintf(stderr, "eventlog_files_fuzz: a record size of %u was asked for\n", needed);
        std::abort();
      }
      buffer.resize(needed);
      continue;
    }
    if (rc != 0) break;
    // Every record handed out is framed whole (its length at both ends); what its own offsets
    // say is the reader's business, who must stay within the record (the sanitizer watches).
    for (uint32_t at = 0; at < got;) {
      uint32_t length = 0;
      if (got - at >= 8) std::memcpy(&length, buffer.data() + at, 4);
      uint32_t trailing = 0;
      if (length >= 64 && length <= got - at) std::memcpy(&trailing, buffer.data() + at + length - 4, 4);
      if (length < 64 || length > got - at || trailing != length) {
        std::fprintf(stderr, "eventlog_files_fuzz: a read handed out a record that is not whole\n");
        std::abort();
      }
      EventLogEntry entry;
      DecodeEventLogRecord(buffer.data() + at, length, &entry);
      at += length;
      ++records;
    }
    if (records > most) {
      std::fprintf(stderr, "eventlog_files_fuzz: more records than the files can hold\n");
      std::abort();
    }
  }
  CloseEventLog(log);
  return 0;
}
