// platform/machine_root.cpp
#include "platform/machine_root.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <utility>

#include "platform/error.h"
#include "platform/file.h"

namespace vlzt::platform {
namespace {

constexpr const char* kDefaultRoot = "/var/lib/vlzt";
constexpr const char* kPublicFolders[] = {"eventlog", "messenger", "log"};
constexpr const char* kPrivateFolders[] = {"services"};
// EnsureMachineRoot never creates these; SecureMachineRoot only tightens them when they already
// exist.
constexpr const char* kPrivateFiles[] = {"registry.db", "registry.db-wal", "registry.db-shm"};
constexpr const char* kPrivateGroup = "vlzt";

// The group that may read private items, or -1 when the system has none.
gid_t PrivateGroup() {
  // The buffer grows on ERANGE up to 1 MiB. Any other failure, or no such group, gives -1.
  std::vector<char> buffer(4096);
  group entry;
  group* found = nullptr;
  while (getgrnam_r(kPrivateGroup, &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  return found ? found->gr_gid : static_cast<gid_t>(-1);
}

// The mode a private item should have: the owner alone, or the owner and the group vlzt.
mode_t PrivateMode(bool folder, gid_t group) {
  // Sharing needs both the group and an effective uid of 0, matching the fchown that SetPrivate
  // attempts only as root. Otherwise the modes are 0700 or 0600.
  bool shared = group != static_cast<gid_t>(-1) && geteuid() == 0;
  if (folder) return shared ? 0750 : 0700;
  return shared ? 0640 : 0600;
}

// Gives the new private item open as `fd` its mode and, as root, the group vlzt.
int SetPrivate(int fd, bool folder) {
  // The item was created as 0700 or 0600. The group is changed before fchmod opens group read, so
  // the group it was created with never gains access.
  gid_t group = PrivateGroup();
  if (group != static_cast<gid_t>(-1) && geteuid() == 0 && fchown(fd, static_cast<uid_t>(-1), group) != 0)
    return static_cast<int>(ErrorFromErrno(errno));
  if (fchmod(fd, PrivateMode(folder, group)) != 0) return static_cast<int>(ErrorFromErrno(errno));
  return 0;
}

int MakePrivateFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0) {
    if (errno != EEXIST) return errno == EACCES ? kErrorAccessDenied : kErrorPathNotFound;
    struct stat st;
    // An existing folder, or a link to one, is accepted as it is; its mode is left to
    // SecureMachineRoot.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : kErrorPathNotFound;
  }
  // O_NOFOLLOW and working through the descriptor make the changes reach the folder just made
  // rather than whatever the path names later.
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return static_cast<int>(ErrorFromErrno(errno));
  return SetPrivate(fd.get(), true);
}

std::string ModeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Brings the item `path` to `mode` (and `group` unless it is -1); one line per change.
int Tighten(const std::string& path, bool folder, mode_t mode, gid_t group,
            std::vector<std::string>* changes) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return 0;  // nothing there, nothing to protect
  // lstat does not follow links, so a link, or an item of the other kind, is left alone.
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return 0;
  bool wrongMode = (st.st_mode & 07777) != mode;
  bool wrongGroup = group != static_cast<gid_t>(-1) && st.st_gid != group;
  if (!wrongMode && !wrongGroup) return 0;
  if (geteuid() != 0 && st.st_uid != geteuid()) return 0;  // not ours to change
  std::string line = path + ":";
  // O_NONBLOCK keeps the open from waiting if a FIFO has taken the file's place since the lstat.
  UniqueFd fd(open(path.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY | O_NONBLOCK) |
                                     O_NOFOLLOW | O_CLOEXEC));
  int rc = 0;
  if (!fd) rc = static_cast<int>(ErrorFromErrno(errno));
  // A failed chown skips the chmod; the line still names both intended changes and then the
  // failure.
  if (rc == 0 && wrongGroup && fchown(fd.get(), static_cast<uid_t>(-1), group) != 0)
    rc = static_cast<int>(ErrorFromErrno(errno));
  if (rc == 0 && wrongMode && fchmod(fd.get(), mode) != 0) rc = static_cast<int>(ErrorFromErrno(errno));
  if (wrongGroup) line += " group " + std::to_string(st.st_gid) + " -> " + std::to_string(group);
  if (wrongMode) line += " mode " + ModeText(st.st_mode) + " -> " + ModeText(mode);
  if (rc != 0) line += " failed (error " + std::to_string(rc) + ")";
  if (changes) changes->push_back(line);
  return rc;
}

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

std::string Trim(const std::string& text) {
  size_t b = text.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = text.find_last_not_of(" \t\r\n");
  return text.substr(b, e - b + 1);
}

}  // namespace

std::string MachineRoot() {
  const char* root = std::getenv("VLZT_ROOT");
  return root && *root ? root : kDefaultRoot;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

bool MakeDirectories(const std::string& dir) {
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  size_t slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakeDirectories(dir.substr(0, slash)))
    return false;
  if (mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST)
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  return false;
}

int EnsureMachineRoot(const std::string& root) {
  for (const char* folder : kPublicFolders) {
    // Returns 5 when the failing call left errno at EACCES, otherwise 3. The root itself is made,
    // with 0755, as a parent of the first public folder.
    if (!MakeDirectories(JoinPath(root, folder))) return errno == EACCES ? 5 : 3;
  }
  for (const char* folder : kPrivateFolders) {
    int rc = MakePrivateFolder(JoinPath(root, folder));
    if (rc != 0) return rc;
  }
  return 0;
}

int CreatePrivateFile(const std::string& path) {
  // O_EXCL with O_CREAT never opens an existing entry, link or file, and the file stays 0600 until
  // SetPrivate.
  UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  // Any existing entry at the path counts as success and is not examined.
  if (!fd) return errno == EEXIST ? 0 : static_cast<int>(ErrorFromErrno(errno));
  int rc = SetPrivate(fd.get(), false);
  if (rc != 0) unlink(path.c_str());
  return rc;
}

int SecureMachineRoot(const std::string& root, std::vector<std::string>* changes) {
  int first = 0;
  // Every item is still tried after a failure; only the first error code is returned.
  auto keep = [&first](int rc) {
    if (first == 0) first = rc;
  };
  // The root keeps its mode except group and other write: 0777 becomes 0755 and 02775 becomes
  // 02755.
  struct stat st;
  // Whoever may write the root folder may replace the registry database.
  if (lstat(root.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 022))
    keep(Tighten(root, true, st.st_mode & 07755, static_cast<gid_t>(-1), changes));
  // Without root no group is looked up, so Tighten checks modes only and PrivateMode picks the
  // owner-only ones.
  gid_t group = geteuid() == 0 ? PrivateGroup() : static_cast<gid_t>(-1);
  for (const char* folder : kPrivateFolders)
    keep(Tighten(JoinPath(root, folder), true, PrivateMode(true, group), group, changes));
  for (const char* file : kPrivateFiles)
    keep(Tighten(JoinPath(root, file), false, PrivateMode(false, group), group, changes));
  return first;
}

std::string NormalComputerName(const std::string& name) {
  // Backslashes are removed before blanks are trimmed. "\\srv " gives "SRV", but " \\srv" keeps
  // its backslashes and gives "\\SRV".
  std::string wanted = name;
  while (!wanted.empty() && wanted.front() == '\\') wanted.erase(0, 1);
  return Upper(Trim(wanted));
}

std::string HostComputerName() {
  char host[256] = {};
  // One byte is kept back and the array starts zeroed, so the name stays terminated even when
  // gethostname truncates it.
  if (gethostname(host, sizeof host - 1) != 0) return "LOCALHOST";
  std::string name(host);
  // "web01.lan" gives "WEB01"; a name beginning with a dot gives "" and so LOCALHOST.
  name = Upper(name.substr(0, name.find('.')));
  return name.empty() ? "LOCALHOST" : name;
}

namespace {

// The entries of the computer map as (name, root) pairs, both trimmed.
std::vector<std::pair<std::string, std::string>> ComputerMapEntries() {
  std::vector<std::pair<std::string, std::string>> entries;
  std::ifstream map(JoinPath(MachineRoot(), "computers"));
  std::string line;
  while (std::getline(map, line)) {
    size_t eq = line.find('=');
    // Each line is split at its first '=', so a root may itself contain '='. Lines starting with
    // '#' after blanks, and lines without '=', are skipped.
    if (eq == std::string::npos || Trim(line).rfind('#', 0) == 0) continue;
    entries.emplace_back(Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)));
  }
  return entries;
}

// A relative root would depend on the folder the program happens to run in.
bool IsUsableRoot(const std::string& root) { return !root.empty() && root.front() == '/'; }

}  // namespace

std::string ComputerMapRoot(const std::string& name) {
  const std::string wanted = NormalComputerName(name);
  for (const auto& [entry, other] : ComputerMapEntries()) {
    // The first entry whose name matches decides. Entry names keep any backslashes, so an entry
    // "\\A" never matches.
    if (Upper(entry) != wanted) continue;
    if (!IsUsableRoot(other)) {
      std::fprintf(stderr, "%s: the root of computer %s must be an absolute path; the entry is ignored\n",
                   JoinPath(MachineRoot(), "computers").c_str(), wanted.c_str());
      // A matching entry that is not absolute ends the search; a later entry for the same name is
      // never reached.
      return "";
    }
    return other;
  }
  return "";
}

std::vector<std::string> ComputerMapNames() {
  std::vector<std::string> names;
  for (const auto& [entry, other] : ComputerMapEntries())
    if (!entry.empty() && IsUsableRoot(other)) names.push_back(entry);
  return names;
}

}  // namespace vlzt::platform
