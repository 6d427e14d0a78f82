/*
 * Follows the tray watcher's name on the session bus and keeps one flag, sni_host_, for whether a
 * host is registered there. When the name gets an owner, a proxy is made asynchronously; its
 * signals then lead to refresh, whose reply ends in setHost. When the name vanishes, the flag
 * drops and the proxy is released. Available combines the flag with a fresh look at the X11
 * selection. The callbacks carry a bare pointer to the watch, so the destructor has to cut them
 * off.
 */
#include "host/tray_watch.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif

#include <string>
#include <utility>

namespace kavelo::host {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kHostProperty = "IsStatusNotifierHostRegistered";

// An XEmbed system tray owns the selection _NET_SYSTEM_TRAY_S<screen>.
bool xembedTray() {
#ifdef GDK_WINDOWING_X11
  GdkDisplay* display = gdk_display_get_default();
  // The Xlib calls below need an X11 display; on Wayland the answer is no. On X11, screen 0 gives
  // the name _NET_SYSTEM_TRAY_S0.
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = gdk_x11_display_get_xdisplay(display);
  std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
  Atom selection = XInternAtom(x, name.c_str(), False);
  return XGetSelectionOwner(x, selection) != None;
#else
  return false;
#endif
}

void onProxyReady(GObject*, GAsyncResult* result, gpointer self) {
  GDBusProxy* proxy = g_dbus_proxy_new_finish(result, nullptr);
  // self is used only once a proxy has come back, since after a cancelled call it may be gone.
  // onWatcher takes over the proxy's reference.
  if (proxy) static_cast<TrayWatch*>(self)->onWatcher(proxy);
}

void onAppeared(GDBusConnection* bus, const gchar* name, const gchar* owner, gpointer self) {
  (void)owner;
  g_dbus_proxy_new(bus, G_DBUS_PROXY_FLAGS_NONE, nullptr, name, kWatcherPath, kWatcherName,
                   static_cast<TrayWatch*>(self)->cancellable(), onProxyReady, self);
}

void onVanished(GDBusConnection*, const gchar*, gpointer self) { static_cast<TrayWatch*>(self)->onWatcherGone(); }

// The watcher announces hosts coming and going with signals and with the
// property's change; either makes us read the property again.
void onSignal(GDBusProxy*, gchar*, gchar* signal, GVariant*, gpointer self) {
  std::string s = signal;
  if (s == "StatusNotifierHostRegistered" || s == "StatusNotifierHostUnregistered")
    static_cast<TrayWatch*>(self)->refresh();
}

void onPropertiesChanged(GDBusProxy*, GVariant*, GStrv, gpointer self) { static_cast<TrayWatch*>(self)->refresh(); }

}  // namespace

// Answers still on their way when the watch ends are cancelled: their
// callbacks then see an error and leave the gone watch alone.
TrayWatch::TrayWatch(std::function<void(bool)> on_change)
    : cancel_(g_cancellable_new()), on_change_(std::move(on_change)) {
  name_watch_ = g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, onAppeared,
                                 onVanished, this, nullptr);
}

TrayWatch::~TrayWatch() {
  g_cancellable_cancel(cancel_);
  if (name_watch_) g_bus_unwatch_name(name_watch_);
  if (proxy_) {
    // Unref alone would not do: if anything else still held the proxy, its signals would reach a
    // destroyed watch.
    g_signal_handlers_disconnect_by_data(proxy_, this);
    g_object_unref(proxy_);
  }
  g_object_unref(cancel_);
}

bool TrayWatch::Available() const { return sni_host_ || xembedTray(); }

void TrayWatch::setHost(bool registered) {
  // Signals, property changes and replies can repeat the same value; only a real change goes on to
  // on_change_. The flag is set before that call, so Available already gives the new state inside
  // it.
  if (registered == sni_host_) return;
  sni_host_ = registered;
  if (on_change_) on_change_(registered);
}

void TrayWatch::onWatcher(GDBusProxy* proxy) {
  // A proxy for an earlier owner of the name may still be held; it goes first, so that only one
  // proxy reports to this watch.
  if (proxy_) {
    g_signal_handlers_disconnect_by_data(proxy_, this);
    g_object_unref(proxy_);
  }
  proxy_ = proxy;
  g_signal_connect(proxy_, "g-signal", G_CALLBACK(onSignal), this);
  g_signal_connect(proxy_, "g-properties-changed", G_CALLBACK(onPropertiesChanged), this);
  // The proxy loads the properties while it is being made, so the value is usually here without
  // another call. It is null when the property could not be loaded, and then refresh asks for it.
  GVariant* cached = g_dbus_proxy_get_cached_property(proxy_, kHostProperty);
  if (cached) {
    if (g_variant_is_of_type(cached, G_VARIANT_TYPE_BOOLEAN)) setHost(g_variant_get_boolean(cached));
    g_variant_unref(cached);
  } else {
    refresh();
  }
}

void TrayWatch::onWatcherGone() {
  // GLib also reports the name as vanished when it has no owner at the start. The flag is false
  // and proxy_ null by then, so nothing happens and on_change_ stays silent.
  setHost(false);
  if (proxy_) {
    g_signal_handlers_disconnect_by_data(proxy_, this);
    g_object_unref(proxy_);
    proxy_ = nullptr;
  }
}

void TrayWatch::refresh() {
  if (!proxy_) return;
  // The watcher's own Get, not the proxy's cache: some watchers change the
  // property without announcing it.
  g_dbus_connection_call(g_dbus_proxy_get_connection(proxy_), g_dbus_proxy_get_name(proxy_), kWatcherPath,
                         "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", kWatcherName, kHostProperty),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, cancel_,
                         +[](GObject* source, GAsyncResult* result, gpointer self) {
                           GVariant* reply =
                               g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
                           // No reply means an error, a cancelled call or no answer within 5000
                           // ms. The flag keeps its last value, and self is not touched.
                           if (!reply) return;
                           GVariant* value = nullptr;
                           // Unpacking "(v)" gives a new reference to the inner value, so value
                           // and reply are each released.
                           g_variant_get(reply, "(v)", &value);
                           if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
                             static_cast<TrayWatch*>(self)->setHost(g_variant_get_boolean(value));
                           if (value) g_variant_unref(value);
                           g_variant_unref(reply);
                         },
                         this);
}

}  // namespace kavelo::host
