// Boxes and their contents: listing, creating, opening with the state of
// every file, the description, removing files and deleting boxes, and the
// version-checked read-modify-write of the encrypted manifest.
#include <limits>
#include <set>

#include "api/client.h"
#include "core/error.h"
#include "crypto/kavelocrypto.h"
#include "engine/engine_impl.h"
#include "graph/keystore.h"
#include "queue/manager.h"

namespace kavelo::engine {

using core::Code;
using core::NewError;

namespace {

// Bounds the rounds in mutate. Each round costs one read and at most one write, so six conflicts
// mean six PUTs before the caller gets kVersionConflict.
constexpr int kMaxConflicts = 6;
// Compared after trimming and lower-casing, in bytes: 254 passes, 255 is refused.
constexpr size_t kMaxAddressBytes = 254;
constexpr size_t kMaxDescriptionBytes = 2000;
// Counts the first try too, so createOnServer pauses at most twice: 300 ms after the first failure
// and 600 ms after the second.
constexpr int kCreateAttempts = 3;

// A fixed set instead of std::isspace, so the answer does not depend on the locale and a negative
// char is no undefined behaviour.
bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Text of nothing but whitespace comes back empty, which CreateBox takes as no description.
std::string trim(std::string_view s) {
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// An error that is not an API error has no status and gives false, so callers keep treating it as
// a real failure.
bool restAPI404(const Err& err) {
  const api::Error* e = api::AsError(err);
  return e && e->status == 404;
}

// Sets v to 1 whatever m holds, so the empty manifest of a box without one gets it too. A field
// added to Manifest must be copied here as well, or each write through mutate would drop it.
kavelocrypto::Manifest cloneManifest(const kavelocrypto::Manifest& m) {
  kavelocrypto::Manifest out;
  out.v = 1;
  out.description = m.description;
  out.message = m.message;
  out.files = m.files;
  return out;
}

// Whether t lies more than days days after now. The server's limit may be
// any number; one beyond what the clock can count is no limit.
bool beyondDays(Time t, Time now, int64_t days) {
  constexpr int64_t kSecondsPerDay = 86400;
  // Keeps days * kSecondsPerDay below from overflowing, which is undefined for signed integers.
  if (days > std::numeric_limits<int64_t>::max() / kSecondsPerDay) return false;
  const auto ahead = t - now;
  // The cast drops the fraction of a second, so equality needs the second test. With a limit of 30
  // days, 30 days and half a second gives whole == 2592000 and ahead > whole: beyond. Exactly 30
  // days is not.
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(ahead);
  return whole.count() > days * kSecondsPerDay || (whole.count() == days * kSecondsPerDay && ahead > whole);
}

// A job in a state not listed, such as kFailed, still makes its file kUploading in detail but does
// not count as activity.
bool activeJob(core::JobState s) {
  using core::JobState;
  return s == JobState::kQueued || s == JobState::kWaiting || s == JobState::kUploading ||
         s == JobState::kVerifying || s == JobState::kFinishing;
}

}  // namespace

Err checkID(std::string_view text) {
  if (!kavelocrypto::ValidID(text)) return NewError(Code::kInvalidInput, "Ongeldig id.");
  return {};
}

std::string normaliseAddress(std::string_view text) {
  std::string s = trim(text);
  // std::tolower is undefined for negative values, which bytes above 127 are where char is signed;
  // hence the cast.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Checks the form only: one @ with something before it and a domain with an inner dot. "rita@.org"
// fails because its only dot is the domain's first character. Characters in forbidden are refused
// on both sides; CreateBox passes none.
bool addressForm(std::string_view address, std::string_view forbidden) {
  // The split is at the first @, so a second one lands in the domain and is refused here.
  auto bad = [&](char c) { return space(c) || c == '@' || forbidden.find(c) != std::string_view::npos; };
  const size_t at = address.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  std::string_view local = address.substr(0, at), domain = address.substr(at + 1);
  for (char c : local)
    if (bad(c)) return false;
  for (char c : domain)
    if (bad(c)) return false;
  // A dot with at least one character on either side.
  for (size_t i = 1; i + 1 < domain.size(); ++i)
    if (domain[i] == '.') return true;
  return false;
}

// The key state comes from the caller because it depends on the key store: ListBoxes uses the
// store's index, openBox whether the key could be had.
core::Box toBox(const api::Box& b, core::KeyState key) {
  core::Box out;
  out.id = b.id;
  // A status this program does not know is shown as expired: nothing can be
  // done with such a box any more.
  out.status = core::Parse<core::BoxStatus>(b.status).value_or(core::BoxStatus::kExpired);
  out.recipient_email = b.recipient_email;
  out.expires_at = b.expires_at;
  out.created_at = b.created_at;
  out.shared_at = b.shared_at;
  out.revoked_at = b.revoked_at;
  out.file_count = b.file_count;
  out.total_bytes = b.total_bytes;
  out.manifest_version = b.manifest_version;
  out.key = key;
  return out;
}

Result<VersionedManifest> Engine::loadManifest(const Context& ctx, const Server& srv, const std::string& box_id,
                                               ByteView key) {
  auto stored = srv.api->Manifest(ctx, box_id);
  if (!stored) return fail(stored.error());
  // A box without a manifest is no error: it reads as empty at version 0, and mutate hands that 0
  // to PutManifest for the first write.
  if (!stored->exists) return VersionedManifest{kavelocrypto::Manifest{}, 0};
  auto m = kavelocrypto::DecryptManifest(key, box_id, stored->sealed);
  if (!m) return fail(m.error());
  return VersionedManifest{std::move(*m), stored->version};
}

// The box and its manifest come from two requests, so a writer in between can make them differ.
// detail copes with files that appear in only one of them.
Result<LoadedBox> Engine::load(const Context& ctx, const Server& srv, const std::string& box_id, ByteView key) {
  auto box = srv.api->Box(ctx, box_id);
  if (!box) return fail(box.error());
  auto m = TRY(loadManifest(ctx, srv, box_id, key));
  return LoadedBox{std::move(*box), std::move(m.manifest), m.version};
}

// change runs again after each conflict, on a fresh copy, so it must work only from the manifest
// it is given. It returns false to write nothing. The callers hold the box lock, which keeps
// writers in this engine apart; the version check covers writers elsewhere.
Result<VersionedManifest> Engine::mutate(const Context& ctx, const Server& srv, const std::string& box_id,
                                         ByteView key, const std::function<bool(kavelocrypto::Manifest&)>& change) {
  for (int conflicts = 0;; ++conflicts) {
    if (conflicts >= kMaxConflicts)
      return NewError(Code::kVersionConflict, "De inhoudslijst wordt elders steeds gewijzigd. Open het pakket opnieuw.");
    auto current = TRY(loadManifest(ctx, srv, box_id, key));
    kavelocrypto::Manifest copy = cloneManifest(current.manifest);
    if (!change(copy)) return current;
    auto sealed = kavelocrypto::EncryptManifest(key, box_id, copy);
    if (!sealed) return fail(sealed.error());
    // Passing the version that was read makes the server refuse with 412 if the manifest has moved
    // on, so another writer's change is not overwritten.
    auto version = srv.api->PutManifest(ctx, box_id, *sealed, current.version);
    if (version) return VersionedManifest{std::move(copy), *version};
    const api::Error* e = api::AsError(version.error());
    if (!e || e->status != 412) return fail(version.error());
    // Someone else wrote in between: start again from their manifest.
  }
}

// Merges three sources: the manifest gives names and order, the server says which files are
// complete, and the queue which ones have a job. Files known only to the server come last.
core::BoxDetail Engine::detail(core::KeyState key, const LoadedBox& loaded) {
  core::BoxDetail d;
  static_cast<core::Box&>(d) = toBox(loaded.box, key);
  d.description = loaded.manifest.description;

  std::map<std::string, const api::File*> server_files;
  for (const auto& f : loaded.box.files) server_files.emplace(f.file_id, &f);

  std::set<std::string> has_job;
  bool any_active = false;
  for (const auto& j : q_->Jobs()) {
    if (j.box_id != loaded.box.id) continue;
    // A job carries the id of its file, so this set can be searched with manifest ids below.
    has_job.insert(j.id);
    any_active = any_active || activeJob(j.state);
  }

  bool all_complete = true;
  std::set<std::string> named;
  for (const auto& mf : loaded.manifest.files) {
    named.insert(mf.id);
    core::BoxFile f;
    f.file_id = mf.id;
    f.name = mf.name;
    f.size = mf.size;
    f.source = mf.source;
    if (!mf.modified.empty())
      if (auto t = ParseRFC3339(mf.modified)) f.modified = *t;
    auto it = server_files.find(mf.id);
    // The server's word comes first: a complete file shows as kComplete even while its job is
    // still in the queue. A file the server knows but does not hold complete, and that has no job,
    // is interrupted.
    if (it != server_files.end() && it->second->status == "complete") {
      f.state = core::FileState::kComplete;
    } else if (has_job.contains(mf.id)) {
      f.state = core::FileState::kUploading;
      f.job_id = mf.id;
    } else {
      f.state = core::FileState::kInterrupted;
    }
    all_complete = all_complete && f.state == core::FileState::kComplete;
    d.files.push_back(std::move(f));
  }
  bool unlisted = false;
  for (const auto& sf : loaded.box.files) {
    if (named.contains(sf.file_id)) continue;
    unlisted = true;
    core::BoxFile f;
    f.file_id = sf.file_id;
    f.source = "local";
    f.state = core::FileState::kUnlisted;
    // Each chunk is 16 bytes longer sealed than plain, so one chunk of 116 bytes gives a size of
    // 100. The name stays empty, as only the manifest holds names.
    const int64_t size = sf.cipher_size - sf.chunks * 16;
    f.size = size < 1 ? 0 : size;
    d.files.push_back(std::move(f));
  }
  // Comparing the counts also catches an id listed twice: two manifest entries for one server file
  // pass the other tests but give 2 against 1.
  d.ready_to_share = loaded.box.status == "open" && !loaded.manifest.files.empty() && all_complete && !unlisted &&
                     !any_active && loaded.manifest.files.size() == loaded.box.files.size();
  return d;
}

Result<std::vector<core::Box>> Engine::ListBoxes(const Context& ctx) {
  auto srv = TRY(signedIn(ctx));
  auto boxes = srv->api->ListBoxes(ctx);
  if (!boxes) return fail(boxes.error());
  // Empty optional and empty set differ: without a readable index the states are kUnknown, while
  // an index without keys makes them kMissing.
  std::optional<std::set<std::string>> stored;
  if (auto keys = srv->keys->List(ctx); !keys) {
    keyError(keys.error()).Ignore();  // for its effect on the Microsoft 365 state only
  } else {
    stored.emplace();
    for (const auto& k : *keys) stored->insert(k.box_id);
  }
  std::vector<core::Box> out;
  out.reserve(boxes->size());
  for (const auto& b : *boxes) {
    core::KeyState state = !stored                   ? core::KeyState::kUnknown
                           : stored->contains(b.id) ? core::KeyState::kPresent
                                                    : core::KeyState::kMissing;
    out.push_back(toBox(b, state));
  }
  return out;
}

Result<core::Box> Engine::CreateBox(const Context& ctx, const core::NewBox& nb) {
  auto srv = TRY(signedIn(ctx));
  const std::string email = normaliseAddress(nb.recipient_email);
  if (email.size() > kMaxAddressBytes || !addressForm(email, ""))
    return NewError(Code::kInvalidInput, "Vul een geldig e-mailadres van de ontvanger in.");
  const Time now = now_();
  if (nb.expires_at <= now) return NewError(Code::kInvalidInput, "De verloopdatum moet in de toekomst liggen.");
  // A limit below 1 means no limit.
  if (srv->cfg.max_expiry_days >= 1 && beyondDays(nb.expires_at, now, srv->cfg.max_expiry_days))
    return NewError(Code::kInvalidInput, "De verloopdatum ligt te ver in de toekomst.");

  auto id = newID();
  if (!id) return fail(id.error());
  auto generated = kavelocrypto::GenerateBoxKey();
  if (!generated) return fail(generated.error());
  Bytes key = std::move(*generated);
  WipeOnExit wipe_key(key);

  // The key is stored before the box exists, so that no box is ever
  // without its key.
  if (Err e = srv->keys->Put(ctx, *id, key)) return keyError(e);
  auto box = TRY(createOnServer(ctx, *srv, *id, email, nb.expires_at));
  core::Box out = toBox(box, core::KeyState::kPresent);

  if (std::string description = trim(nb.description); !description.empty()) {
    auto lock = boxLock(*id);
    std::lock_guard box_lock(*lock);
    auto m = mutate(ctx, *srv, *id, key, [&](kavelocrypto::Manifest& m) {
      m.description = description;
      return true;
    });
    // The box already exists, so a failed description gives a warning and not an error;
    // manifest_version then stays as the server gave it.
    if (m) {
      out.manifest_version = m->version;
    } else {
      const core::Error* e = core::AsError(m.error());
      emit(core::EventType::kNotice,
           core::Notice{core::NoticeLevel::kWarning, e ? e->code() : Code::kInternal,
                        "Het pakket is aangemaakt, maar de omschrijving kon niet worden opgeslagen."});
    }
  }
  // Without an id the event concerns the list of boxes; changes inside one box carry its id.
  emit(core::EventType::kBoxes, core::BoxChange{});
  return out;
}

Result<api::Box> Engine::createOnServer(const Context& ctx, const Server& srv, const std::string& box_id,
                                        const std::string& email, Time expires_at) {
  Err failure;
  for (int attempt = 1; attempt <= kCreateAttempts; ++attempt) {
    auto box = srv.api->CreateBox(ctx, box_id, email, expires_at);
    if (box) return box;
    failure = box.error();
    const api::Error* e = api::AsError(failure);
    if (!e || !api::Transient(*e) || attempt == kCreateAttempts) break;
    if (Sleep(ctx, std::chrono::milliseconds(300) * attempt)) break;
  }
  // The creation may have reached the server although its answer got lost.
  auto existing = srv.api->Box(ctx, box_id);
  if (existing) return existing;
  // Only a definite 404 lets the key go. If this lookup fails in another way the box may exist,
  // and its key is kept. The caller gets the error of the creation, not of the lookup.
  if (restAPI404(existing.error())) {
    if (Err e = srv.keys->Remove(ctx, box_id))
      log_.Warn("sleutel van een niet-aangemaakt pakket niet te verwijderen", {{"boxId", box_id}});
  }
  return fail(failure);
}

Result<core::BoxDetail> Engine::OpenBox(const Context& ctx, const std::string& box_id) {
  TRY(signedIn(ctx));
  TRY(checkID(box_id));
  return openBox(ctx, box_id);
}

// For callers that have checked the id already. Only a missing key leads to the view without
// contents; other key errors are returned as they are.
Result<core::BoxDetail> Engine::openBox(const Context& ctx, const std::string& box_id) {
  auto srv = TRY(signedIn(ctx));
  auto key = boxKey(ctx, *srv, box_id);
  if (!key) {
    const core::Error* e = core::AsError(key.error());
    if (!e || e->code() != Code::kKeyMissing) return key.error();
    auto box = srv->api->Box(ctx, box_id);
    if (!box) return fail(box.error());
    if (box->status == "open") return key.error();
    // A box that no longer takes files is still shown, without its contents.
    core::BoxDetail d;
    static_cast<core::Box&>(d) = toBox(*box, core::KeyState::kMissing);
    return d;
  }
  WipeOnExit wipe_key(*key);
  auto loaded = TRY(load(ctx, *srv, box_id, *key));
  return detail(core::KeyState::kPresent, loaded);
}

Result<core::BoxDetail> Engine::SetDescription(const Context& ctx, const std::string& box_id,
                                               const std::string& description) {
  auto srv = TRY(signedIn(ctx));
  TRY(checkID(box_id));
  const std::string text = trim(description);
  if (text.size() > kMaxDescriptionBytes) return NewError(Code::kInvalidInput, "De omschrijving is te lang.");
  {
    // The block releases the box lock before the event is sent and openBox reads everything again.
    auto lock = boxLock(box_id);
    std::lock_guard box_lock(*lock);
    Bytes key = TRY(boxKey(ctx, *srv, box_id));
    WipeOnExit wipe_key(key);
    TRY(mutate(ctx, *srv, box_id, key, [&](kavelocrypto::Manifest& m) {
      if (m.description == text) return false;
      m.description = text;
      return true;
    }));
  }
  emit(core::EventType::kBoxes, core::BoxChange{box_id});
  return openBox(ctx, box_id);
}

Result<core::BoxDetail> Engine::RemoveFile(const Context& ctx, const std::string& box_id,
                                           const std::string& file_id) {
  auto srv = TRY(signedIn(ctx));
  TRY(checkID(box_id));
  TRY(checkID(file_id));
  {
    auto lock = boxLock(box_id);
    std::lock_guard box_lock(*lock);
    // A job's box never changes, so a job seen here under another box is
    // that box's file: refused before anything is touched.
    if (auto h = q_->Header(file_id); h && h->box_id != box_id)
      return NewError(Code::kInvalidInput, "Dit bestand hoort niet bij dit pakket.");
    // Fetched before anything is removed, so without a key the job and the server's file stay as
    // they are.
    Bytes key = TRY(boxKey(ctx, *srv, box_id));
    WipeOnExit wipe_key(key);
    q_->Remove(file_id);
    // A 404 counts as done, since the file may never have been registered. The manifest is changed
    // last, so if that fails the entry stays listed and the call can be repeated.
    if (Err e = srv->api->DeleteFile(ctx, box_id, file_id); e && !restAPI404(e)) return fail(e);
    TRY(mutate(ctx, *srv, box_id, key, [&](kavelocrypto::Manifest& m) {
      const size_t before = m.files.size();
      std::erase_if(m.files, [&](const kavelocrypto::ManifestFile& f) { return f.id == file_id; });
      return m.files.size() < before;
    }));
  }
  emit(core::EventType::kBoxes, core::BoxChange{box_id});
  return openBox(ctx, box_id);
}

Err Engine::DeleteBox(const Context& ctx, const std::string& box_id) {
  auto srv = TRY(signedIn(ctx));
  TRY(checkID(box_id));
  {
    auto lock = boxLock(box_id);
    std::lock_guard box_lock(*lock);
    // The server goes first: if it refuses, the jobs and the key are still there. On a 404 the
    // local remains are cleared all the same.
    if (Err e = srv->api->DeleteBox(ctx, box_id); e && !restAPI404(e)) return fail(e);
    for (const auto& id : q_->BoxJobs(box_id)) q_->Remove(id);
    dropKey(box_id);
    // mu_ is taken while the box lock is held; code that needs both must keep this order.
    std::lock_guard l(mu_);
    confirmed_.erase(box_id);
  }
  emit(core::EventType::kBoxes, core::BoxChange{});
  // The box is gone by now, so an error here concerns only the leftover key. A repeated call gets
  // a 404 above and tries the removal again.
  if (Err e = srv->keys->Remove(ctx, box_id)) return keyError(e);
  return {};
}

}  // namespace kavelo::engine
