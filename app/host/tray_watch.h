// Whether the desktop shows tray icons, so that a window closed during
// uploads is hidden only where the user can find it again. A tray is there
// when a StatusNotifier host is registered with the session bus's
// org.kde.StatusNotifierWatcher (KDE, Cinnamon, MATE, Xfce, GNOME with the
// AppIndicator extension), or, on X11, when a system tray of the older
// XEmbed kind owns its selection (the indicator falls back to that one).
// Stock GNOME has neither.
#pragma once

#include <functional>

typedef struct _GDBusProxy GDBusProxy;
typedef struct _GCancellable GCancellable;

namespace kavelo::host {

class TrayWatch {
 public:
  // Main thread: starts watching the session bus; without a bus there is
  // no StatusNotifier host.
  // on_change: told (main thread) when a StatusNotifier host comes or goes.
  explicit TrayWatch(std::function<void(bool)> on_change = nullptr);
  ~TrayWatch();
  TrayWatch(const TrayWatch&) = delete;
  TrayWatch& operator=(const TrayWatch&) = delete;

  // Main thread: whether a tray shows the program's icon now.
  bool Available() const;

  // Bus callbacks (main thread).
  void onWatcher(GDBusProxy* proxy);
  void onWatcherGone();
  void refresh();
  void setHost(bool registered);
  GCancellable* cancellable() const { return cancel_; }

 private:
  GCancellable* cancel_;
  unsigned name_watch_ = 0;
  GDBusProxy* proxy_ = nullptr;
  std::function<void(bool)> on_change_;
  bool sni_host_ = false;
};

}  // namespace kavelo::host
