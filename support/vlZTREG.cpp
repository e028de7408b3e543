// support/vlZTREG.cpp
#include "support/vlZTREG.h"

#include <memory>
#include <mutex>

#include "platform/computer.h"
#include "platform/system.h"

namespace vlzt {
namespace {

using namespace platform;

// Return codes this file makes itself: DeleteSubKey accepts 2 from the tree delete as success, 13
// marks a value of the wrong type or size, and 87 marks a rejected path, a zero buffer size or a
// null out-pointer.
constexpr int kMissing = 2;
constexpr int kWrongType = 13;
constexpr int kBadPath = 87;

// The registry later calls act on; null when local. Shared so a reconnect never closes a
// root another thread is using.
struct Target {
  std::mutex mutex;
  std::shared_ptr<RegKeyObject> remote;
};

Target& CurrentTarget() {
  static Target* target = new Target;
  return *target;
}

// Each call gets its own reference to the remote root, taken under the lock, so the root stays
// open for the whole call. The local root is the predefined machine key wrapped with a deleter
// that does nothing, so releasing it closes nothing.
std::shared_ptr<RegKeyObject> Root() {
  Target& t = CurrentTarget();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (t.remote) return t.remote;
  return std::shared_ptr<RegKeyObject>(HKEY_LOCAL_MACHINE, [](RegKeyObject*) {});
}

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// Checks and normalises a caller's key path; false for the cases that get 87.
bool CheckedPath(const std::string& keyPath, std::string& path) {
  // The split names are thrown away; SplitKeyPath only checks that the normalised path is well
  // formed.
  std::vector<std::string> names;
  return vlZTREG_LocalPath(keyPath, path) && SplitKeyPath(path, names);
}

int Read(const std::string& keyPath, const std::string& valueName, RegValue* value) {
  std::string path;
  if (!CheckedPath(keyPath, path)) return kBadPath;
  auto root = Root();
  long rc = RegGetValue(root.get(), path, valueName, value);
  return rc == 0 ? 0 : static_cast<int>(rc);
}

int Write(const std::string& keyPath, const std::string& valueName, uint32_t type,
          const std::string& data) {
  std::string path;
  if (!CheckedPath(keyPath, path)) return kBadPath;
  auto root = Root();
  return static_cast<int>(RegPutValue(root.get(), path, valueName, type, data));
}

// Accepts only a REG_DWORD of exactly four bytes. On 13 the output is left untouched, so a
// caller's default or earlier value survives.
int NumberOf(const RegValue& v, int32_t* number) {
  if (v.type != REG_DWORD || v.data.size() != 4) return kWrongType;
  *number = static_cast<int32_t>(RegDataDword(v.data));
  return 0;
}

// size counts room for a terminator, as a C buffer would: with size 10, at most 9 characters are
// kept. Callers reject size 0 first, because size - 1 would wrap around.
int TextOf(const RegValue& v, std::string& text, size_t size) {
  if (v.type != REG_SZ && v.type != REG_EXPAND_SZ) return kWrongType;
  text = RegDataString(v.data);
  if (text.size() > size - 1) text.resize(size - 1);
  return 0;
}

}  // namespace

// Compares the part before the first backslash case-insensitively. HKLM or HKEY_LOCAL_MACHINE is
// stripped, so "hklm\Software\X" gives "Software\X" and "HKLM" alone gives "". Other HKEY_ names
// and the short names of other roots are refused. Any other text is kept whole as a path under the
// machine root.
bool vlZTREG_LocalPath(const std::string& keyPath, std::string& path) {
  size_t slash = keyPath.find('\\');
  std::string first = Upper(keyPath.substr(0, slash));
  if (first == "HKLM" || first == "HKEY_LOCAL_MACHINE") {
    path = slash == std::string::npos ? "" : keyPath.substr(slash + 1);
    return true;
  }
  if (first.rfind("HKEY_", 0) == 0 || first == "HKCU" || first == "HKCR" || first == "HKU" ||
      first == "HKCC")
    return false;
  path = keyPath;
  return true;
}

int vlZTREG_ReadFlag(const std::string& keyPath, const std::string& valueName, int32_t* flag,
                     std::optional<int32_t> def) {
  int32_t number = 0;
  // Reads without a default so that a default is stored exactly as given, not reduced to 0 or 1. A
  // value that was read becomes 1 for any nonzero number.
  int rc = vlZTREG_ReadNumber(keyPath, valueName, &number, std::nullopt);
  if (rc == 0) *flag = number != 0 ? 1 : 0;
  else if (def) *flag = *def;
  return rc;
}

int vlZTREG_ReadNumber(const std::string& keyPath, const std::string& valueName,
                       int32_t* number, std::optional<int32_t> def) {
  RegValue v;
  int rc = Read(keyPath, valueName, &v);
  if (rc == 0) rc = NumberOf(v, number);
  // On any failure (a bad path, a missing value or a wrong type) the default is stored, but the
  // failure code is still returned.
  if (rc != 0 && def) *number = *def;
  return rc;
}

int vlZTREG_ReadString(const std::string& keyPath, const std::string& valueName,
                       std::string& text, size_t size, const char* def) {
  if (size == 0) return kBadPath;
  RegValue v;
  int rc = Read(keyPath, valueName, &v);
  if (rc == 0) rc = TextOf(v, text, size);
  if (rc != 0 && def) {
    text = def;
    if (text.size() > size - 1) text.resize(size - 1);
  }
  return rc;
}

int vlZTREG_WriteFlag(const std::string& keyPath, const std::string& valueName, int32_t flag) {
  return Write(keyPath, valueName, REG_DWORD, RegDwordData(flag ? 1 : 0));
}

int vlZTREG_WriteNumber(const std::string& keyPath, const std::string& valueName,
                        int32_t number) {
  // A negative number keeps its two's complement bits, so ReadNumber returns the same int32_t.
  return Write(keyPath, valueName, REG_DWORD, RegDwordData(static_cast<uint32_t>(number)));
}

int vlZTREG_WriteString(const std::string& keyPath, const std::string& valueName,
                        const std::string& text) {
  return Write(keyPath, valueName, REG_SZ, RegStringData(text));
}

int vlZTREG_OpenKey(const std::string& keyPath, uint32_t access, HKEY* key) {
  std::string path;
  // A null out-pointer is refused first. Otherwise *key is cleared before the path check, so every
  // later failure leaves it null.
  if (!key) return kBadPath;
  *key = nullptr;
  if (!CheckedPath(keyPath, path)) return kBadPath;
  auto root = Root();
  return static_cast<int>(RegOpenKey(root.get(), path, access, key));
}

void vlZTREG_CloseKey(HKEY key) {
  if (key) RegCloseKey(key);
}

// Returns 1 for success and 0 for failure, a rejected path included, unlike the calls that return
// codes. The created key stays in ScopedKey and is never handed to the caller.
int vlZTREG_CreateKey(const std::string& keyPath) {
  std::string path;
  if (!CheckedPath(keyPath, path)) return 0;
  auto root = Root();
  platform::ScopedKey key;
  return RegCreateKey(root.get(), path, KEY_READ, key.out()) == 0 ? 1 : 0;
}

int vlZTREG_DeleteValue(HKEY key, const std::string& valueName) {
  return RegDeleteValue(key, valueName) == 0 ? 1 : 0;
}

int vlZTREG_KeyReadFlag(HKEY key, const std::string& valueName, int32_t* flag) {
  int32_t number = 0;
  int rc = vlZTREG_KeyReadNumber(key, valueName, &number);
  if (rc == 0) *flag = number != 0 ? 1 : 0;
  return rc;
}

int vlZTREG_KeyReadNumber(HKEY key, const std::string& valueName, int32_t* number) {
  RegValue v;
  long rc = RegQueryValue(key, valueName, &v);
  if (rc != 0) return static_cast<int>(rc);
  return NumberOf(v, number);
}

int vlZTREG_KeyReadString(HKEY key, const std::string& valueName, std::string& text,
                          size_t size) {
  if (size == 0) return kBadPath;
  RegValue v;
  long rc = RegQueryValue(key, valueName, &v);
  if (rc != 0) return static_cast<int>(rc);
  return TextOf(v, text, size);
}

int vlZTREG_KeyWriteFlag(HKEY key, const std::string& valueName, int32_t flag) {
  return static_cast<int>(RegSetValue(key, valueName, REG_DWORD, RegDwordData(flag ? 1 : 0)));
}

int vlZTREG_KeyWriteNumber(HKEY key, const std::string& valueName, int32_t number) {
  return static_cast<int>(
      RegSetValue(key, valueName, REG_DWORD, RegDwordData(static_cast<uint32_t>(number))));
}

int vlZTREG_KeyWriteString(HKEY key, const std::string& valueName, const std::string& text) {
  return static_cast<int>(RegSetValue(key, valueName, REG_SZ, RegStringData(text)));
}

// Both the parent path and subKey must pass the path checks, and reserved is ignored. The whole
// tree under the joined path is deleted, and 2 counts as success. With parent "HKLM" the path is
// empty, so subKey is used alone.
int vlZTREG_DeleteSubKey(const std::string& parentKeyPath, const std::string& subKey,
                         int reserved) {
  (void)reserved;
  std::string path;
  std::vector<std::string> names;
  if (!vlZTREG_LocalPath(parentKeyPath, path) || !SplitKeyPath(subKey, names)) return kBadPath;
  if (!path.empty() && !SplitKeyPath(path, names)) return kBadPath;
  auto root = Root();
  std::string full = path.empty() ? subKey : path + "\\" + subKey;
  long rc = RegDeleteTree(root.get(), full);
  return rc == kMissing ? 0 : static_cast<int>(rc);
}

int vlZTREG_Connect(const std::string& computer) {
  // Leading backslashes are stripped, so "\\HOST" and "HOST" name one computer. An empty name, "."
  // or this computer's own name (compared case-insensitively) switches back to the local root.
  std::string name = computer;
  while (!name.empty() && name.front() == '\\') name.erase(0, 1);
  Target& t = CurrentTarget();
  if (name.empty() || name == "." || Upper(name) == Upper(ComputerName())) {
    std::lock_guard<std::mutex> lock(t.mutex);
    t.remote.reset();
    return 0;
  }
  HKEY key;
  // The connection is made outside the lock, so a slow remote does not hold up other registry
  // calls. On failure its code is returned and the current target stays as it was.
  long rc = RegConnectRegistry(name, &key);
  if (rc != 0) return static_cast<int>(rc);
  std::lock_guard<std::mutex> lock(t.mutex);
  t.remote = std::shared_ptr<RegKeyObject>(key, [](RegKeyObject* k) { RegCloseKey(k); });
  return 0;
}

HKEY vlZTREG_RemoteRoot() {
  Target& t = CurrentTarget();
  std::lock_guard<std::mutex> lock(t.mutex);
  // Returns the raw key without a share of ownership, so a later Connect can close it while the
  // caller still holds it. Null means local.
  return t.remote.get();
}

}  // namespace vlzt
