// The controller between the engine and the window. It starts and stops the
// engine, forwards every engine event to the page as "kavelo:<type>", keeps
// the upload totals that drive the tray, holds shell.json, decides what
// closing the window means, turns launches into offers, and holds notices
// until the page is ready for them. It knows the window only through Host.
//
// The application host builds it, calls Start from its start-up hook and
// Shutdown (10 s deadline) from its shutdown hook, and calls the other
// operations from tasks of its own; every public operation is safe from any
// thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/log.h"
#include "core/core.h"
#include "shell/host.h"
#include "shell/settings.h"

namespace kavelo::launch {
class Batcher;
}

namespace kavelo::shell {

struct Options {
  std::shared_ptr<core::Core> core;  // absent when building the engine failed
  Host* host = nullptr;              // required; must outlive the controller
  std::string version;
  std::string platform;
  std::string data_dir;  // shell.json lives here
  bool dev = false;      // development build
  // Adds (true) or removes (false) the file-manager entry; absent when the
  // host does not know its own executable, and then the option is not offered.
  std::function<Err(bool)> register_menu;
  Err build_err;  // why building the engine failed, if it did
  Logger logger;  // default-constructed: the process default
  std::chrono::milliseconds batch_window{0};  // 0 or less: 400 ms
};

enum class CloseAction : int {
  kQuit = 0,
  kHide = 1,
  kHideWithHint = 2,
  kAskQuit = 3,
};

// The tray for these totals (tooltip and which menu items are enabled).
TrayState TrayFor(const core::Totals& t);

// The page's form of a failure: the engine's Error without its cause, or
// "internal" with the general message for anything else.
core::ErrorView ToError(const Err& err);

class Controller {
 public:
  explicit Controller(Options opts);
  // Shuts down (without a deadline) when Start ran and Shutdown did not.
  ~Controller();
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // Starts the event pump and the engine, and returns once the engine start
  // has finished, successfully or not. Call once.
  void Start();
  // Ends the subscription, closes the engine under ctx, and returns once
  // every event still queued has been sent to the page. Waits for a start
  // still running. Call once; returns at once when Start never ran.
  void Shutdown(const Context& ctx);

  core::Totals Totals() const;
  shell::Settings Settings() const;

  // What a close request of the window means now. kHideWithHint also marks
  // the hint as shown in shell.json.
  CloseAction OnWindowClose();
  // Quitting asks first while uploads are active or waiting.
  bool QuitNeedsConfirm() const;

  // The tray's "Alles pauzeren" / "Alles hervatten"; failures become notices.
  void PauseAll();
  void ResumeAll();

  // A launch's arguments (the program's own without its path, or a second
  // instance's without its path): a link, paths (batched into one offer), or
  // nothing (shows the window). Bad arguments show the window and a notice.
  void HandleLaunch(const std::vector<std::string>& args);
  // A handoff link ("vidiror:..."); anything else gives a notice.
  void HandleURL(const std::string& text);
  // Absolute paths to offer (others are left out), batched.
  void HandlePaths(const std::vector<std::string>& paths);
  // Files dropped on the window: forwarded to the page as "shell:drop".
  void HandleDrop(const std::vector<std::string>& paths);

 private:
  friend class Service;
  friend struct ServiceMethods;

  void enqueue(const core::Event& event);
  void pump();
  void setTotals(const core::Totals& t);
  // Waits for the start, then the start failure (absent when it succeeded).
  std::optional<core::ErrorView> fatalError() const;
  // Applies change under the lock, then writes shell.json; gives the new
  // settings and the write error.
  std::pair<shell::Settings, Err> saveSettings(const std::function<void(shell::Settings&)>& change);
  void notify(core::NoticeLevel level, std::optional<core::Code> code, std::string message);
  void notifyError(const Err& err);
  std::vector<core::Notice> takeNotices();
  void offerPaths(const std::vector<std::string>& paths);
  // The failure to report when there is no engine to call.
  core::ErrorView noEngine() const;

  Options opts_;
  std::shared_ptr<core::Core> core_;
  Host& host_;
  Logger log_;
  std::unique_ptr<launch::Batcher> batcher_;
  Context ctx_;
  CancelFunc stop_ctx_;

  core::Unsubscribe unsub_;
  std::shared_future<void> started_;
  std::promise<void> started_promise_;
  std::thread pump_thread_;

  std::mutex life_mu_;  // guards the two flags below only
  bool start_ran_ = false;
  bool shutdown_ran_ = false;

  mutable std::mutex mu_;
  std::condition_variable cond_;
  std::deque<core::Event> queue_;
  bool closing_ = false;
  shell::Settings settings_;
  core::Totals totals_;
  std::optional<core::ErrorView> fatal_;
  bool ready_ = false;
  std::vector<core::Notice> pending_;
};

}  // namespace kavelo::shell
