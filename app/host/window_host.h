// The window side of the shell on GTK and WebKitGTK: one window with the
// page, the tray, the dialogs, the clipboard and the browser. Everything
// that touches the toolkit runs on the main thread; the operations of
// shell::Host may be called from any thread and post their work there.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "host/app.h"
#include "host/main_thread.h"
#include "host/notifications.h"
#include "host/tray_watch.h"
#include "shell/host.h"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _AppIndicator AppIndicator;

namespace kavelo::shell {
class Controller;
class Service;
}  // namespace kavelo::shell

namespace kavelo::host {

struct PickRequest;

class WindowHost final : public shell::Host {
 public:
  WindowHost(GtkApplication* app, const AppConfig& config);
  ~WindowHost() override;

  // Main thread: builds the window, the tray, the engine and the controller,
  // starts the engine in a task and loads the page. args: this process's
  // launch arguments.
  void Open();
  // Main thread: a second start's arguments, without its program path,
  // given in the directory cwd, with the start's startup id or activation
  // token (empty when it had none).
  void RemoteLaunch(std::vector<std::string> args, const std::string& cwd, const std::string& startup_id);
  // Main thread, after the event loop has ended: shuts the controller down
  // (10 s for the engine), waits for every task and bridge call, and
  // destroys the window.
  void Close();

  // shell::Host
  void Emit(const std::string& name, const std::string& data_json) override;
  Err OpenURL(const std::string& url) override;
  Result<std::vector<std::string>> PickFiles() override;
  void Quit() override;
  void ShowWindow() override;
  void Tray(const shell::TrayState& state) override;

  Err SetClipboard(const std::string& text);

  // Toolkit callbacks (main thread).
  bool onDeleteEvent();
  void onBridgeMessage(const std::string& text);
  void onDrop(std::vector<std::string> paths);
  void onPageLoaded();
  void onWindowMapped();
  void onWebProcessGone(const char* reason);
  void onTrayOpen() { ShowWindow(); }
  void onTrayPause();
  void onTrayResume();
  void onTrayQuit();
  void finishPick(PickRequest* request, Result<std::vector<std::string>> result);
  WebKitWebView* automationView();
  void onViewClose();
  void onLoadFailed(const std::string& uri, const std::string& error);
  void logRefused(const std::string& uri);

 private:
  // Runs fn on the main thread (at once when already there).
  void onMain(std::function<void()> fn);
  // Main thread: runs an event's or an answer's script in the page.
  void answerPage(const std::string& script);
  // Runs fn in a new task that Close waits for.
  void spawn(std::function<void()> fn);
  void whenStarted(std::function<void()> fn);
  void markStarted();
  // tray: whether a tray shows the icon (read on the main thread).
  void onClose(bool tray);
  void requestQuit();
  void askQuit();
  void showInfo(const std::string& title, const std::string& message);
  // Main thread: a message dialog of the window, with the title also in its
  // body (GNOME's dialogs show no title bar); nullptr while one is open
  // already, which is brought to the front instead.
  GtkWidget* newDialog(int type, const std::string& title, const std::string& message);
  void buildWindow();
  void buildTray();
  void startEngine();
  // Main thread: shows n as a desktop notification unless the window is in
  // front of the user already.
  void notify(const Notification& n);
  // Hands args on to the controller's launch handling once the engine has
  // started, in launches that each stay within its limit.
  void launch(const std::vector<std::string>& args, const std::string& cwd);

  MainThread main_;  // the thread that made the host
  GtkApplication* app_;
  AppConfig config_;
  Logger log_;

  // Main thread only.
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  AppIndicator* tray_ = nullptr;
  std::unique_ptr<TrayWatch> tray_watch_;
  GtkWidget* dialog_ = nullptr;  // the open dialog; one at a time
  std::string startup_id_;       // of the last second start, for showing the window
  NotificationRules notes_;
  GtkWidget* tray_menu_ = nullptr;
  GtkWidget* pause_item_ = nullptr;
  GtkWidget* resume_item_ = nullptr;
  std::set<PickRequest*> picks_;
  bool closed_ = false;  // Close has begun: no new dialogs, no page updates
  bool opened_ = false;
  bool window_logged_ = false;

  std::unique_ptr<shell::Controller> controller_;
  std::unique_ptr<shell::Service> service_;

  // The context of every bridge call; cancelled at Close.
  std::pair<Context, CancelFunc> calls_;

  std::mutex mu_;  // guards started_, waiting_ and tasks_ (the running tasks)
  bool started_ = false;
  std::vector<std::function<void()>> waiting_;
  int tasks_ = 0;

  std::atomic<bool> quitting_{false};
  std::atomic<bool> page_connected_{false};
};

}  // namespace kavelo::host
