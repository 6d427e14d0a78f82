/*
 * Links the engine, the page and the window host. Engine events enter queue_ through enqueue, and
 * a single pump thread takes them out in order, updates the tray on totals and emits them to the
 * page. In the other direction, launch paths go through the batcher, whose callback offers them to
 * the engine. mu_ guards the state these threads share and is released before calls to the host.
 * Start fulfils started_ on each of its outcomes, because Shutdown and fatalError wait for it.
 */
#include "shell/controller.h"

#include "base/json.h"
#include "core/json.h"
#include "launch/batcher.h"
#include "launch/parse.h"
#include "platform/path.h"

namespace kavelo::shell {

namespace {

constexpr std::chrono::milliseconds kDefaultBatchWindow{400};
constexpr size_t kMaxPendingNotices = 10;

const char* const kGeneralFailure = "Er ging iets mis. Probeer het opnieuw.";
const char* const kStartFailure = "Kavelo kon niet starten.";
const char* const kBadLaunch = "Kavelo kon niet openen wat werd aangeboden.";
const char* const kBadLink = "Deze koppeling is ongeldig.";

// First totals from the job list: every job counts towards the bytes, done
// ones included, so the tray's percentage matches the queue's own totals.
core::Totals TotalsOf(const std::vector<core::Job>& jobs) {
  core::Totals t;
  for (const auto& j : jobs) {
    switch (j.state) {
      case core::JobState::kQueued:
      case core::JobState::kVerifying:
      case core::JobState::kUploading:
      case core::JobState::kFinishing:
        ++t.active;
        break;
      case core::JobState::kWaiting:
        ++t.waiting;
        break;
      case core::JobState::kPaused:
        ++t.paused;
        break;
      case core::JobState::kFailed:
        ++t.failed;
        break;
      case core::JobState::kDone:
        break;
    }
    // A finished job of 100 bytes and a half-sent one of 100 bytes give 150 of 200, with active at
    // 1.
    t.sent_bytes += j.sent_bytes;
    t.total_bytes += j.size;
  }
  return t;
}

}  // namespace

core::ErrorView ToError(const Err& err) {
  if (auto e = core::Outward(err)) return *e;
  return {core::Code::kInternal, kGeneralFailure, false};
}

// core_, host_ and log_ are initialised from opts_, so opts_ must stay declared before them. The
// host pointer is dereferenced here and must not be null.
Controller::Controller(Options opts)
    : opts_(std::move(opts)), core_(opts_.core), host_(*opts_.host), log_(opts_.logger), ctx_(Context::Background()) {
  settings_ = LoadSettings(opts_.data_dir);
  auto [ctx, cancel] = WithCancel(Context::Background());
  ctx_ = ctx;
  stop_ctx_ = cancel;
  // A shared future, because several threads may wait for the start; get_future itself may be
  // called only once.
  started_ = started_promise_.get_future().share();
  auto window = opts_.batch_window.count() > 0 ? opts_.batch_window : kDefaultBatchWindow;
  batcher_ = std::make_unique<launch::Batcher>(window, [this](std::vector<std::string> paths) { offerPaths(paths); });
}

Controller::~Controller() {
  bool run_shutdown = false;
  {
    std::lock_guard lock(life_mu_);
    run_shutdown = start_ran_ && !shutdown_ran_;
  }
  // Called after life_mu_ is released, since Shutdown locks it again and the mutex is not
  // recursive.
  if (run_shutdown) Shutdown(Context::Background());
  // The timer thread calls back into this object; it must end first.
  batcher_->Stop();
}

void Controller::Start() {
  {
    std::lock_guard lock(life_mu_);
    if (start_ran_) return;
    // Set under the lock before any work, so that two simultaneous calls cannot both create a pump
    // thread.
    start_ran_ = true;
  }
  pump_thread_ = std::thread([this] { pump(); });

  // Without an engine the pump keeps running, so notices and shutdown work the same way; only the
  // failure is recorded.
  if (!core_) {
    core::ErrorView fatal = opts_.build_err ? ToError(opts_.build_err)
                                            : core::ErrorView{core::Code::kInternal, kStartFailure, false};
    log_.Error("de kern is niet gebouwd", {{"code", core::CodeName(fatal.code)}, {"err", opts_.build_err}});
    {
      std::lock_guard lock(mu_);
      fatal_ = fatal;
    }
    // Comes after fatal_ is stored, so whoever wakes from started_ sees the failure. A return
    // without this call would leave the waiters blocked.
    started_promise_.set_value();
    return;
  }

  // Subscribed before the engine starts, so that events sent during the start are queued too.
  unsub_ = core_->Subscribe([this](const core::Event& e) { enqueue(e); });

  if (Err e = core_->Start(ctx_)) {
    core::ErrorView fatal = ToError(e);
    {
      std::lock_guard lock(mu_);
      fatal_ = fatal;
    }
    log_.Error("de kern start niet", {{"code", core::CodeName(fatal.code)}, {"err", e}});
    started_promise_.set_value();
    return;
  }

  if (opts_.register_menu) {
    // Brings the file-manager entry in line with the setting at every start.
    if (Err e = opts_.register_menu(Settings().explorer_menu)) {
      log_.Warn("registratie in het systeem mislukt", {{"err", e}});
    }
  }

  // Gives the tray its first state without waiting for a totals event. If the list cannot be read,
  // the totals stay as they are.
  if (auto jobs = core_->Jobs(ctx_)) setTotals(TotalsOf(*jobs));

  started_promise_.set_value();
}

void Controller::Shutdown(const Context& ctx) {
  {
    std::lock_guard lock(life_mu_);
    if (!start_ran_ || shutdown_ran_) return;
    shutdown_ran_ = true;
  }
  // Start writes unsub_ without a lock, so it may be read only after this wait.
  started_.wait();
  // No batch is offered to an engine that is closing: the batcher stops
  // first (waiting for a batch it is offering right now).
  batcher_->Stop();
  if (unsub_) unsub_();
  if (core_) core_->Close(ctx).Ignore();  // closing always succeeds
  stop_ctx_();
  {
    std::lock_guard lock(mu_);
    // Changed under mu_, so the pump cannot check its condition, miss the change and then sleep
    // through the notification.
    closing_ = true;
  }
  cond_.notify_all();
  // The pump empties the queue before it returns, so events raised while the engine closed are
  // still sent.
  if (pump_thread_.joinable()) pump_thread_.join();
}

core::Totals Controller::Totals() const {
  std::lock_guard lock(mu_);
  return totals_;
}

// The member function hides the type of the same name inside the class, hence the qualified
// shell::Settings.
shell::Settings Controller::Settings() const {
  std::lock_guard lock(mu_);
  return settings_;
}

CloseAction Controller::OnWindowClose() {
  core::Totals t;
  shell::Settings s;
  {
    std::lock_guard lock(mu_);
    t = totals_;
    s = settings_;
  }
  // Paused and failed jobs do not keep the program open: 0 active, 0 waiting and 3 paused gives
  // kQuit. With 1 active the settings decide: kAskQuit without close_to_tray, otherwise one of the
  // two hide actions.
  if (t.active + t.waiting <= 0) return CloseAction::kQuit;
  if (!s.close_to_tray) return CloseAction::kAskQuit;
  if (s.tray_hint_shown) return CloseAction::kHide;
  // The hint shows once per data directory; a failed write only means it
  // may show once more next time.
  saveSettings([](shell::Settings& c) { c.tray_hint_shown = true; }).second.Ignore();
  return CloseAction::kHideWithHint;
}

bool Controller::QuitNeedsConfirm() const {
  auto t = Totals();
  return t.active + t.waiting > 0;
}

void Controller::PauseAll() {
  // core_ stays set after a failed start. In that case the call still reaches the engine, and its
  // error becomes the notice.
  if (!core_) return notify(core::NoticeLevel::kError, noEngine().code, noEngine().message);
  if (Err e = core_->PauseAll(ctx_)) notifyError(e);
}

void Controller::ResumeAll() {
  if (!core_) return notify(core::NoticeLevel::kError, noEngine().code, noEngine().message);
  if (Err e = core_->ResumeAll(ctx_)) notifyError(e);
}

void Controller::HandleLaunch(const std::vector<std::string>& args) {
  auto parsed = launch::Parse(args, platform::IsAbsolutePath);
  if (!parsed) {
    host_.ShowWindow();
    notify(core::NoticeLevel::kError, core::Code::kInvalidInput, kBadLaunch);
    return;
  }
  // A link takes precedence over paths.
  if (!parsed->link.empty()) return HandleURL(parsed->link);
  // The window is not shown yet; offerPaths does that once the batch is complete.
  if (!parsed->paths.empty()) return batcher_->Add(parsed->paths);
  host_.ShowWindow();
}

void Controller::HandleURL(const std::string& text) {
  host_.ShowWindow();
  if (!launch::IsHandoffLink(text)) {
    notify(core::NoticeLevel::kError, core::Code::kInvalidVidiror, kBadLink);
    return;
  }
  if (!core_) return notify(core::NoticeLevel::kError, noEngine().code, noEngine().message);
  if (auto r = core_->OfferURL(ctx_, text); !r) notifyError(r.error());
}

// With {"", "a.txt", "/tmp/b"} on Linux only "/tmp/b" is kept. If nothing is left, no batch starts
// and the window stays as it was.
void Controller::HandlePaths(const std::vector<std::string>& paths) {
  std::vector<std::string> keep;
  for (const auto& p : paths) {
    if (!p.empty() && platform::IsAbsolutePath(p)) keep.push_back(p);
  }
  if (!keep.empty()) batcher_->Add(keep);
}

// Skips both the batcher and the engine: the page receives {"paths": [...]} and decides what
// follows.
void Controller::HandleDrop(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  json::Value data = json::Value::object();
  data["paths"] = paths;
  host_.Emit("shell:drop", json::Write(data));
}

// Runs as the batcher's callback, on its timer thread, so it may overlap with calls from the host.
void Controller::offerPaths(const std::vector<std::string>& paths) {
  host_.ShowWindow();
  if (!core_) return notify(core::NoticeLevel::kError, noEngine().code, noEngine().message);
  // The offer itself reaches the page as its "offer" event.
  if (auto r = core_->OfferPaths(ctx_, core::OfferOrigin::kShell, paths); !r) notifyError(r.error());
}

core::ErrorView Controller::noEngine() const {
  std::lock_guard lock(mu_);
  if (fatal_) return *fatal_;
  return {core::Code::kInternal, kStartFailure, false};
}

// Only copies the event and wakes the pump, so the engine's callback does not wait for the page.
// One wake-up is enough, as only the pump waits on cond_.
void Controller::enqueue(const core::Event& event) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(event);
  }
  cond_.notify_one();
}

void Controller::pump() {
  for (;;) {
    core::Event event;
    {
      std::unique_lock lock(mu_);
      cond_.wait(lock, [this] { return !queue_.empty() || closing_; });
      // closing_ alone does not end the loop; the queue must be empty as well.
      if (queue_.empty()) return;  // closing, and everything has been sent
      event = std::move(queue_.front());
      queue_.pop_front();
    }
    // The stored totals and the tray are updated before the page hears of the event.
    if (event.type == core::EventType::kTotals) {
      if (auto* t = std::get_if<core::Totals>(&event.data)) setTotals(*t);
    }
    host_.Emit("kavelo:" + std::string(core::Name(event.type)), json::Write(core::DataJSON(event.data)));
  }
}

void Controller::setTotals(const core::Totals& t) {
  {
    std::lock_guard lock(mu_);
    totals_ = t;
  }
  host_.Tray(TrayFor(t));
}

// Blocks until Start has finished, so nothing that Start itself waits for may call it.
std::optional<core::ErrorView> Controller::fatalError() const {
  started_.wait();
  std::lock_guard lock(mu_);
  return fatal_;
}

std::pair<shell::Settings, Err> Controller::saveSettings(const std::function<void(shell::Settings&)>& change) {
  shell::Settings copy;
  {
    std::lock_guard lock(mu_);
    copy = settings_;
    // Runs while mu_ is held, so the callback must not call Settings(), Totals() or anything else
    // that locks it.
    change(copy);
    settings_ = copy;
  }
  // Written outside the lock, so that readers do not wait for the disk. When the write fails, the
  // new settings still apply in memory.
  Err e = SaveSettings(opts_.data_dir, copy);
  return {copy, e};
}

void Controller::notify(core::NoticeLevel level, std::optional<core::Code> code, std::string message) {
  core::Notice n{level, code, std::move(message)};
  {
    std::lock_guard lock(mu_);
    if (!ready_) {
      // Held for the page; past the limit the rest are dropped.
      if (pending_.size() < kMaxPendingNotices) pending_.push_back(std::move(n));
      return;
    }
  }
  host_.Emit("kavelo:notice", json::Write(core::ToJSON(n)));
}

void Controller::notifyError(const Err& err) {
  auto e = ToError(err);
  notify(core::NoticeLevel::kError, e.code, e.message);
}

// Sets ready_ and takes the list under one lock. A simultaneous notify therefore either gets into
// this list or emits directly, and no notice is left behind in pending_.
std::vector<core::Notice> Controller::takeNotices() {
  std::lock_guard lock(mu_);
  ready_ = true;
  std::vector<core::Notice> out;
  out.swap(pending_);
  return out;
}

}  // namespace kavelo::shell
