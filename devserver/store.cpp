/*
 * Keeps box, file, manifest and grant records in one SQLite database and the chunk bytes in
 * folders beside it. Open prepares the directories, takes the directory lock, opens the database,
 * then migrates and sweeps before it hands out a Store. Simple methods prepare, bind and run one
 * statement on the shared connection, while deletes and updates that span tables go through a Txn.
 * Chunk files move into place before their rows are written, and removal drops rows before
 * folders, so the rows decide what exists.
 */
#include "devserver/store.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "crypto/hash.h"
#include "devserver/path_text.h"
#include "devserver/sqlite.h"
#include "platform/fs.h"
#include "platform/lock.h"

namespace kavelo::devserver {

namespace fs = std::filesystem;

namespace {

// Times are stored as whole nanoseconds since the clock's epoch in a signed 64-bit number, which
// reaches about 292 years either way. One second after the epoch becomes 1000000000, and FromNanos
// turns that back into the same time.
int64_t ToNanos(Time t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}
Time FromNanos(int64_t n) { return Time(std::chrono::duration_cast<Time::duration>(std::chrono::nanoseconds(n))); }

// Joins the action, the path and the system's own message, so a failure in Open, Sweep or
// CommitChunks names the directory it concerns.
Err FsError(std::string_view what, const fs::path& p, const std::error_code& ec) {
  return errors::New(fmt::format("opslag: {} {}: {}", what, p.string(), ec.message()));
}

// A transaction over the single connection; rolled back unless committed.
class Txn {
 public:
  // IMMEDIATE takes SQLite's write lock at the start instead of at the first write. A constructor
  // cannot return an Err, so the result waits in begin_. Callers check Begun() before their first
  // statement, because without a transaction each statement would commit on its own.
  explicit Txn(Db& db) : db_(db) { begin_ = db_.Exec("BEGIN IMMEDIATE"); }
  ~Txn() {
    // An early return through TRY ends up here, which is how a half-done group of statements is
    // undone. After a failed BEGIN there is no transaction to roll back.
    if (!done_ && !begin_) db_.Exec("ROLLBACK").Ignore();  // nothing more to do when even that fails
  }
  Err Begun() const { return begin_; }
  Err Commit() {
    done_ = true;
    return db_.Exec("COMMIT");
  }

 private:
  Db& db_;
  Err begin_;
  bool done_ = false;
};

// Runs at every start. IF NOT EXISTS leaves present tables as they are, so a column added here
// also needs a step in Migrate for existing databases. The seq columns keep insertion order for
// the list queries. No foreign keys tie the tables together, so DeleteBox and RemoveFile name each
// dependent table themselves.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS boxes (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  owner TEXT NOT NULL,
  recipient TEXT NOT NULL,
  status TEXT NOT NULL,
  expires_at INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  shared_at INTEGER,
  manifest_version INTEGER NOT NULL DEFAULT 0,
  revoked_at INTEGER
);
CREATE INDEX IF NOT EXISTS boxes_owner ON boxes(owner);
CREATE TABLE IF NOT EXISTS manifests (
  box_id TEXT PRIMARY KEY,
  version INTEGER NOT NULL,
  body BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS files (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  box_id TEXT NOT NULL,
  file_id TEXT NOT NULL,
  chunks INTEGER NOT NULL,
  cipher_size INTEGER NOT NULL,
  mode TEXT NOT NULL,
  blocks_per_part INTEGER NOT NULL,
  complete INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  storage_ref TEXT NOT NULL DEFAULT '',
  UNIQUE (box_id, file_id)
);
CREATE TABLE IF NOT EXISTS chunks (
  box_id TEXT NOT NULL,
  file_id TEXT NOT NULL,
  idx INTEGER NOT NULL,
  size INTEGER NOT NULL,
  PRIMARY KEY (box_id, file_id, idx)
);
CREATE TABLE IF NOT EXISTS grants (
  token_hash TEXT PRIMARY KEY,
  box_id TEXT NOT NULL,
  file_id TEXT NOT NULL,
  part INTEGER NOT NULL,
  expires_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS grants_expiry ON grants(expires_at);
)sql";

// ReadBox reads by position in this list: id is 0, shared_at 6, revoked_at 8. Change both
// together, or fields receive each other's values.
constexpr const char* kBoxColumns =
    "id, owner, recipient, status, expires_at, created_at, shared_at, manifest_version, revoked_at";

BoxRecord ReadBox(const Stmt& s) {
  BoxRecord b;
  b.id = s.Text(0);
  b.owner = s.Text(1);
  b.recipient = s.Text(2);
  b.status = s.Text(3);
  b.expires_at = FromNanos(s.Int(4));
  b.created_at = FromNanos(s.Int(5));
  // NULL stays an empty optional, which keeps "not shared" distinct from a stored time of 0.
  if (!s.IsNull(6)) b.shared_at = FromNanos(s.Int(6));
  b.manifest_version = s.Int(7);
  if (!s.IsNull(8)) b.revoked_at = FromNanos(s.Int(8));
  return b;
}

// Positions must match ReadFile, from box_id at 0 to storage_ref at 8.
constexpr const char* kFileColumns =
    "box_id, file_id, chunks, cipher_size, mode, blocks_per_part, complete, created_at, storage_ref";

FileRecord ReadFile(const Stmt& s) {
  FileRecord f;
  f.box_id = s.Text(0);
  f.file_id = s.Text(1);
  f.chunks = s.Int(2);
  f.cipher_size = s.Int(3);
  f.mode = s.Text(4);
  f.blocks_per_part = s.Int(5);
  f.complete = s.Int(6) != 0;
  f.created_at = FromNanos(s.Int(7));
  f.storage_ref = s.Text(8);
  return f;
}

}  // namespace

// Maps a text to a fixed 64-character key, since SHA-256 gives 32 bytes and each takes two hex
// digits. The same text gives the same key, which is what makes lookup by digest work.
std::string Sha256Hex(std::string_view text) {
  auto digest = kavelocrypto::Sha256(AsBytes(text));
  if (!digest) {
    // Tokens and codes are looked up by their digest: a fallback value would
    // let one match another's, so a crypto backend that cannot hash ends
    // the server.
    std::fprintf(stderr, "devserver: %s\n", digest.error().Text().c_str());
    std::abort();
  }
  return Hex(*digest);
}

Store::Store(fs::path dir, std::unique_ptr<Db> db) : dir_(std::move(dir)), db_(std::move(db)) {}
Store::~Store() {
  // The connection closes before the lock is released, so the next server cannot get the directory
  // while this one still has the database open. unlock_ is empty if Open never handed it over.
  db_.reset();
  if (unlock_) unlock_();
}

Result<std::unique_ptr<Store>> Store::Open(const fs::path& dir) {
  std::error_code ec;
  // The parent comes first in the list, so its rights are set before anything is created inside
  // it.
  for (const fs::path& p : {dir, dir / "blobs", dir / "tmp"}) {
    fs::create_directories(p, ec);
    if (ec) return FsError("map maken", p, ec);
    // Set explicitly because create_directories leaves the rights of an existing directory alone
    // and gives new ones the process defaults.
    fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) return FsError("rechten zetten", p, ec);
  }
  // The lock comes before the database and before Sweep, which empties tmp/ and would otherwise
  // delete chunks that another running server is still receiving.
  fs::path lock = dir / "lock";
  platform::FileLock held = platform::LockFile(PathText(lock));
  if (held.busy) return errors::New(fmt::format("opslag: de gegevensmap {} is al in gebruik", dir.string()));
  if (held.err) return errors::Wrap(fmt::format("opslag: openen {}: %w", lock.string()), held.err);
  auto db = Db::Open(dir / "devserver.db");
  if (!db) {
    // No Store exists yet whose destructor could release the lock, so it is released by hand.
    held.unlock();
    return db.error();
  }
  std::unique_ptr<Store> s(new Store(dir, std::move(*db)));
  // From here on the Store owns the lock, and a failure in Migrate or Sweep releases it when s is
  // destroyed.
  s->unlock_ = std::move(held.unlock);
  // Migrate has to precede Sweep, because Sweep calls FindFile, whose query names storage_ref and
  // fails on a table without that column.
  TRY(s->Migrate());
  TRY(s->Sweep());
  return s;
}

// Adds missing columns by probing for them. SQLite resolves column names while preparing, so a
// failed Prepare is taken to mean that the column is absent, and the SELECT itself is not stepped.
// A database created by kSchema already has both columns and passes through unchanged.
Err Store::Migrate() {
  TRY(db_->Exec(kSchema));
  // Data directories from before storage backends have no storage_ref yet.
  if (!db_->Prepare("SELECT storage_ref FROM files LIMIT 0"))
    TRY(db_->Exec("ALTER TABLE files ADD COLUMN storage_ref TEXT NOT NULL DEFAULT ''"));
  // A data folder from before boxes kept their revocation time.
  if (!db_->Prepare("SELECT revoked_at FROM boxes LIMIT 0"))
    TRY(db_->Exec("ALTER TABLE boxes ADD COLUMN revoked_at INTEGER"));
  return {};
}

Err Store::Sweep() {
  std::error_code ec;
  // Everything in tmp/ belongs to a finished run: chunks that were not committed and folders that
  // RemoveFolder had moved there. Emptying it also lets the temporary names start again from 1.
  fs::remove_all(dir_ / "tmp", ec);
  fs::create_directories(dir_ / "tmp", ec);
  if (ec) return FsError("map maken", dir_ / "tmp", ec);
  // Chunk folders whose file record is gone (a stop between removing the
  // record and the folder) are removed now.
  for (const auto& box : fs::directory_iterator(dir_ / "blobs", ec)) {
    if (!box.is_directory()) continue;
    for (const auto& file : fs::directory_iterator(box.path(), ec)) {
      // Folder names are the identifiers themselves, blobs/box_id/file_id, so the path alone is
      // enough to look up the record. A database error ends the sweep here rather than being taken
      // for a missing record, which would delete chunks still in use.
      auto rec = TRY(FindFile(box.path().filename().string(), file.path().filename().string()));
      if (!rec) fs::remove_all(file.path(), ec);
    }
    // A box folder goes once its last file folder is gone; one that still holds a file stays.
    if (fs::is_empty(box.path(), ec)) fs::remove(box.path(), ec);
  }
  return {};
}

// The UNIQUE constraint on id makes a second insert of the same box fail instead of replacing the
// first. revoked_at is not among the columns, so a new row starts with NULL there.
Err Store::InsertBox(const BoxRecord& b) {
  auto s = TRY(db_->Prepare(
      "INSERT INTO boxes (id, owner, recipient, status, expires_at, created_at, shared_at, manifest_version) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
  s.Bind(1, b.id).Bind(2, b.owner).Bind(3, b.recipient).Bind(4, b.status);
  s.Bind(5, ToNanos(b.expires_at)).Bind(6, ToNanos(b.created_at));
  if (b.shared_at) s.Bind(7, ToNanos(*b.shared_at));
  else s.BindNull(7);
  s.Bind(8, b.manifest_version);
  return s.Run();
}

// An error means the query failed, while an empty optional means it ran and found no such box. The
// other Find methods answer the same way.
Result<std::optional<BoxRecord>> Store::FindBox(std::string_view id) {
  auto s = TRY(db_->Prepare(fmt::format("SELECT {} FROM boxes WHERE id = ?1", kBoxColumns)));
  s.Bind(1, id);
  if (!TRY(s.Step())) return std::optional<BoxRecord>();
  return std::optional<BoxRecord>(ReadBox(s));
}

// Newest first by seq rather than created_at, so boxes made at the same instant still have a fixed
// order: A, B, C inserted in turn come back as C, B, A. An unknown owner gives an empty list.
Result<std::vector<BoxRecord>> Store::ListBoxes(std::string_view owner) {
  auto s = TRY(db_->Prepare(fmt::format("SELECT {} FROM boxes WHERE owner = ?1 ORDER BY seq DESC", kBoxColumns)));
  s.Bind(1, owner);
  std::vector<BoxRecord> out;
  while (TRY(s.Step())) out.push_back(ReadBox(s));
  return out;
}

// Writes both columns each time, so passing no shared_at clears a stored one. An id that matches
// no row changes nothing and is not an error.
Err Store::UpdateBoxStatus(std::string_view id, std::string_view status, std::optional<Time> shared_at) {
  auto s = TRY(db_->Prepare("UPDATE boxes SET status = ?2, shared_at = ?3 WHERE id = ?1"));
  s.Bind(1, id).Bind(2, status);
  if (shared_at) s.Bind(3, ToNanos(*shared_at));
  else s.BindNull(3);
  return s.Run();
}

// Leaves shared_at as it was, so a revoked box still shows when it was shared. A second call
// overwrites the first revocation time.
Err Store::RevokeBox(std::string_view id, Time at) {
  auto s = TRY(db_->Prepare("UPDATE boxes SET status = 'revoked', revoked_at = ?2 WHERE id = ?1"));
  s.Bind(1, id).Bind(2, ToNanos(at));
  return s.Run();
}

Err Store::DeleteBox(std::string_view id) {
  {
    // The inner scope ends the transaction before the folder is touched. Should the server stop in
    // between, the folders have no records left and Sweep removes them at the next start.
    Txn t(*db_);
    TRY(t.Begun());
    for (const char* sql : {"DELETE FROM chunks WHERE box_id = ?1", "DELETE FROM grants WHERE box_id = ?1",
                            "DELETE FROM files WHERE box_id = ?1", "DELETE FROM manifests WHERE box_id = ?1",
                            "DELETE FROM boxes WHERE id = ?1"}) {
      auto s = TRY(db_->Prepare(sql));
      s.Bind(1, id);
      TRY(s.Run());
    }
    TRY(t.Commit());
  }
  RemoveFolder(dir_ / "blobs" / std::string(id));
  return {};
}

Result<std::optional<StoredManifest>> Store::FindManifest(std::string_view box_id) {
  auto s = TRY(db_->Prepare("SELECT version, body FROM manifests WHERE box_id = ?1"));
  s.Bind(1, box_id);
  if (!TRY(s.Step())) return std::optional<StoredManifest>();
  return std::optional<StoredManifest>(StoredManifest{s.Int(0), s.Blob(1)});
}

// A box has one manifest row, which a later call overwrites. The version is taken as given and not
// compared with the stored one. It is written to both tables in one transaction, so a box row
// cannot name a version whose body was not stored.
Err Store::PutManifest(std::string_view box_id, int64_t version, ByteView body) {
  Txn t(*db_);
  TRY(t.Begun());
  auto s = TRY(db_->Prepare(
      "INSERT INTO manifests (box_id, version, body) VALUES (?1, ?2, ?3) "
      "ON CONFLICT(box_id) DO UPDATE SET version = excluded.version, body = excluded.body"));
  s.Bind(1, box_id).Bind(2, version).Bind(3, body);
  TRY(s.Run());
  auto u = TRY(db_->Prepare("UPDATE boxes SET manifest_version = ?2 WHERE id = ?1"));
  u.Bind(1, box_id).Bind(2, version);
  TRY(u.Run());
  return t.Commit();
}

// Ordered by seq, which is the order in which the files were registered.
Result<std::vector<FileRecord>> Store::Files(std::string_view box_id) {
  auto s = TRY(db_->Prepare(fmt::format("SELECT {} FROM files WHERE box_id = ?1 ORDER BY seq", kFileColumns)));
  s.Bind(1, box_id);
  std::vector<FileRecord> out;
  while (TRY(s.Step())) out.push_back(ReadFile(s));
  return out;
}

Result<std::optional<FileRecord>> Store::FindFile(std::string_view box_id, std::string_view file_id) {
  auto s = TRY(db_->Prepare(fmt::format("SELECT {} FROM files WHERE box_id = ?1 AND file_id = ?2", kFileColumns)));
  s.Bind(1, box_id).Bind(2, file_id);
  if (!TRY(s.Step())) return std::optional<FileRecord>();
  return std::optional<FileRecord>(ReadFile(s));
}

// A second file with the same box_id and file_id violates the UNIQUE pair and is refused. The same
// file_id in another box is a different file.
Err Store::InsertFile(const FileRecord& f) {
  auto s = TRY(db_->Prepare(
      "INSERT INTO files (box_id, file_id, chunks, cipher_size, mode, blocks_per_part, complete, created_at, "
      "storage_ref) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"));
  s.Bind(1, f.box_id).Bind(2, f.file_id).Bind(3, f.chunks).Bind(4, f.cipher_size).Bind(5, f.mode);
  s.Bind(6, f.blocks_per_part).Bind(7, int64_t{f.complete ? 1 : 0}).Bind(8, ToNanos(f.created_at));
  s.Bind(9, f.storage_ref);
  return s.Run();
}

// Setting the flag and dropping the grants succeed or fail together, so a complete file is not
// left with live grants. Chunk rows and files stay untouched.
Err Store::MarkComplete(std::string_view box_id, std::string_view file_id) {
  Txn t(*db_);
  TRY(t.Begun());
  auto s = TRY(db_->Prepare("UPDATE files SET complete = 1 WHERE box_id = ?1 AND file_id = ?2"));
  s.Bind(1, box_id).Bind(2, file_id);
  TRY(s.Run());
  // A completed file takes no more uploads, so its addresses are void.
  auto g = TRY(db_->Prepare("DELETE FROM grants WHERE box_id = ?1 AND file_id = ?2"));
  g.Bind(1, box_id).Bind(2, file_id);
  TRY(g.Run());
  return t.Commit();
}

// Same order as DeleteBox, for one file: rows in a transaction first, then its folder.
Err Store::RemoveFile(std::string_view box_id, std::string_view file_id) {
  {
    Txn t(*db_);
    TRY(t.Begun());
    for (const char* sql : {"DELETE FROM chunks WHERE box_id = ?1 AND file_id = ?2",
                            "DELETE FROM grants WHERE box_id = ?1 AND file_id = ?2",
                            "DELETE FROM files WHERE box_id = ?1 AND file_id = ?2"}) {
      auto s = TRY(db_->Prepare(sql));
      s.Bind(1, box_id).Bind(2, file_id);
      TRY(s.Run());
    }
    TRY(t.Commit());
  }
  RemoveFolder(dir_ / "blobs" / std::string(box_id) / std::string(file_id));
  return {};
}

// Reports recorded chunks only, so a gap in the keys is a chunk still to come: keys 0 and 2 mean
// that 1 has no record.
Result<std::map<int64_t, int64_t>> Store::Chunks(std::string_view box_id, std::string_view file_id) {
  auto s = TRY(db_->Prepare("SELECT idx, size FROM chunks WHERE box_id = ?1 AND file_id = ?2 ORDER BY idx"));
  s.Bind(1, box_id).Bind(2, file_id);
  std::map<int64_t, int64_t> out;
  while (TRY(s.Step())) out[s.Int(0)] = s.Int(1);
  return out;
}

Err Store::InsertGrant(std::string_view token_hash, const Grant& g) {
  auto s = TRY(db_->Prepare(
      "INSERT INTO grants (token_hash, box_id, file_id, part, expires_at) VALUES (?1, ?2, ?3, ?4, ?5)"));
  s.Bind(1, token_hash).Bind(2, g.box_id).Bind(3, g.file_id).Bind(4, g.part).Bind(5, ToNanos(g.expires_at));
  return s.Run();
}

// Returns a grant whether or not it has expired; expires_at comes along for the caller to compare.
Result<std::optional<Grant>> Store::FindGrant(std::string_view token_hash) {
  auto s = TRY(db_->Prepare("SELECT box_id, file_id, part, expires_at FROM grants WHERE token_hash = ?1"));
  s.Bind(1, token_hash);
  if (!TRY(s.Step())) return std::optional<Grant>();
  return std::optional<Grant>(Grant{s.Text(0), s.Text(1), s.Int(2), FromNanos(s.Int(3))});
}

// The bound is inclusive: a grant expiring at exactly now is deleted, one expiring a nanosecond
// later stays.
Err Store::PurgeGrants(Time now) {
  auto s = TRY(db_->Prepare("DELETE FROM grants WHERE expires_at <= ?1"));
  s.Bind(1, ToNanos(now));
  return s.Run();
}

// The counter yields chunk-1, chunk-2 and so on. Names are unique within a run through the
// counter, and across runs because Sweep empties tmp/ and the directory lock admits one server.
fs::path Store::NewTempPath() { return dir_ / "tmp" / fmt::format("chunk-{}", ++temp_seq_); }

// Pads the index to eight digits so that names sort in chunk order: 42 becomes 00000042. A longer
// index is written in full, not cut.
fs::path Store::ChunkPath(std::string_view box_id, std::string_view file_id, int64_t index) const {
  return dir_ / "blobs" / std::string(box_id) / std::string(file_id) / fmt::format("{:08d}", index);
}

// Consumes the temporary files: each c.temp is renamed away, which needs tmp/ and blobs/ on one
// filesystem to be a plain move. Resending a chunk replaces its file and updates its size. All
// rows of one call are committed together.
Err Store::CommitChunks(std::string_view box_id, std::string_view file_id, const std::vector<ReceivedChunk>& chunks) {
  std::error_code ec;
  fs::path folder = dir_ / "blobs" / std::string(box_id) / std::string(file_id);
  fs::create_directories(folder, ec);
  if (ec) return FsError("map maken", folder, ec);
  // Renames first, records after: a record never names a chunk that is not
  // in place. A chunk renamed without its record is simply sent again.
  for (const auto& c : chunks) {
    fs::path to = ChunkPath(box_id, file_id, c.index);
    // The platform's rename replaces a chunk sent before on every system
    // (a resumed upload sends a chunk again whose record was not written).
    if (Err e = platform::Rename(PathText(c.temp), PathText(to)))
      return errors::Wrap(fmt::format("opslag: blok plaatsen {}: %w", to.string()), e);
  }
  Txn t(*db_);
  TRY(t.Begun());
  for (const auto& c : chunks) {
    auto s = TRY(db_->Prepare(
        "INSERT INTO chunks (box_id, file_id, idx, size) VALUES (?1, ?2, ?3, ?4) "
        "ON CONFLICT(box_id, file_id, idx) DO UPDATE SET size = excluded.size"));
    s.Bind(1, box_id).Bind(2, file_id).Bind(3, c.index).Bind(4, c.size);
    TRY(s.Run());
  }
  return t.Commit();
}

// A rename takes the whole folder out of blobs/ in one step, whereas deleting file by file could
// stop halfway and leave a partial folder there. Errors are dropped because the rows are already
// gone, and whatever remains is left for Sweep.
void Store::RemoveFolder(const fs::path& p) {
  std::error_code ec;
  fs::path trash = NewTempPath();
  fs::rename(p, trash, ec);
  if (ec) {
    fs::remove_all(p, ec);  // not there, or not movable: remove in place
    return;
  }
  fs::remove_all(trash, ec);
}

}  // namespace kavelo::devserver
