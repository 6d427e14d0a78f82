/*
 * Turns SQLite result codes into Err values and ties handles to object lifetimes. Db::Open yields
 * a configured connection, Prepare compiles a statement on it, and Bind calls fill in values
 * before Step or Run executes it. The column getters read the row for which Step last returned
 * true. A Stmt keeps a bare connection pointer for error texts, so statements must be gone before
 * their Db.
 */
#include "devserver/sqlite.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include "devserver/path_text.h"

namespace kavelo::devserver {

namespace {
Err SqlError(sqlite3* db, int rc, std::string_view what) {
  const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return errors::New(fmt::format("sqlite: {}: {}", what, msg ? msg : "onbekende fout"));
}
}  // namespace

// The move constructor also comes through here, with s_ still null, so nothing is finalized then.
// Clearing o.s_ keeps the source's destructor from finalizing the same statement twice.
Stmt& Stmt::operator=(Stmt&& o) noexcept {
  if (this != &o) {
    if (s_) sqlite3_finalize(s_);
    db_ = o.db_;
    s_ = o.s_;
    bind_rc_ = o.bind_rc_;
    o.s_ = nullptr;
    o.db_ = nullptr;
  }
  return *this;
}

Stmt::~Stmt() {
  if (s_) sqlite3_finalize(s_);
}

// Keeps the first failure only: if the second of three chained binds fails, a good third one does
// not hide it.
void Stmt::Note(int rc) {
  if (rc != SQLITE_OK && bind_rc_ == SQLITE_OK) bind_rc_ = rc;
}

Stmt& Stmt::Bind(int i, int64_t v) {
  Note(sqlite3_bind_int64(s_, i, v));
  return *this;
}

Stmt& Stmt::Bind(int i, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may end before Step.
  Note(sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
  return *this;
}

Stmt& Stmt::Bind(int i, ByteView v) {
  // A zero-length blob must still be a blob, not NULL.
  static const uint8_t empty = 0;
  const void* p = v.empty() ? &empty : v.data();
  Note(sqlite3_bind_blob(s_, i, p, static_cast<int>(v.size()), SQLITE_TRANSIENT));
  return *this;
}

Stmt& Stmt::BindNull(int i) {
  Note(sqlite3_bind_null(s_, i));
  return *this;
}

Result<bool> Stmt::Step() {
  if (bind_rc_ != SQLITE_OK) return SqlError(db_, bind_rc_, "parameter");
  int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return SqlError(db_, rc, "stap");
}

Err Stmt::Run() {
  for (;;) {
    auto r = Step();
    if (!r) return r.error();
    if (!*r) return {};
  }
}

int64_t Stmt::Int(int col) const { return sqlite3_column_int64(s_, col); }

std::string Stmt::Text(int col) const {
  // Fetch the text before its length: the call may convert the value, and the byte count must be
  // that of the result.
  const unsigned char* t = sqlite3_column_text(s_, col);
  int n = sqlite3_column_bytes(s_, col);
  return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(n)) : std::string();
}

Bytes Stmt::Blob(int col) const {
  const void* p = sqlite3_column_blob(s_, col);
  int n = sqlite3_column_bytes(s_, col);
  if (!p || n <= 0) return {};
  auto* b = static_cast<const uint8_t*>(p);
  return Bytes(b, b + n);
}

bool Stmt::IsNull(int col) const { return sqlite3_column_type(s_, col) == SQLITE_NULL; }

Result<std::unique_ptr<Db>> Db::Open(const std::filesystem::path& file) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(PathText(file).c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    // The message lives in the connection, so it is copied before closing.
    Err e = SqlError(raw, rc, "openen");
    sqlite3_close(raw);
    return e;
  }
  std::unique_ptr<Db> db(new Db(raw));
  sqlite3_busy_timeout(raw, 5000);
  TRY(db->Exec("PRAGMA journal_mode=WAL"));
  TRY(db->Exec("PRAGMA synchronous=NORMAL"));
  // SQLite keeps this setting per connection, so every open must set it.
  TRY(db->Exec("PRAGMA foreign_keys=ON"));
  return db;
}

Db::~Db() {
  if (db_) sqlite3_close(db_);
}

Err Db::Exec(const char* sql) {
  char* msg = nullptr;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    std::string text = msg ? msg : sqlite3_errstr(rc);
    sqlite3_free(msg);
    return errors::New(fmt::format("sqlite: uitvoeren: {}", text));
  }
  return {};
}

Result<Stmt> Db::Prepare(std::string_view sql) {
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &s, nullptr);
  if (rc != SQLITE_OK) return SqlError(db_, rc, "voorbereiden");
  return Stmt(db_, s);
}

int64_t Db::Changes() const { return sqlite3_changes64(db_); }

}  // namespace kavelo::devserver
