/*
 * Stores one unfinished send in two places: a JSON record in box.json, and the key as text in the
 * secret store. Open comes first and takes the folder's lock, which the object holds until it is
 * destroyed. Save, Key and Forget each build the key's name from the record's server and box
 * identifier, so both must come back from Read exactly as they were saved.
 */
#include "demo_kept.h"

#include "base/http.h"
#include "base/json.h"
#include "base/strings.h"
#include "crypto/kavelocrypto.h"
#include "platform/fs.h"
#include "platform/lock.h"
#include "platform/sys_error.h"

namespace kavelo::demo {
namespace {

// 1 << 20 is 1,048,576 bytes, the limit that Read passes when it loads the record.
constexpr size_t kMaxRecordBytes = 1 << 20;

std::string Encode(const KeptBox& box) {
  json::Value v = json::Value::object();
  v["v"] = 1;
  v["server"] = box.server;
  v["user"] = box.user;
  v["boxId"] = box.box_id;
  v["fileIds"] = json::Value::array();
  for (const auto& id : box.file_ids) v["fileIds"].push_back(id);
  return json::Write(v);
}

// Strict on purpose of use: an unknown version, an invalid box identifier or a single bad file
// identifier rejects the whole record, so callers never get a partly filled box.
Result<KeptBox> Decode(std::string_view text) {
  json::Value v = TRY(json::Parse(text));
  json::ObjectReader r(v, "bewaarde verzending");
  r.OnlyKeys({"v", "server", "user", "boxId", "fileIds"});
  KeptBox box;
  int64_t version = r.Int64("v");
  box.server = r.String("server");
  box.user = r.String("user");
  box.box_id = r.String("boxId");
  const json::Value* ids = r.Raw("fileIds");
  // The values read above are not examined until Done has succeeded.
  TRY(r.Done());
  if (version != 1) return errors::New("bewaarde verzending: onbekende versie " + std::to_string(version));
  if (!kavelocrypto::ValidID(box.box_id)) return errors::New("bewaarde verzending: ongeldig pakket-id");
  if (ids == nullptr || !ids->is_array()) return errors::New("bewaarde verzending: fileIds ontbreekt");
  for (const auto& id : *ids) {
    auto s = TRY(json::ToString(id));
    if (!kavelocrypto::ValidID(s)) return errors::New("bewaarde verzending: ongeldig bestands-id");
    box.file_ids.push_back(std::move(s));
  }
  return box;
}

}  // namespace

std::string DevKeyName(const std::string& server, const std::string& box_id) {
  return http::HostOf(server) + "/devkey/" + box_id;
}

Result<std::unique_ptr<Kept>> Kept::Open(const std::string& dir, std::shared_ptr<secret::Store> secrets) {
  if (Err err = platform::MakeDirs(dir)) return errors::Wrap("map " + dir + ": %w", err);
  platform::FileLock lock = platform::LockFile(dir + "/lock");
  // Tested before the general error so that a folder in use gets its own message.
  if (lock.busy) return errors::New("de map " + dir + " is in gebruik door een andere demo");
  if (lock.err) return errors::Wrap("map " + dir + " vergrendelen: %w", lock.err);
  // The constructor is private, which rules out std::make_unique. The unlock function moves into
  // the object and so ties the lock to its lifetime.
  return std::unique_ptr<Kept>(new Kept(dir, std::move(secrets), std::move(lock.unlock)));
}

Kept::~Kept() {
  // Calling an empty std::function throws, and a throw from a destructor would end the process.
  if (unlock_) unlock_();
}

std::string Kept::QueueDir() const { return dir_ + "/queue"; }
std::string Kept::RecordPath() const { return dir_ + "/box.json"; }

Result<std::optional<KeptBox>> Kept::Read() const {
  auto text = platform::ReadFile(RecordPath(), kMaxRecordBytes);
  if (!text) {
    // Only a missing file counts as "no kept send". SendKept empties the queue folder on that
    // answer, so an unreadable or damaged record has to surface as an error instead.
    if (platform::IsNotExist(text.error())) return std::optional<KeptBox>();
    return errors::Wrap(RecordPath() + " lezen: %w", text.error());
  }
  auto box = Decode(*text);
  if (!box) return errors::Wrap(RecordPath() + ": %w", box.error());
  return std::optional<KeptBox>(std::move(*box));
}

Err Kept::Save(const Context& ctx, const KeptBox& box, ByteView key) {
  std::string record = Encode(box);
  if (Err err = platform::WriteFileAtomic(RecordPath(), AsBytes(record)))
    return errors::Wrap(RecordPath() + " schrijven: %w", err);
  std::string text = kavelocrypto::EncodeKey(key);
  Err err = secrets_->Set(ctx, DevKeyName(box.server, box.box_id), AsBytes(text));
  // Wiped before the result is looked at, so the key's text is cleared on both paths.
  Wipe(text);
  if (err) {
    // Nothing refers to the box any more; a record without its key would
    // only stand in the way of the next send.
    platform::Remove(RecordPath()).Ignore();
    return errors::Wrap("de sleutel in de sleutelopslag van het systeem bewaren: %w", err);
  }
  return {};
}

Result<Bytes> Kept::Key(const Context& ctx, const KeptBox& box) {
  auto stored = secrets_->Get(ctx, DevKeyName(box.server, box.box_id));
  if (!stored) {
    // A missing key cannot be recovered from the record, so this case tells the user which folder
    // to remove; other store errors are passed on with their cause.
    if (errors::Is(stored.error(), secret::ErrNotFound))
      return errors::New("de sleutel van pakket " + box.box_id +
                         " ontbreekt in de sleutelopslag van het systeem; deze verzending kan niet verder (verwijder " +
                         dir_ + ")");
    return errors::Wrap("de sleutel uit de sleutelopslag van het systeem lezen: %w", stored.error());
  }
  auto key = kavelocrypto::DecodeKey(TrimSpace(AsText(*stored)));
  // The stored text is cleared even when it did not decode; the decoded key is the caller's to
  // wipe.
  Wipe(*stored);
  if (!key) return errors::Wrap("de bewaarde sleutel van pakket " + box.box_id + ": %w", key.error());
  return key;
}

Err Kept::Forget(const Context& ctx, const KeptBox& box) {
  // If this fails the record stays, so a later Resume can still find the box, give the link of the
  // shared box again and return to this step.
  if (Err err = secrets_->Delete(ctx, DevKeyName(box.server, box.box_id)))
    return errors::Wrap("de bewaarde sleutel verwijderen: %w", err);
  if (Err err = platform::Remove(RecordPath())) return errors::Wrap(RecordPath() + " verwijderen: %w", err);
  return {};
}

}  // namespace kavelo::demo
