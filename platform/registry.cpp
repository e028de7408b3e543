// platform/registry.cpp
// Keys are rows holding their own name and their parent's id, so the space a key takes
// does not grow with its depth; a read by path joins the names down an index. Ids are never
// reused, so a handle on a deleted key cannot reach a newer key of that name.
#include "platform/registry.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/machine_root.h"
#include "platform/text.h"

namespace vlzt::platform {
namespace {

constexpr int kBusyTimeoutMs = 30000;
constexpr int64_t kRootId = 1;
// A write that leaves at least this many pages in the write-ahead log has the log copied into
// the database and truncated; a log that a reader still holds then is cut to the size limit
// when the next write starts it over.
constexpr int kCheckpointPages = 1000;
constexpr const char* kJournalSizeLimit = "PRAGMA journal_size_limit=4194304";

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS keys(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INTEGER NOT NULL,
  name TEXT NOT NULL,
  lname TEXT NOT NULL,
  UNIQUE(parent, lname));
CREATE INDEX IF NOT EXISTS keys_by_parent ON keys(parent, id);
CREATE TABLE IF NOT EXISTS vals(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  key INTEGER NOT NULL,
  name TEXT NOT NULL,
  lname TEXT NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  UNIQUE(key, lname));
)sql";

// Databases of earlier versions kept each key's lower-cased full path (and an index on it),
// which took space in the square of the depth. They are converted when first opened for
// writing; ids, names, values and the id sequence stay as they were.
constexpr const char* kConvertFullPaths = R"sql(
CREATE TABLE keys_linear(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INTEGER NOT NULL,
  name TEXT NOT NULL,
  lname TEXT NOT NULL,
  UNIQUE(parent, lname));
INSERT INTO keys_linear(id, parent, name, lname)
  SELECT id, parent, name, vlzt_fold(name) FROM keys ORDER BY id;
CREATE TEMP TABLE keys_sequence AS SELECT seq FROM sqlite_sequence WHERE name = 'keys';
DROP TABLE keys;
ALTER TABLE keys_linear RENAME TO keys;
CREATE INDEX keys_by_parent ON keys(parent, id);
UPDATE sqlite_sequence SET seq = max(seq, coalesce((SELECT max(seq) FROM temp.keys_sequence), 0))
  WHERE name = 'keys';
DROP TABLE temp.keys_sequence;
)sql";

// A read by path is one statement joining one row per name (a read transaction costs more
// than the lookups): paths up to kChain names deep take one statement, deeper ones one per
// kChain names.
constexpr size_t kChain = 16;

std::string BuildWalkSql(size_t depth, bool value) {
  if (depth == 0) return "SELECT name, type, data FROM vals WHERE key = ?1 AND lname = ?2";
  std::string last = "k" + std::to_string(depth);
  std::string sql = value ? "SELECT v.name, v.type, v.data" : "SELECT " + last + ".id";
  sql += " FROM keys k1";
  for (size_t i = 2; i <= depth; ++i) {
    std::string k = "k" + std::to_string(i);
    sql += " JOIN keys " + k + " ON " + k + ".parent = k" + std::to_string(i - 1) + ".id AND " + k +
           ".lname = ?" + std::to_string(i + 1);
  }
  if (value) sql += " JOIN vals v ON v.key = " + last + ".id AND v.lname = ?" + std::to_string(depth + 2);
  return sql + " WHERE k1.parent = ?1 AND k1.lname = ?2";
}

// The statement walking `depth` (0..kChain) names down from key ?1, the names being ?2 onwards;
// with `value` it reads the value named by the next parameter of the key reached.
const char* WalkSql(size_t depth, bool value) {
  static const auto* all = [] {
    auto* texts = new std::vector<std::string>;
    for (int v = 0; v < 2; ++v)
      for (size_t d = 0; d <= kChain; ++d) texts->push_back(BuildWalkSql(d, v == 1));
    return texts;
  }();
  return (*all)[(value ? kChain + 1 : 0) + depth].c_str();
}

// Keys every new machine root starts with.
constexpr const char* kStandardKeys[] = {
    "SOFTWARE",
    "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName",
    "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application",
    "SYSTEM\\CurrentControlSet\\Services\\EventLog\\System",
    "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Security",
    "SYSTEM\\Platform",
};

std::string Fold(const std::string& text) { return ToLowerAscii(text); }

// vlzt_fold(text): the name as keys are compared, for the conversion of older databases.
void FoldFunction(sqlite3_context* context, int, sqlite3_value** args) {
  const char* text = reinterpret_cast<const char*>(sqlite3_value_text(args[0]));
  std::string folded = text ? Fold(std::string(text, static_cast<size_t>(sqlite3_value_bytes(args[0])))) : "";
  sqlite3_result_text(context, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
}

// `path` as an SQLite file name URI with `query`.
std::string FileUri(const std::string& path, const char* query) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : path) {
    if (isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri + "?" + query;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// One open database. A connection is used by one thread at a time (the mutex), and a process
// keeps one connection per machine root.
class Database {
 public:
  explicit Database(std::string file) : file_(std::move(file)), pid_(getpid()) {}
  ~Database() {
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    if (db_) sqlite3_close(db_);
  }

  long Open() {
    // Created here first, so that it never exists with a mode others can read; SQLite gives
    // the -wal and -shm files the mode and owner of the database.
    int created = CreatePrivateFile(file_);
    if (created != kOk) {
      std::fprintf(stderr, "registry %s: cannot create the database (error %d)\n", file_.c_str(), created);
      return created;
    }
    readOnly_ = faccessat(AT_FDCWD, file_.c_str(), W_OK, AT_EACCESS) != 0 &&
                faccessat(AT_FDCWD, file_.c_str(), R_OK, AT_EACCESS) == 0;
    if (readOnly_) return OpenReadOnly();
    if (sqlite3_open_v2(file_.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK)
      return Fail("open");
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db_, kJournalSizeLimit, nullptr, nullptr, nullptr);
    // Replaces the automatic checkpoint: AfterCommit checkpoints and also cuts the log back.
    sqlite3_wal_hook(db_, &Database::OnWalCommit, this);
    long rc = ConvertOlderLayout();
    if (rc != kOk) return rc;
    if (sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) return Fail("schema");
    return InTransaction([this]() -> long {
      Stmt count(*this, "SELECT count(*) FROM keys");
      if (!count.Row()) return Fail("count");
      if (count.Int64(0) > 0) return kOk;
      Stmt root(*this, "INSERT INTO keys(id, parent, name, lname) VALUES(1, 0, '', '')");
      if (!root.Done()) return Fail("root");
      for (const char* path : kStandardKeys) {
        std::vector<std::string> names;
        SplitKeyPath(path, names);
        int64_t id;
        long rc = CreatePath(kRootId, names, &id, nullptr);
        if (rc != kOk) return rc;
      }
      std::vector<std::string> platformKey;
      SplitKeyPath("SYSTEM\\Platform", platformKey);
      return PutValue(kRootId, platformKey, "RebootCommand", REG_SZ, RegStringData("/sbin/reboot"));
    });
  }

  bool ForkedAway() const { return pid_ != getpid(); }
  std::recursive_mutex& Mutex() { return mutex_; }

  // Runs `body` inside one write transaction (joining an outer one).
  template <typename F>
  long InTransaction(F&& body) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (readOnly_) return kErrorAccessDenied;
    if (depth_ > 0) {
      ++depth_;
      long rc = body();
      --depth_;
      // Only a failure of the database spoils the outer transaction; a "not found" or a
      // refused argument is an answer the caller may act on.
      if (rc == kErrorRegistryIo || rc == kErrorBadDatabase || rc == kErrorBusy) failed_ = true;
      return rc;
    }
    int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return rc == SQLITE_BUSY ? kErrorBusy : Fail("begin");
    depth_ = 1;
    failed_ = false;
    long result = body();
    depth_ = 0;
    if (result == kOk && !failed_) {
      if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) {
        AfterCommit();
        return kOk;
      }
      result = Fail("commit");
    }
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return result == kOk ? kErrorRegistryIo : result;
  }

  // A prepared statement, reset and unbound when it goes out of scope.
  class Stmt {
   public:
    Stmt(Database& db, const char* sql) : db_(db) {
      auto it = db.statements_.find(sql);
      if (it != db.statements_.end()) {
        stmt_ = it->second;
      } else if (sqlite3_prepare_v2(db.db_, sql, -1, &stmt_, nullptr) == SQLITE_OK) {
        db.statements_[sql] = stmt_;
      } else {
        stmt_ = nullptr;
      }
    }
    ~Stmt() {
      if (stmt_) {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
      }
    }
    Stmt& Bind(int i, int64_t v) {
      if (stmt_) sqlite3_bind_int64(stmt_, i, v);
      return *this;
    }
    Stmt& Bind(int i, const std::string& v) {
      if (stmt_) sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
      return *this;
    }
    Stmt& BindBlob(int i, const std::string& v) {
      if (stmt_) sqlite3_bind_blob(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
      return *this;
    }
    // True while a row is available.
    bool Row() {
      if (!stmt_) return false;
      last_ = sqlite3_step(stmt_);
      return last_ == SQLITE_ROW;
    }
    // True when a statement without rows ran to completion.
    bool Done() {
      if (!stmt_) return false;
      last_ = sqlite3_step(stmt_);
      return last_ == SQLITE_DONE;
    }
    bool Failed() const { return !stmt_ || (last_ != SQLITE_ROW && last_ != SQLITE_DONE); }
    int64_t Int64(int col) { return sqlite3_column_int64(stmt_, col); }
    std::string Text(int col) {
      const void* p = sqlite3_column_blob(stmt_, col);
      int n = sqlite3_column_bytes(stmt_, col);
      return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
    }
    int Changes() { return sqlite3_changes(db_.db_); }

   private:
    Database& db_;
    sqlite3_stmt* stmt_ = nullptr;
    int last_ = SQLITE_OK;
  };

  long Fail(const char* what) {
    const char* msg = db_ ? sqlite3_errmsg(db_) : "cannot open";
    int code = db_ ? sqlite3_errcode(db_) : SQLITE_CANTOPEN;
    std::fprintf(stderr, "registry %s: %s failed: %s\n", file_.c_str(), what, msg);
    if (code == SQLITE_BUSY || code == SQLITE_LOCKED) return kErrorBusy;
    if (code == SQLITE_READONLY || code == SQLITE_PERM) return kErrorAccessDenied;
    return code == SQLITE_CANTOPEN || code == SQLITE_NOTADB || code == SQLITE_CORRUPT
               ? kErrorBadDatabase : kErrorRegistryIo;
  }

  long KeyExists(int64_t id) {
    Stmt s(*this, "SELECT 1 FROM keys WHERE id = ?1");
    s.Bind(1, id);
    if (s.Row()) return kOk;
    return s.Failed() ? Fail("key") : kErrorKeyDeleted;
  }

  // Id of the key `names` below the key `base`: 2 when one is missing, 1018 when `base` itself
  // was deleted.
  long FindPath(int64_t base, const std::vector<std::string>& names, int64_t* id) {
    int64_t at = base;
    for (size_t start = 0; start < names.size(); start += kChain) {
      size_t depth = std::min(kChain, names.size() - start);
      Stmt s(*this, WalkSql(depth, false));
      s.Bind(1, at);
      for (size_t i = 0; i < depth; ++i) s.Bind(static_cast<int>(i) + 2, Fold(names[start + i]));
      if (!s.Row()) {
        if (s.Failed()) return Fail("find key");
        if (start > 0) return kErrorFileNotFound;
        long exists = KeyExists(base);
        return exists == kOk ? kErrorFileNotFound : exists;
      }
      at = s.Int64(0);
    }
    *id = at;
    return kOk;
  }

  // The value `name` of the key `names` below `base`; 2 when either is missing.
  long GetValue(int64_t base, const std::vector<std::string>& names, const std::string& name, RegValue* out) {
    size_t depth = names.size() % kChain;
    if (depth == 0 && !names.empty()) depth = kChain;
    int64_t at = base;
    if (names.size() > depth) {
      std::vector<std::string> above(names.begin(), names.end() - static_cast<ptrdiff_t>(depth));
      long rc = FindPath(base, above, &at);
      if (rc != kOk) return rc == kErrorKeyDeleted ? kErrorFileNotFound : rc;
    }
    Stmt s(*this, WalkSql(depth, true));
    s.Bind(1, at);
    for (size_t i = 0; i < depth; ++i) s.Bind(static_cast<int>(i) + 2, Fold(names[names.size() - depth + i]));
    s.Bind(static_cast<int>(depth) + 2, Fold(name));
    if (!s.Row()) return s.Failed() ? Fail("get value") : kErrorFileNotFound;
    if (out) {
      out->name = s.Text(0);
      out->type = static_cast<uint32_t>(s.Int64(1));
      out->data = s.Text(2);
    }
    return kOk;
  }

  // Creates `names` below the key `baseId`, each missing key with the spelling given.
  long CreatePath(int64_t baseId, const std::vector<std::string>& names, int64_t* id, bool* created) {
    // Checked before anything is written: a transaction of the caller may go on after a refusal.
    for (const std::string& name : names)
      if (!IsWritableRegistryName(name)) return kErrorInvalidParameter;
    if (created) *created = false;
    int64_t parent = baseId;
    for (const std::string& name : names) {
      int64_t found = 0;
      {
        Stmt s(*this, "SELECT id FROM keys WHERE parent = ?1 AND lname = ?2");
        s.Bind(1, parent).Bind(2, Fold(name));
        if (s.Row()) found = s.Int64(0);
        else if (s.Failed()) return Fail("find key");
      }
      if (found == 0) {
        Stmt ins(*this, "INSERT INTO keys(parent, name, lname) VALUES(?1, ?2, ?3)");
        ins.Bind(1, parent).Bind(2, name).Bind(3, Fold(name));
        if (!ins.Done()) return Fail("create key");
        found = sqlite3_last_insert_rowid(db_);
        if (created) *created = true;
      }
      parent = found;
    }
    *id = parent;
    return kOk;
  }

  long PutValue(int64_t baseId, const std::vector<std::string>& names, const std::string& name,
                uint32_t type, const std::string& data) {
    if (!IsWritableRegistryName(name) || name.size() > 16383) return kErrorInvalidParameter;
    int64_t id;
    long rc = CreatePath(baseId, names, &id, nullptr);
    if (rc != kOk) return rc;
    return SetValue(id, name, type, data);
  }

  long SetValue(int64_t key, const std::string& name, uint32_t type, const std::string& data) {
    if (!IsWritableRegistryName(name) || name.size() > 16383) return kErrorInvalidParameter;
    long rc = KeyExists(key);
    if (rc != kOk) return rc;
    Stmt s(*this,
           "INSERT INTO vals(key, name, lname, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
           "ON CONFLICT(key, lname) DO UPDATE SET type = excluded.type, data = excluded.data");
    s.Bind(1, key).Bind(2, name).Bind(3, Fold(name)).Bind(4, type).BindBlob(5, data);
    return s.Done() ? kOk : Fail("set value");
  }

  // Deletes the key `id` with its subkeys and all their values.
  long DeleteTree(int64_t id) {
    Stmt vals(*this,
              "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL "
              "SELECT k.id FROM keys k JOIN tree t ON k.parent = t.id) "
              "DELETE FROM vals WHERE key IN tree");
    vals.Bind(1, id);
    if (!vals.Done()) return Fail("delete tree values");
    Stmt keys(*this,
              "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL "
              "SELECT k.id FROM keys k JOIN tree t ON k.parent = t.id) "
              "DELETE FROM keys WHERE id IN tree");
    keys.Bind(1, id);
    return keys.Done() ? kOk : Fail("delete tree keys");
  }

  sqlite3* Handle() { return db_; }

 private:
  static int OnWalCommit(void* self, sqlite3*, const char*, int pages) {
    static_cast<Database*>(self)->walPages_ = pages;
    return SQLITE_OK;
  }

  // After a write that left the log long: copy it into the database and truncate it. Readers
  // are not waited for; when one holds the log, it is reset (and cut to the size limit) by
  // the next write instead.
  void AfterCommit() {
    if (walPages_ < kCheckpointPages) return;
    walPages_ = 0;
    sqlite3_busy_timeout(db_, 0);
    sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  }

  // True when the keys table has the full-path layout of earlier versions.
  bool HasOlderLayout() {
    Stmt s(*this, "SELECT 1 FROM pragma_table_info('keys') WHERE name = 'lpath'");
    return s.Row();
  }

  long ConvertOlderLayout() {
    if (!HasOlderLayout()) return kOk;
    sqlite3_create_function_v2(db_, "vlzt_fold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                               &FoldFunction, nullptr, nullptr, nullptr);
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return Fail("begin");
    // Another process may have converted it while this one waited for the lock.
    if (HasOlderLayout() && sqlite3_exec(db_, kConvertFullPaths, nullptr, nullptr, nullptr) != SQLITE_OK) {
      long rc = Fail("convert the key table");
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      return rc;
    }
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      long rc = Fail("commit the converted key table");
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      return rc;
    }
    // The statements prepared for the check name the old table.
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    statements_.clear();
    std::fprintf(stderr, "registry %s: converted to the layout that keeps one name per key\n", file_.c_str());
    return kOk;
  }

  // A caller who may read but not write the database: while a writer has it open (its -wal
  // and -shm exist) the log is read through them; when no writer has it open, the file is
  // all there is and is read as it stands, without the locks a reader would need to create.
  long OpenReadOnly() {
    bool writerOpen = Exists(file_ + "-wal") || Exists(file_ + "-shm");
    std::string uri = FileUri(file_, writerOpen ? "mode=ro" : "immutable=1");
    if (sqlite3_open_v2(uri.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK)
      return Fail("open for reading");
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    if (HasOlderLayout()) {
      std::fprintf(stderr,
                   "registry %s: the database has the layout of an earlier version and is converted "
                   "when its owner next opens it; until then it cannot be read\n", file_.c_str());
      return kErrorBadDatabase;
    }
    Stmt probe(*this, "SELECT count(*) FROM keys");
    if (!probe.Row()) return Fail("read");
    return kOk;
  }

  std::string file_;
  pid_t pid_;
  sqlite3* db_ = nullptr;
  bool readOnly_ = false;
  int walPages_ = 0;
  std::recursive_mutex mutex_;
  int depth_ = 0;
  bool failed_ = false;
  std::unordered_map<const char*, sqlite3_stmt*> statements_;
};

using Stmt = Database::Stmt;

// The database of machine root `root`, opened once per process.
std::shared_ptr<Database> DatabaseOf(const std::string& root, long* rc) {
  static std::mutex mutex;
  static auto* open = new std::map<std::string, std::shared_ptr<Database>>;
  std::lock_guard<std::mutex> lock(mutex);
  auto it = open->find(root);
  if (it != open->end() && !it->second->ForkedAway()) {
    *rc = kOk;
    return it->second;
  }
  if (it != open->end()) {
    // A connection inherited over fork must not be used or closed here; leave it.
    new std::shared_ptr<Database>(it->second);
    open->erase(it);
  }
  if ((*rc = EnsureMachineRoot(root)) != kOk) return nullptr;
  auto db = std::make_shared<Database>(JoinPath(root, "registry.db"));
  if ((*rc = db->Open()) != kOk) return nullptr;
  (*open)[root] = db;
  return db;
}

}  // namespace

struct RegKeyObject {
  bool localRoot = false;          // the predefined local HKEY_LOCAL_MACHINE
  std::shared_ptr<Database> db;    // unset for the local root, resolved per call
  int64_t id = kRootId;
  size_t depth = 0;                // names in the key's path
  size_t length = 0;               // bytes of the key's path
  uint32_t access = KEY_ALL_ACCESS;
};

namespace {

RegKeyObject g_localRoot{true, nullptr, kRootId, 0, 0, KEY_ALL_ACCESS};

// The database behind `key`, or null with `rc` set.
std::shared_ptr<Database> Resolve(HKEY key, long* rc) {
  if (!key) {
    *rc = kErrorInvalidParameter;
    return nullptr;
  }
  if (key->localRoot) return DatabaseOf(MachineRoot(), rc);
  *rc = kOk;
  return key->db;
}

// A key path below an open key: its names, and the depth and length of the full path.
struct SubPath {
  std::vector<std::string> names;
  size_t depth = 0;
  size_t length = 0;
};

// `rest` below `key`, within the limits of a full key path; false for a malformed path.
bool PathBelow(HKEY key, const std::string& rest, SubPath* out) {
  out->names.clear();
  out->depth = key->depth;
  out->length = key->length;
  if (rest.empty()) return true;
  if (!SplitKeyPath(rest, out->names)) return false;
  size_t restLength = rest.size() - (rest.back() == '\\' ? 1 : 0);
  out->depth += out->names.size();
  out->length += (key->length ? 1 : 0) + restLength;
  return out->depth <= kMaxKeyDepth && out->length <= kMaxKeyPathLength;
}

HKEY NewHandle(std::shared_ptr<Database> db, int64_t id, const SubPath& path, uint32_t access) {
  auto* key = new RegKeyObject;
  key->db = std::move(db);
  key->id = id;
  key->depth = path.depth;
  key->length = path.length;
  key->access = access;
  return key;
}

}  // namespace

const HKEY HKEY_LOCAL_MACHINE = &g_localRoot;

bool SplitKeyPath(const std::string& path, std::vector<std::string>& names) {
  names.clear();
  std::string p = path;
  if (!p.empty() && p.back() == '\\') p.pop_back();
  if (p.empty() || p.size() > kMaxKeyPathLength) return false;
  size_t start = 0;
  while (true) {
    size_t end = p.find('\\', start);
    std::string name = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (name.empty() || name.size() > kMaxKeyNameLength || names.size() == kMaxKeyDepth) return false;
    names.push_back(std::move(name));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return true;
}

std::string KeyPathProblem(const std::string& path, bool forWriting) {
  std::string p = path;
  if (!p.empty() && p.back() == '\\') p.pop_back();
  if (p.empty()) return "the key path is empty";
  if (p.size() > kMaxKeyPathLength)
    return "the key path is longer than " + std::to_string(kMaxKeyPathLength) + " characters";
  size_t depth = 0, start = 0;
  while (true) {
    size_t end = p.find('\\', start);
    size_t size = (end == std::string::npos ? p.size() : end) - start;
    if (size == 0) return "the key path has an empty name";
    if (size > kMaxKeyNameLength)
      return "a key name is longer than " + std::to_string(kMaxKeyNameLength) + " characters";
    if (++depth > kMaxKeyDepth)
      return "the key path is deeper than " + std::to_string(kMaxKeyDepth) + " levels";
    if (forWriting && !IsWritableRegistryName(p.substr(start, size)))
      return "a key name holds a line break (CR or LF)";
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return "";
}

bool IsWritableRegistryName(const std::string& name) {
  return name.find_first_of("\r\n") == std::string::npos;
}

long RegOpenKey(HKEY root, const std::string& path, uint32_t access, HKEY* out) {
  if (!out) return kErrorInvalidParameter;
  *out = nullptr;
  long rc;
  auto db = Resolve(root, &rc);
  if (!db) return rc;
  SubPath sub;
  if (!PathBelow(root, path, &sub)) return kErrorInvalidParameter;
  std::lock_guard<std::recursive_mutex> lock(db->Mutex());
  int64_t id;
  if (path.empty()) {
    id = root->id;
    if ((rc = db->KeyExists(id)) != kOk) return rc;
  } else if ((rc = db->FindPath(root->id, sub.names, &id)) != kOk) {
    return rc;
  }
  *out = NewHandle(db, id, sub, access);
  return kOk;
}

long RegCreateKey(HKEY root, const std::string& path, uint32_t access, HKEY* out, bool* created) {
  if (!out) return kErrorInvalidParameter;
  *out = nullptr;
  long rc;
  auto db = Resolve(root, &rc);
  if (!db) return rc;
  SubPath sub;
  if (!PathBelow(root, path, &sub)) return kErrorInvalidParameter;
  if (!(root->access & KEY_CREATE_SUB_KEY)) return kErrorAccessDenied;
  int64_t id = 0;
  rc = db->InTransaction([&]() -> long {
    long r = db->KeyExists(root->id);
    if (r != kOk) return r == kErrorKeyDeleted ? 1021 : r;
    return db->CreatePath(root->id, sub.names, &id, created);
  });
  if (rc != kOk) return rc;
  *out = NewHandle(db, id, sub, access);
  return kOk;
}

long RegCloseKey(HKEY key) {
  if (!key) return kErrorInvalidParameter;
  if (key->localRoot) return kOk;
  delete key;
  return kOk;
}

long RegQueryValue(HKEY key, const std::string& name, RegValue* out) {
  long rc;
  auto db = Resolve(key, &rc);
  if (!db) return rc;
  if (!(key->access & KEY_QUERY_VALUE)) return kErrorAccessDenied;
  std::lock_guard<std::recursive_mutex> lock(db->Mutex());
  Stmt s(*db, "SELECT name, type, data FROM vals WHERE key = ?1 AND lname = ?2");
  s.Bind(1, key->id).Bind(2, Fold(name));
  if (!s.Row()) {
    if (s.Failed()) return db->Fail("query value");
    long exists = db->KeyExists(key->id);
    return exists == kOk ? kErrorFileNotFound : exists;
  }
  if (out) {
    out->name = s.Text(0);
    out->type = static_cast<uint32_t>(s.Int64(1));
    out->data = s.Text(2);
  }
  return kOk;
}

long RegGetValue(HKEY root, const std::string& path, const std::string& name, RegValue* out) {
  long rc;
  auto db = Resolve(root, &rc);
  if (!db) return rc;
  SubPath sub;
  if (!PathBelow(root, path, &sub)) return kErrorInvalidParameter;
  std::lock_guard<std::recursive_mutex> lock(db->Mutex());
  return db->GetValue(root->id, sub.names, name, out);
}

long RegSetValue(HKEY key, const std::string& name, uint32_t type, const std::string& data) {
  long rc;
  auto db = Resolve(key, &rc);
  if (!db) return rc;
  if (!(key->access & KEY_SET_VALUE)) return kErrorAccessDenied;
  if (name.size() > 16383 || !IsWritableRegistryName(name)) return kErrorInvalidParameter;
  return db->InTransaction([&] { return db->SetValue(key->id, name, type, data); });
}

long RegPutValue(HKEY root, const std::string& path, const std::string& name, uint32_t type,
                 const std::string& data) {
  long rc;
  auto db = Resolve(root, &rc);
  if (!db) return rc;
  SubPath sub;
  if (!PathBelow(root, path, &sub)) return kErrorInvalidParameter;
  if (!(root->access & KEY_SET_VALUE)) return kErrorAccessDenied;
  return db->InTransaction([&]() -> long {
    long r = db->KeyExists(root->id);
    if (r != kOk) return r;
    return db->PutValue(root->id, sub.names, name, type, data);
  });
}

long RegDeleteValue(HKEY key, const std::string& name) {
  long rc;
  auto db = Resolve(key, &rc);
  if (!db) return rc;
  if (!(key->access & KEY_SET_VALUE)) return kErrorAccessDenied;
  return db->InTransaction([&]() -> long {
    long r = db->KeyExists(key->id);
    if (r != kOk) return r;
    Stmt s(*db, "DELETE FROM vals WHERE key = ?1 AND lname = ?2");
    s.Bind(1, key->id).Bind(2, Fold(name));
    if (!s.Done()) return db->Fail("delete value");
    return s.Changes() > 0 ? kOk : kErrorFileNotFound;
  });
}

long RegEnumKeys(HKEY key, std::vector<std::string>* names) {
  long rc;
  auto db = Resolve(key, &rc);
  if (!db) return rc;
  if (!(key->access & KEY_ENUMERATE_SUB_KEYS)) return kErrorAccessDenied;
  std::lock_guard<std::recursive_mutex> lock(db->Mutex());
  if ((rc = db->KeyExists(key->id)) != kOk) return rc;
  names->clear();
  Stmt s(*db, "SELECT name FROM keys WHERE parent = ?1 AND id <> ?1 ORDER BY id");
  s.Bind(1, key->id);
  while (s.Row()) names->push_back(s.Text(0));
  return s.Failed() ? db->Fail("enumerate keys") : kOk;
}

long RegEnumValues(HKEY key, std::vector<RegValue>* values) {
  long rc;
  auto db = Resolve(key, &rc);
  if (!db) return rc;
  if (!(key->access & KEY_QUERY_VALUE)) return kErrorAccessDenied;
  std::lock_guard<std::recursive_mutex> lock(db->Mutex());
  if ((rc = db->KeyExists(key->id)) != kOk) return rc;
  values->clear();
  Stmt s(*db, "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY id");
  s.Bind(1, key->id);
  while (s.Row())
    values->push_back({s.Text(0), static_cast<uint32_t>(s.Int64(1)), s.Text(2)});
  return s.Failed() ? db->Fail("enumerate values") : kOk;
}

long RegDeleteTree(HKEY key, const std::string& subkey) {
  long rc;
  auto db = Resolve(key, &rc);
  if (!db) return rc;
  SubPath sub;
  if (subkey.empty() || !PathBelow(key, subkey, &sub)) return kErrorInvalidParameter;
  if (!(key->access & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY))) return kErrorAccessDenied;
  return db->InTransaction([&]() -> long {
    int64_t id;
    long r = db->FindPath(key->id, sub.names, &id);
    if (r != kOk) return r == kErrorKeyDeleted ? kErrorFileNotFound : r;
    return db->DeleteTree(id);
  });
}

long RegConnectRegistry(const std::string& computer, HKEY* out) {
  if (!out) return kErrorInvalidParameter;
  *out = nullptr;
  // Callers that know this computer's configured name ask for it as "" (the registry cannot
  // ask itself); its host name is recognised here.
  const std::string wanted = NormalComputerName(computer);
  std::string root = wanted.empty() || wanted == "." || wanted == HostComputerName() ? MachineRoot()
                                                                                      : ComputerMapRoot(wanted);
  if (root.empty() || access(root.c_str(), F_OK) != 0) return kErrorBadNetPath;
  long rc;
  auto db = DatabaseOf(root, &rc);
  if (!db) return rc;
  *out = NewHandle(db, kRootId, SubPath{}, KEY_ALL_ACCESS);
  return kOk;
}

long RegTransaction(HKEY root, const std::function<long()>& body) {
  long rc;
  auto db = Resolve(root, &rc);
  if (!db) return rc;
  return db->InTransaction(body);
}

std::string RegStringData(const std::string& text) { return text + '\0'; }

std::string RegDwordData(uint32_t n) {
  std::string d(4, '\0');
  for (int i = 0; i < 4; ++i) d[static_cast<size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xFF);
  return d;
}

std::string RegMultiData(const std::vector<std::string>& texts) {
  std::string d;
  for (const auto& t : texts) {
    d += t;
    d += '\0';
  }
  d += '\0';
  return d;
}

std::string RegDataString(const std::string& data) { return data.substr(0, data.find('\0')); }

std::vector<std::string> RegDataMulti(const std::string& data) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find('\0', start);
    if (end == std::string::npos) end = data.size();
    if (end == start) break;  // the closing empty text
    out.push_back(data.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

uint32_t RegDataDword(const std::string& data) {
  uint32_t n = 0;
  for (size_t i = 0; i < 4 && i < data.size(); ++i)
    n |= static_cast<uint32_t>(static_cast<unsigned char>(data[i])) << (8 * i);
  return n;
}

}  // namespace vlzt::platform
