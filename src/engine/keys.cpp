// Box keys: the per-box lock that orders every change of one box, the small
// key cache that lives only while a box has uploads queued, the key the
// upload workers ask for, and the clean-up of keys no longer needed.
#include <algorithm>

#include "api/client.h"
#include "core/error.h"
#include "engine/engine_impl.h"
#include "graph/error.h"
#include "graph/keystore.h"
#include "queue/errors.h"
#include "queue/manager.h"

namespace kavelo::engine {

using core::Code;

std::shared_ptr<std::mutex> Engine::boxLock(const std::string& box_id) {
  std::lock_guard lock(add_mu_);
  auto& l = box_locks_[box_id];
  if (!l) l = std::make_shared<std::mutex>();
  return l;
}

Result<Bytes> Engine::boxKey(const Context& ctx, const Server& srv, const std::string& box_id) {
  {
    std::lock_guard lock(mu_);
    if (auto it = keys_.find(box_id); it != keys_.end()) return Bytes(it->second);
  }
  auto key = srv.keys->Get(ctx, box_id);
  if (!key) return keyError(key.error());
  if (hooks_.key_read) hooks_.key_read(box_id);
  // Only boxes with queued uploads keep their key in memory.
  cacheKey(box_id, *key);
  return key;
}

void Engine::cacheKey(const std::string& box_id, ByteView key) {
  // The queue is asked under mu_, the lock jobGone takes to drop the key
  // once the box's last job has left: a key is cached either before that
  // drop, which then finds it, or after the job has left, when there is
  // nothing to cache it for. Close zeroes the cache after setting closed_
  // under the same lock, so nothing is cached behind its back.
  std::lock_guard lock(mu_);
  if (closed_ || !account_ || keys_.contains(box_id)) return;
  if (q_->BoxJobs(box_id).empty()) return;
  keys_.emplace(box_id, Bytes(key.begin(), key.end()));
}

void Engine::dropKey(const std::string& box_id) {
  std::lock_guard lock(mu_);
  if (auto it = keys_.find(box_id); it != keys_.end()) {
    wipe(it->second);
    keys_.erase(it);
  }
}

// What the upload workers get: the key of an open box, the queue's
// box-gone error when the box can no longer take files, and any passing
// failure as it is so that the job is tried again.
Result<Bytes> Engine::jobBoxKey(const Context& ctx, const std::string& box_id) {
  auto srv = TRY(signedIn(ctx));
  auto box = srv->api->Box(ctx, box_id);
  if (!box) {
    if (const api::Error* e = api::AsError(box.error()); e && e->status == 404) return queue::ErrBoxGone;
    return fail(box.error());
  }
  if (box->status != "open") return queue::ErrBoxGone;
  auto key = boxKey(ctx, *srv, box_id);
  if (!key) {
    const core::Error* e = core::AsError(key.error());
    if (e && (e->code() == Code::kKeyMissing || e->code() == Code::kKeyUnreadable)) return queue::ErrBoxGone;
  }
  return key;
}

Result<core::KeyCleanup> Engine::CleanupKeys(const Context& ctx) {
  auto srv = TRY(signedIn(ctx));
  auto stored = srv->keys->List(ctx);
  if (!stored) return keyError(stored.error());
  auto boxes = srv->api->ListBoxes(ctx);
  if (!boxes) return fail(boxes.error());
  const Time now = now_();

  std::map<std::string, std::string> status;
  for (const auto& b : *boxes) status.emplace(b.id, b.status);

  core::KeyCleanup out;
  for (const auto& k : *stored) {
    bool remove = false;
    if (auto it = status.find(k.box_id); it != status.end()) {
      if (it->second == "expired" || it->second == "revoked") {
        remove = true;
      } else if (it->second == "shared") {
        out.shared_with_key.push_back(k.box_id);
      }
    } else {
      // A key written moments ago may belong to a box being created right
      // now; only old keys of unknown boxes go.
      remove = k.modified != Time{} && now - k.modified > std::chrono::hours(1);
    }
    if (!remove) continue;
    if (Err err = srv->keys->Remove(ctx, k.box_id)) {
      if (graph::KindOf(err) == 0 && ctx.Err()) return fail(ctx.Err());
      log_.Warn("sleutel niet te verwijderen", {{"boxId", k.box_id}, {"err", err}});
      ++out.failed;
      continue;
    }
    dropKey(k.box_id);
    ++out.removed;
  }
  std::sort(out.shared_with_key.begin(), out.shared_with_key.end());
  return out;
}

}  // namespace kavelo::engine
