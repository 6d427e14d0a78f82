// The devserver's state: box, file, manifest and grant records in SQLite, and
// the sealed chunks as one file each under the data directory. A chunk file
// is written under tmp/ and renamed into place before its record is added, so
// a stop at any moment leaves either a whole chunk with its record or an
// orphan file that is never reported (and is swept at the next start).
//
// The store does no locking of its own: the caller holds Lock() around every
// call (and around a group of calls that must see one state).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "base/time.h"

namespace kavelo::devserver {

class Db;

// The status a box is stored with; "expired" is never stored, it follows from
// the expiry time when the box is read.
struct BoxRecord {
  std::string id;
  std::string owner;      // the e-mail address of the user who made it
  std::string recipient;  // trimmed, lower case
  std::string status;     // "open", "shared" or "revoked"
  Time expires_at{};
  Time created_at{};
  std::optional<Time> shared_at;
  int64_t manifest_version = 0;
  std::optional<Time> revoked_at;  // set when it was revoked
};

struct FileRecord {
  std::string box_id;
  std::string file_id;
  int64_t chunks = 0;
  int64_t cipher_size = 0;
  std::string mode;             // "blocks" or "parts", fixed at registration
  int64_t blocks_per_part = 0;  // parts mode only
  bool complete = false;
  Time created_at{};
  // What the storage backend needs to find the file's upload again (the S3
  // upload id); empty for local and Azure storage.
  std::string storage_ref;
};

// One storage address handed out: a blocks template (part -1) or one part URL.
struct Grant {
  std::string box_id;
  std::string file_id;
  int64_t part = -1;
  Time expires_at{};
};

struct StoredManifest {
  int64_t version = 0;
  Bytes body;
};

// A chunk received into a temporary file, ready to be put into place.
struct ReceivedChunk {
  int64_t index = 0;
  int64_t size = 0;
  std::filesystem::path temp;
};

class Store {
 public:
  // Opens or creates the store in dir (owner-only), removes left-over
  // temporary files and chunk folders of files that no longer exist.
  static Result<std::unique_ptr<Store>> Open(const std::filesystem::path& dir);
  ~Store();

  std::unique_lock<std::mutex> Lock() { return std::unique_lock(mu_); }

  Err InsertBox(const BoxRecord& b);
  Result<std::optional<BoxRecord>> FindBox(std::string_view id);
  Result<std::vector<BoxRecord>> ListBoxes(std::string_view owner);
  Err UpdateBoxStatus(std::string_view id, std::string_view status, std::optional<Time> shared_at);
  // Marks the box revoked at this time.
  Err RevokeBox(std::string_view id, Time at);
  // Removes the box with its files, chunks, grants and manifest.
  Err DeleteBox(std::string_view id);

  Result<std::optional<StoredManifest>> FindManifest(std::string_view box_id);
  // Stores the manifest under a new version and copies the version into the box.
  Err PutManifest(std::string_view box_id, int64_t version, ByteView body);

  Result<std::vector<FileRecord>> Files(std::string_view box_id);
  Result<std::optional<FileRecord>> FindFile(std::string_view box_id, std::string_view file_id);
  Err InsertFile(const FileRecord& f);
  Err MarkComplete(std::string_view box_id, std::string_view file_id);
  // (Not DeleteFile: windows.h, which httplib brings in, makes that name a macro.)
  Err RemoveFile(std::string_view box_id, std::string_view file_id);

  // Chunk index to sealed length, of the chunks storage holds for a file.
  Result<std::map<int64_t, int64_t>> Chunks(std::string_view box_id, std::string_view file_id);

  // Grants are found by the SHA-256 of their token; the token itself is never stored.
  Err InsertGrant(std::string_view token_hash, const Grant& g);
  Result<std::optional<Grant>> FindGrant(std::string_view token_hash);
  Err PurgeGrants(Time now);

  // A fresh path under tmp/ for receiving one chunk.
  std::filesystem::path NewTempPath();
  // Puts received chunks into place and records them, all or none.
  Err CommitChunks(std::string_view box_id, std::string_view file_id, const std::vector<ReceivedChunk>& chunks);
  std::filesystem::path ChunkPath(std::string_view box_id, std::string_view file_id, int64_t index) const;

 private:
  Store(std::filesystem::path dir, std::unique_ptr<Db> db);
  Err Migrate();
  Err Sweep();
  // Moves a folder of chunk files out of the way and deletes it.
  void RemoveFolder(const std::filesystem::path& p);

  std::mutex mu_;
  std::filesystem::path dir_;
  std::unique_ptr<Db> db_;
  std::atomic<uint64_t> temp_seq_ = 0;
  std::function<void()> unlock_;  // the lock on dir/lock: one server per data directory
};

// SHA-256 of a text, in lower-case hexadecimal.
std::string Sha256Hex(std::string_view text);

}  // namespace kavelo::devserver
