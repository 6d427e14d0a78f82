// The engine's side of the upload queue: the manager's place in the
// lifecycle, the uploader that forwards to whatever server is current, and
// the host through which the workers reach the engine.
#include "api/client.h"
#include "core/error.h"
#include "engine/engine_impl.h"
#include "queue/errors.h"
#include "queue/manager.h"

namespace kavelo::engine {

std::string accountKey(const core::Account& account) {
  std::string email = account.email;
  for (auto& c : email) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return account.tenant_id + "/" + email;
}

// The uploader looks the connection up on every call, so the queue never
// holds on to a connection that was replaced or closed. Registration, part
// addresses and completion report their user-facing failures to the engine
// (a session_expired there ends the session); storage puts do not.
class LateAPI final : public queue::Uploader {
 public:
  explicit LateAPI(Engine* e) : e_(e) {}

  Result<api::Ticket> RegisterFile(const Context& ctx, std::string_view box_id, std::string_view file_id,
                                   int64_t chunks, int64_t cipher_size) override {
    auto srv = TRY(e_->signedIn(ctx));
    return observed(srv->api->RegisterFile(ctx, box_id, file_id, chunks, cipher_size));
  }
  Result<api::PartURLs> PartURLs(const Context& ctx, std::string_view box_id, std::string_view file_id,
                                 std::span<const int64_t> parts) override {
    auto srv = TRY(e_->signedIn(ctx));
    return observed(srv->api->PartURLs(ctx, box_id, file_id, parts));
  }
  Err PutBlock(const Context& ctx, std::string_view url_template, int64_t index, ByteView sealed) override {
    auto srv = TRY(e_->signedIn(ctx));
    return srv->api->PutBlock(ctx, url_template, index, sealed);
  }
  Err PutPartStream(const Context& ctx, std::string_view part_url, http::BodyStream& chunks) override {
    auto srv = TRY(e_->signedIn(ctx));
    return srv->api->PutPartStream(ctx, part_url, chunks);
  }
  Err CompleteFile(const Context& ctx, std::string_view box_id, std::string_view file_id) override {
    auto srv = TRY(e_->signedIn(ctx));
    Err err = srv->api->CompleteFile(ctx, box_id, file_id);
    if (auto* e = core::AsError(err)) e_->observe(*e);
    return err;
  }

 private:
  template <class T>
  Result<T> observed(Result<T> r) {
    if (!r)
      if (auto* e = core::AsError(r.error())) e_->observe(*e);
    return r;
  }
  Engine* e_;
};

class JobHost final : public queue::Host {
 public:
  explicit JobHost(Engine* e) : e_(e) {}
  Result<Bytes> BoxKey(const Context& ctx, const std::string& box_id) override { return e_->jobBoxKey(ctx, box_id); }
  Result<std::unique_ptr<queue::Source>> OpenSource(const Context& ctx, const queue::Header& h) override {
    return e_->jobSource(ctx, h);
  }
  Err Restart(const Context& ctx, const queue::Header& h) override { return e_->jobRestart(ctx, h); }

 private:
  Engine* e_;
};

Err Engine::openQueue(const Context&) {
  if (q_) return {};
  queue::Config c;
  c.dir = opts_.data_dir + "/queue";
  c.api = std::make_shared<LateAPI>(this);
  c.host = std::make_shared<JobHost>(this);
  Dispatcher* ev = ev_.get();
  c.emit = [ev](const core::Event& e) { ev->Emit(e.type, e.time, e.data); };
  c.gone = [this](const queue::Header& h, bool done) { jobGone(h, done); };
  c.logger = log_;
  c.now = now_;
  c.backoff = hooks_.backoff;
  c.max_backoff = hooks_.max_backoff;
  c.retry_interval = hooks_.retry_interval;
  if (hooks_.block_confirmed) {
    auto hook = hooks_.block_confirmed;
    c.block_confirmed = [hook](const std::string&, int64_t) { hook(); };
  }
  q_ = queue::Manager::New(std::move(c));
  return {};
}

Result<int64_t> Engine::loadQueue(const std::string& origin, const core::Account& account) {
  return static_cast<int64_t>(TRY(q_->Load(origin, accountKey(account))));
}

void Engine::unloadQueue() { q_->Unload(); }

bool Engine::queueHoldsJobs() { return q_ && q_->Len() > 0; }

void Engine::closeQueue(const Context& ctx) {
  if (q_) q_->Close(ctx);
}

void Engine::kickQueue(std::vector<core::WaitReason> reasons) {
  if (q_) q_->Kick(std::move(reasons));
}

void Engine::kickOfflineJobs() { kickQueue({core::WaitReason::kOffline}); }

void Engine::jobGone(const queue::Header& h, bool done) {
  // The box key is cached only while the box has jobs; the queue is asked
  // under mu_, as cacheKey asks it, so a key cached meanwhile is seen here.
  {
    std::lock_guard lock(mu_);
    if (q_->BoxJobs(h.box_id).empty()) {
      if (auto it = keys_.find(h.box_id); it != keys_.end()) {
        wipe(it->second);
        keys_.erase(it);
      }
    }
  }
  if (done) emit(core::EventType::kBoxes, core::BoxChange{h.box_id});
}

}  // namespace kavelo::engine
