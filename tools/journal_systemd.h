// tools/journal_systemd.h
// The systemd journal of this computer as an input of the bridge (libsystemd's reader).
#pragma once
#include <memory>
#include <string>

#include "tools/journal_bridge.h"

namespace vlzt::journal {

// True when the journal daemon runs here (its socket exists), so that there is a journal
// to follow.
bool JournalIsReachable();

// Follows the local journal. The cursor of an entry is the journal's own; a first run
// starts after the newest entry. Fields larger than 64 KiB are cut there.
class SystemdJournalInput : public JournalInput {
 public:
  // Opens the journal; null with `error` set when it cannot be.
  static std::unique_ptr<SystemdJournalInput> Open(std::string* error);
  ~SystemdJournalInput() override;

  Read Next(JournalEntry* entry, std::string* cursor) override;
  int SeekAfter(const std::string& cursor) override;
  std::string Position() const override { return position_; }
  int WaitHandle() override;
  void Acknowledge() override;
  std::string Name() const override { return "the journal"; }

 private:
  struct Reader;
  explicit SystemdJournalInput(Reader* reader) : reader_(reader) {}
  Reader* reader_;
  std::string position_;
  std::string skipCursor_;  // the entry sought, skipped when the next step lands on it
};

}  // namespace vlzt::journal
