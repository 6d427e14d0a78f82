// A send that outlives the demo's process (--resumable, --resume): a folder
// of its own holds the box's record and the queue's job files, and the box
// key lies in the system's secret store under the name where the program
// keeps the keys of development servers, never in the folder. Both stay
// until the share link has been printed, so a demo that is killed at any
// point can be started again and continue where it stopped.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/context.h"
#include "base/result.h"
#include "secret/secret.h"

namespace kavelo::demo {

// What the folder remembers of the box (no key).
struct KeptBox {
  std::string server;                 // the box server's origin
  std::string user;                   // the e-mail address signed in with
  std::string box_id;
  std::vector<std::string> file_ids;  // every file of the manifest
};

class Kept {
 public:
  // Makes the folder when it is missing and takes its lock, so that two
  // demos never work on one kept send; a folder in use is an error.
  static Result<std::unique_ptr<Kept>> Open(const std::string& dir, std::shared_ptr<secret::Store> secrets);
  ~Kept();
  Kept(const Kept&) = delete;
  Kept& operator=(const Kept&) = delete;

  const std::string& Dir() const { return dir_; }
  // The folder of the queue's job files.
  std::string QueueDir() const;

  // The kept box; nullopt when the folder holds none.
  Result<std::optional<KeptBox>> Read() const;
  // Writes the record, then stores the key: a key is never left in the
  // store without a record that names it (a demo killed in between leaves
  // a record whose key is missing, which --resume reports).
  Err Save(const Context& ctx, const KeptBox& box, ByteView key);
  // The box's key from the secret store.
  Result<Bytes> Key(const Context& ctx, const KeptBox& box);
  // Deletes the key, then the record (the same order's reason as Save's);
  // once the link is out, the key lives only in the link.
  Err Forget(const Context& ctx, const KeptBox& box);

 private:
  Kept(std::string dir, std::shared_ptr<secret::Store> secrets, std::function<void()> unlock)
      : dir_(std::move(dir)), secrets_(std::move(secrets)), unlock_(std::move(unlock)) {}
  std::string RecordPath() const;

  std::string dir_;
  std::shared_ptr<secret::Store> secrets_;
  std::function<void()> unlock_;
};

// The secret store's name of a box key for a development server: the
// server's host and port, "/devkey/", the box identifier.
std::string DevKeyName(const std::string& server, const std::string& box_id);

}  // namespace kavelo::demo
