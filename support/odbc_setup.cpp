// support/odbc_setup.cpp
#include "support/odbc_setup.h"

#include <odbcinst.h>
#include <sql.h>
#include <sqlext.h>

#include <mutex>

#include "platform/text.h"
#include "support/vlZTLog.h"

namespace vlzt {
namespace {

using platform::EqualsIgnoreCase;

// The module name under which this file's messages appear in the program log.
constexpr const char* kModule = "vlZTDB";

// The installer's configuration mode is one setting of the whole process.
std::mutex g_configModeLock;

// Holds g_configModeLock for its whole life and switches the installer to system data sources.
// m_Hold is declared first, so the lock is taken before the constructor body and released only
// after the destructor has restored the previous mode. Without the lock, two holders could restore
// each other's modes out of order. If the current mode cannot be read, both kinds are restored.
class SystemConfigMode {
 public:
  SystemConfigMode() : m_Hold(g_configModeLock) {
    if (!SQLGetConfigMode(&m_Previous)) m_Previous = ODBC_BOTH_DSN;
    SQLSetConfigMode(ODBC_SYSTEM_DSN);
  }
  ~SystemConfigMode() { SQLSetConfigMode(m_Previous); }
  SystemConfigMode(const SystemConfigMode&) = delete;
  SystemConfigMode& operator=(const SystemConfigMode&) = delete;

 private:
  std::lock_guard<std::mutex> m_Hold;
  UWORD m_Previous = ODBC_BOTH_DSN;
};

// Joins the installer's error records 1 to 8 with spaces, stopping at the first one that cannot be
// read. With no records it gives a fixed text, so the caller never shows an empty error.
std::string InstallerError() {
  std::string text;
  for (WORD i = 1; i <= 8; ++i) {
    DWORD code = 0;
    char message[SQL_MAX_MESSAGE_LENGTH + 1] = {};
    WORD length = 0;
    RETCODE rc = SQLInstallerError(i, &code, message, sizeof message, &length);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
    if (!text.empty()) text += " ";
    text += message;
  }
  return text.empty() ? "the ODBC installer refused the change" : text;
}

// Tab, line feed and DEL all count, so no value can end or split an ini line.
bool HasControlCharacter(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// Accepts 1 to 64 ASCII letters, digits or underscores: "Server_1" passes, "Port=" fails.
bool IsPlainKey(const std::string& key) {
  if (key.empty() || key.size() > 64) return false;
  for (char c : key)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

}  // namespace

std::vector<std::string> vlZTDB_DataSources() {
  std::vector<std::string> names;
  SQLHENV env = SQL_NULL_HENV;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) {
    vlZTLog_Message(2, 0, nullptr, kModule, "vlZTDB_DataSources", "s",
                    "Warning: Unable to ask the ODBC driver manager for its data sources");
    return names;
  }
  // ODBC 3 behaviour is set before the environment's first other call.
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  // Only system data sources are listed; SQL_FETCH_NEXT continues within that kind after the first
  // fetch.
  SQLUSMALLINT direction = SQL_FETCH_FIRST_SYSTEM;
  // Bounds the loop even if the driver manager never reports the end of the list.
  for (int guard = 0; guard < 10000; ++guard) {
    SQLCHAR name[SQL_MAX_DSN_LENGTH + 64] = {};
    SQLCHAR description[512] = {};
    SQLSMALLINT nameLength = 0;
    SQLSMALLINT descriptionLength = 0;
    SQLRETURN rc = SQLDataSources(env, direction, name, sizeof name, &nameLength, description,
                                  sizeof description, &descriptionLength);
    if (!SQL_SUCCEEDED(rc)) break;
    direction = SQL_FETCH_NEXT;
    std::string text(reinterpret_cast<char*>(name));
    // A name is dropped when it is empty or too long, or when the reported length differs from the
    // text read. That happens when the buffer cut the name or it holds a zero byte: a length of 40
    // read as a 12-character string is skipped.
    if (!text.empty() && text.size() <= kDataSourceNameLimit && static_cast<size_t>(nameLength) == text.size())
      names.push_back(text);
  }
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return names;
}

std::vector<std::string> vlZTDB_Drivers() {
  std::vector<std::string> drivers;
  std::string buffer(16384, '\0');
  WORD used = 0;
  {
    SystemConfigMode mode;
    // Scoping the mode releases the lock before the list is parsed.
    if (!SQLGetInstalledDrivers(buffer.data(), static_cast<WORD>(buffer.size()), &used)) return drivers;
  }
  // Names separated by a zero, the list ended by two.
  size_t at = 0;
  // Parsing stops at the first empty name, which is the list's second zero, or at a name with no
  // ending zero.
  while (at < buffer.size() && buffer[at] != '\0') {
    size_t end = buffer.find('\0', at);
    if (end == std::string::npos) break;
    std::string name = buffer.substr(at, end - at);
    // The driver manager's own section of odbcinst.ini is not a driver.
    if (!EqualsIgnoreCase(name, "ODBC")) drivers.push_back(name);
    at = end + 1;
  }
  return drivers;
}

int vlZTDB_ValidDataSourceName(const std::string& name) {
  if (name.empty() || name.size() > kDataSourceNameLimit || HasControlCharacter(name)) return 0;
  if (name.front() == ' ' || name.back() == ' ') return 0;
  if (name.find_first_of("[]{}(),;?*=!@\\") != std::string::npos) return 0;
  return 1;
}

int vlZTDB_WriteDataSource(const std::string& name, const std::string& driver,
                           const std::vector<std::pair<std::string, std::string>>& fields, std::string& error) {
  if (!vlZTDB_ValidDataSourceName(name)) {
    error = "The data source name is not valid";
    return 0;
  }
  bool known = false;
  // The driver must equal an installed name exactly, case included. "ODBC" never matches, because
  // vlZTDB_Drivers leaves it out.
  for (const std::string& installed : vlZTDB_Drivers()) known = known || installed == driver;
  if (!known) {
    error = "The driver is not installed";
    return 0;
  }
  // Every field is checked before anything is written, so a refused field leaves odbc.ini
  // unchanged.
  for (const auto& [key, value] : fields) {
    // The driver is written only by SQLWriteDSNToIni, so a field may not set it again.
    if (!IsPlainKey(key) || EqualsIgnoreCase(key, "Driver")) {
      error = "The setting " + key + " cannot be written";
      return 0;
    }
    if (HasControlCharacter(value)) {
      error = "The setting " + key + " holds a line break or another control character";
      return 0;
    }
  }
  // The system mode stays held through the write, every field and any removal below.
  SystemConfigMode mode;
  if (!SQLWriteDSNToIni(name.c_str(), driver.c_str())) {
    error = InstallerError();
    vlZTLog_Message(1, 0, nullptr, kModule, "vlZTDB_WriteDataSource", "ssss", "Unable to write the data source ",
                    name, ". ", error);
    return 0;
  }
  for (const auto& [key, value] : fields) {
    if (value.empty()) continue;
    if (!SQLWritePrivateProfileString(name.c_str(), key.c_str(), value.c_str(), "odbc.ini")) {
      error = InstallerError();
      vlZTLog_Message(1, 0, nullptr, kModule, "vlZTDB_WriteDataSource", "ssssss", "Unable to write ", key,
                      " of the data source ", name, ". ", error);
      // Removes the section just written, so a data source missing some of its settings does not
      // stay behind.
      SQLRemoveDSNFromIni(name.c_str());
      return 0;
    }
  }
  vlZTLog_Message(3, 0, nullptr, kModule, "vlZTDB_WriteDataSource", "ssss", "The data source ", name,
                  " now uses the driver ", driver);
  return 1;
}

int vlZTDB_RemoveDataSource(const std::string& name) {
  // An invalid name never reaches the installer and counts as not removed.
  if (!vlZTDB_ValidDataSourceName(name)) return 0;
  SystemConfigMode mode;
  return SQLRemoveDSNFromIni(name.c_str()) ? 1 : 0;
}

}  // namespace vlzt
