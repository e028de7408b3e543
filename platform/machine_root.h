// platform/machine_root.h
// The machine root: one directory holding what the host platform keeps for the whole computer
// (registry database, event logs, service state, messenger spool, program logs, computer map).
//
// Private to the owner (root), and to the group `vlzt` when that group exists: the registry
// database with its -wal and -shm files (it holds credentials) and services/ (status, control
// channels and the output of service programs). eventlog/, messenger/ and log/ stay readable
// by every local user, as the host platform's logs are, and writable by the owner only.
#pragma once
#include <string>
#include <vector>

namespace vlzt::platform {

// The root of this computer: $VLZT_ROOT, or /var/lib/vlzt when it is unset or empty.
std::string MachineRoot();

// Creates `root` and its standard folders when missing, the private ones with their private
// mode. Returns 0, or the platform error code (5 access denied, 3 path not found) when the
// folders cannot be made.
int EnsureMachineRoot(const std::string& root);

// Creates the private file `path` (mode 0600, or 0640 with group vlzt) unless it exists;
// never through a link. Returns 0 (also when it existed) or the platform error code.
int CreatePrivateFile(const std::string& path);

// Takes back from other users what `root` keeps private, and write access to the root
// folder itself, where an earlier version or a hand-made root left them open. Items that
// belong to another user are left alone unless the caller is root. Appends one line per
// change made to `changes` ("<path>: mode 0644 -> 0600"); returns 0, or the error code of
// the first change that failed (its line says so too).
int SecureMachineRoot(const std::string& root, std::vector<std::string>* changes);

// `dir` and `name` joined by one '/'.
std::string JoinPath(const std::string& dir, const std::string& name);

// Creates `dir` and its parents; true when the directory exists afterwards.
bool MakeDirectories(const std::string& dir);

// `name` as the computer map compares it: without leading "\\" and blanks, in capitals.
std::string NormalComputerName(const std::string& name);

// This host's name up to the first dot, in capitals ("LOCALHOST" when it has none).
std::string HostComputerName();

// The machine root the computer map (lines NAME=/path in <root>/computers) gives computer
// `name` (a leading "\\" and letter case are ignored); empty when the map has no entry for
// it or the entry is not an absolute path.
std::string ComputerMapRoot(const std::string& name);

// The names of the computers of the computer map, as written there, in the map's order:
// every entry whose root is an absolute path (comments and malformed lines are skipped).
std::vector<std::string> ComputerMapNames();

}  // namespace vlzt::platform
