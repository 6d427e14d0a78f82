// What the tests of boxes, keys, offers, uploads and sharing share: the
// local box server in development mode on a clock the test moves, an HTTP
// client that lets a test answer or rewrite single requests, and an engine
// signed in as Ann.
#pragma once

#include <atomic>
#include <fstream>
#include <optional>
#include <string>

#include "api/client.h"
#include "engine/engine_fixture.h"
#include "graph/keystore.h"
#include "queue/errors.h"
#include "queue/manager.h"
#include "crypto/kavelocrypto.h"

namespace kavelo::engine {

struct BoxProbe {
  static std::shared_ptr<Server> Srv(Engine& e) {
    std::lock_guard lock(e.mu_);
    return e.srv_;
  }
  static bool Confirmed(Engine& e, const std::string& box_id) {
    std::lock_guard lock(e.mu_);
    return e.confirmed_.contains(box_id);
  }
  static Bytes CachedKey(Engine& e, const std::string& box_id) {
    std::lock_guard lock(e.mu_);
    auto it = e.keys_.find(box_id);
    return it == e.keys_.end() ? Bytes() : it->second;
  }
  static void DropKey(Engine& e, const std::string& box_id) { e.dropKey(box_id); }
  // Whether the engine's main lock is free at this moment (from a thread
  // that does not hold it).
  static bool MainLockFree(Engine& e) {
    std::unique_lock lock(e.mu_, std::try_to_lock);
    return lock.owns_lock();
  }
  static void ExpireOffers(Engine& e) { e.expireOffers(); }
  static queue::Manager& Queue(Engine& e) { return *e.q_; }
  static Result<Bytes> BoxKey(Engine& e, const std::string& box_id) { return e.jobBoxKey(Context::Background(), box_id); }
  // A restart asked for the job as it stands now.
  static Result<core::Job> Restart(Engine& e, const queue::Header& h) {
    auto job = e.q_->Job(h.file_id);
    return RestartAsked(e, h, job ? standOf(job->state) : JobStand::kActive);
  }
  // A restart asked for while the job stood as given.
  static Result<core::Job> RestartAsked(Engine& e, const queue::Header& h, JobStand asked) {
    return e.restartJob(Context::Background(), h, asked);
  }
  static Result<std::unique_ptr<queue::Source>> Source(Engine& e, const queue::Header& h) {
    return e.jobSource(Context::Background(), h);
  }
  static Result<VersionedManifest> Manifest(Engine& e, const std::string& box_id) {
    auto srv = Srv(e);
    auto key = srv->keys->Get(Context::Background(), box_id);
    if (!key) return key.error();
    return e.loadManifest(Context::Background(), *srv, box_id, *key);
  }
};

namespace enginetest {

// A clock that stands still until the test moves it.
class TestClock {
 public:
  TestClock() : now_(std::chrono::duration_cast<Duration>(SystemNow().time_since_epoch()).count()) {}
  Clock Fn() {
    return [this] { return Time(std::chrono::duration_cast<Time::duration>(Duration(now_.load()))); };
  }
  Time Now() { return Fn()(); }
  void Advance(Duration d) { now_ += d.count(); }

 private:
  std::atomic<int64_t> now_;
};

// Sends every request through the real client, unless the test's answer
// function answers it first; the rewrite function may change a response.
class InterceptHTTP final : public http::Client {
 public:
  using AnswerFn = std::function<std::optional<http::Response>(const http::Request&)>;
  using RewriteFn = std::function<void(const http::Request&, http::Response&)>;

  explicit InterceptHTTP(std::shared_ptr<http::Client> inner) : inner_(std::move(inner)) {}

  Result<http::Response> Do(const Context& ctx, const http::Request& req) override {
    AnswerFn answer;
    RewriteFn rewrite;
    {
      std::lock_guard lock(mu_);
      log_.push_back(req.method + " " + pathOf(req.url));
      answer = answer_;
      rewrite = rewrite_;
    }
    if (answer)
      if (auto r = answer(req)) return *r;
    auto res = inner_->Do(ctx, req);
    if (res && rewrite) rewrite(req, *res);
    return res;
  }

  void Answer(AnswerFn fn) {
    std::lock_guard lock(mu_);
    answer_ = std::move(fn);
  }
  void Rewrite(RewriteFn fn) {
    std::lock_guard lock(mu_);
    rewrite_ = std::move(fn);
  }
  // Requests so far ("PUT /api/v1/boxes/ID/manifest") whose text contains part.
  int Count(const std::string& part) {
    std::lock_guard lock(mu_);
    int n = 0;
    for (auto& l : log_) n += l.find(part) != std::string::npos;
    return n;
  }
  int Total() {
    std::lock_guard lock(mu_);
    return static_cast<int>(log_.size());
  }
  static std::string pathOf(const std::string& url) {
    size_t scheme = url.find("://");
    size_t slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    if (slash == std::string::npos) return "/";
    std::string p = url.substr(slash);
    if (size_t q = p.find('?'); q != std::string::npos) p.resize(q);
    return p;
  }

 private:
  std::shared_ptr<http::Client> inner_;
  std::mutex mu_;
  AnswerFn answer_;
  RewriteFn rewrite_;
  std::vector<std::string> log_;
};

inline http::Response JSONResponse(int status, const std::string& body) {
  http::Response r;
  r.status = status;
  r.headers.Set("Content-Type", "application/json");
  r.body = body;
  return r;
}

class BoxTest : public EngineTest {
 protected:
  // The development server on the test's clock, and an engine signed in as
  // Ann through the intercepting client.
  Engine& SignedIn(const std::function<void(devserver::Options&)>& tune = {},
                   const std::function<void(Options&)>& tune_engine = {}) {
    devserver::Options o;
    o.data_dir = dir_.path + "/devserver";
    o.logger = Logger(std::make_shared<MemoryLogHandler>());
    o.clock = clock_.Fn();
    if (tune) tune(o);
    auto s = devserver::Server::Start(std::move(o));
    EXPECT_TRUE(s.has_value()) << s.error().Text();
    server_ = std::move(*s);
    Options eo = BaseOptions();
    http_ = std::make_shared<InterceptHTTP>(http::NewDefaultClient());
    eo.http = http_;
    eo.now = clock_.Fn();
    eo.clipboard = [this](const std::string& text) -> Err {
      if (clipboard_fails_) return errors::New("klembord bezet");
      clipboard_ = text;
      return {};
    };
    if (tune_engine) tune_engine(eo);
    Engine& e = StartEngine(std::move(eo));
    Err err = e.SignInDev(kCtx, "ann@example.org");
    EXPECT_FALSE(err) << err.Text();
    return e;
  }

  std::string NewBox(const std::string& recipient = "rita@example.org", const std::string& description = "") {
    auto b = engine_->CreateBox(kCtx, {recipient, clock_.Now() + std::chrono::hours(24 * 7), description});
    EXPECT_TRUE(b.has_value()) << b.error().Text();
    return b ? b->id : std::string();
  }

  std::string WriteFile(const std::string& name, const std::string& content) {
    std::string path = dir_.path + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // Offers the paths from a drop and accepts them into the box.
  core::AddResult Add(const std::string& box_id, const std::vector<std::string>& paths) {
    auto offer = engine_->OfferPaths(kCtx, core::OfferOrigin::kDrop, paths);
    EXPECT_TRUE(offer.has_value()) << offer.error().Text();
    if (!offer) return {};
    auto r = engine_->AcceptOffer(kCtx, offer->id, box_id);
    EXPECT_TRUE(r.has_value()) << r.error().Text();
    return r.value_or(core::AddResult{});
  }

  // Waits until the job left the queue, and says whether its upload completed.
  std::optional<bool> WaitGone(const std::string& job_id) {
    std::optional<bool> done;
    events_.WaitFor([&](const std::vector<core::Event>& all) {
      for (auto& ev : all)
        if (ev.type == core::EventType::kJobGone && std::get<core::JobGone>(ev.data).id == job_id) {
          done = std::get<core::JobGone>(ev.data).done;
          return true;
        }
      return false;
    });
    return done;
  }

  // A box whose one file is uploaded: ready to share.
  std::string ReadyBox(const std::string& recipient = "rita@example.org") {
    std::string box = NewBox(recipient);
    auto r = Add(box, {WriteFile("rapport.txt", "het rapport")});
    EXPECT_EQ(r.jobs.size(), 1u);
    if (r.jobs.size() == 1) {
      EXPECT_EQ(WaitGone(r.jobs[0].id), std::optional<bool>(true));
    }
    return box;
  }

  std::shared_ptr<graph::KeyStore> Keys() { return BoxProbe::Srv(*engine_)->keys; }
  bool KeyStored(const std::string& box_id) { return Keys()->Get(kCtx, box_id).has_value(); }
  std::shared_ptr<api::Client> API() { return BoxProbe::Srv(*engine_)->api; }

  TestClock clock_;
  std::shared_ptr<InterceptHTTP> http_;
  std::string clipboard_;
  std::atomic<bool> clipboard_fails_ = false;
};

}  // namespace enginetest
}  // namespace kavelo::engine
