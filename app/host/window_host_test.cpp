// The real window under the session's X display (scripts/with-desktop.sh):
// what closing the window means with and without uploads.
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "dist/dist.h"
#include "host/app.h"
#include "host/tray_icon.h"
#include "platform/fs.h"
#include "shell/shell_fakes.h"

namespace kavelo::host {
namespace {

GtkWindow* findWindow(const std::string& title, bool visible) {
  GList* all = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* w = all; w && !found; w = w->next) {
    auto* win = GTK_WINDOW(w->data);
    const char* t = gtk_window_get_title(win);
    if (t && title == t && bool(gtk_widget_get_visible(GTK_WIDGET(win))) == visible) found = win;
  }
  g_list_free(all);
  return found;
}

// Steps run one after the other on the main loop, each polled until it
// reports done; a step that never finishes ends the run and fails the test.
class Script {
 public:
  using Step = std::function<bool()>;
  explicit Script(std::vector<Step> steps) : steps_(std::move(steps)) {}
  void Begin() { source_ = g_timeout_add(50, &Script::tick, this); }
  bool finished() const { return next_ == steps_.size(); }
  size_t reached() const { return next_; }

 private:
  static gboolean tick(gpointer p) {
    auto* s = static_cast<Script*>(p);
    // A bound instead of a hang: about a minute.
    if (++s->ticks_ > 1200) {
      std::raise(SIGTERM);
      return G_SOURCE_REMOVE;
    }
    while (s->next_ < s->steps_.size() && s->steps_[s->next_]()) s->next_++;
    return s->finished() ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
  }
  std::vector<Step> steps_;
  size_t next_ = 0;
  int ticks_ = 0;
  guint source_ = 0;
};

// A script step: closes the main window as its close button would, once it
// is shown.
bool closeMainWindow() {
  GtkWindow* w = findWindow("Kavelo", true);
  if (w) gtk_window_close(w);
  return w != nullptr;
}

// A StatusNotifier watcher on the session bus with a host registered, as a
// panel with a tray has: while it lives, the desktop has a tray.
class FakeTrayWatcher {
 public:
  FakeTrayWatcher() {
    static const char* kXml =
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
        "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
        "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
        "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
        "<property name='ProtocolVersion' type='i' access='read'/>"
        "</interface></node>";
    info_ = g_dbus_node_info_new_for_xml(kXml, nullptr);
    id_ = g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, onBus,
                         nullptr, nullptr, this, nullptr);
  }
  ~FakeTrayWatcher() {
    if (bus_) g_dbus_connection_unregister_object(bus_, object_);
    g_bus_unown_name(id_);
    g_dbus_node_info_unref(info_);
  }

 private:
  static void onBus(GDBusConnection* bus, const gchar*, gpointer self) {
    static const GDBusInterfaceVTable vtable = {
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
            GDBusMethodInvocation* call, gpointer) { g_dbus_method_invocation_return_value(call, nullptr); },
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
            gpointer) -> GVariant* {
          std::string n = name;
          if (n == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
          if (n == "ProtocolVersion") return g_variant_new_int32(0);
          return g_variant_new_strv(nullptr, 0);
        },
        nullptr,
        {}};
    auto* w = static_cast<FakeTrayWatcher*>(self);
    w->bus_ = bus;
    w->object_ = g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", w->info_->interfaces[0], &vtable,
                                                   nullptr, nullptr, nullptr);
  }
  GDBusNodeInfo* info_;
  guint id_;
  GDBusConnection* bus_ = nullptr;  // the shared session connection, which outlives us
  guint object_ = 0;
};

// A notification server on the session bus that notes each summary.
class FakeNotifications {
 public:
  FakeNotifications() {
    static const char* kXml =
        "<node><interface name='org.freedesktop.Notifications'>"
        "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
        "<arg type='u' direction='out'/></method>"
        "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
        "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
        "</interface></node>";
    info_ = g_dbus_node_info_new_for_xml(kXml, nullptr);
    id_ = g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE, onBus,
                         +[](GDBusConnection*, const gchar*, gpointer self) {
                           static_cast<FakeNotifications*>(self)->owned = true;
                         },
                         nullptr, this, nullptr);
  }
  ~FakeNotifications() {
    if (bus_) g_dbus_connection_unregister_object(bus_, object_);
    g_bus_unown_name(id_);
    g_dbus_node_info_unref(info_);
  }
  bool owned = false;
  std::vector<std::string> summaries;

 private:
  static void onBus(GDBusConnection* bus, const gchar*, gpointer self) {
    static const GDBusInterfaceVTable vtable = {
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* args,
            GDBusMethodInvocation* call, gpointer self) {
          std::string m = method;
          if (m == "Notify") {
            const gchar* summary = nullptr;
            g_variant_get_child(args, 3, "&s", &summary);
            static_cast<FakeNotifications*>(self)->summaries.emplace_back(summary ? summary : "");
            g_dbus_method_invocation_return_value(call, g_variant_new("(u)", 1u));
          } else if (m == "GetCapabilities") {
            g_dbus_method_invocation_return_value(call, g_variant_new_parsed("(['actions', 'body'],)"));
          } else {
            g_dbus_method_invocation_return_value(call, nullptr);
          }
        },
        nullptr, nullptr, {}};
    auto* n = static_cast<FakeNotifications*>(self);
    n->bus_ = bus;
    n->object_ = g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", n->info_->interfaces[0],
                                                   &vtable, n, nullptr, nullptr);
  }
  GDBusNodeInfo* info_;
  guint id_;
  GDBusConnection* bus_ = nullptr;  // the shared session connection, which outlives us
  guint object_ = 0;
};

class WindowHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (run inside scripts/with-desktop.sh)";
    auto dir = platform::MakeTempDir("kavelo-host-test-");
    ASSERT_TRUE(dir);
    dir_ = *dir;
    log_ = std::make_shared<MemoryLogHandler>();
  }
  void TearDown() override {
    if (!dir_.empty()) platform::RemoveAll(dir_).Ignore();  // a leftover temporary directory is harmless
  }

  AppConfig config(std::function<std::unique_ptr<core::Core>()> make) {
    static int n = 0;
    AppConfig c;
    c.version = "9.9.9";
    c.assets = *frontend::Dist();
    c.data_dir = dir_;
    c.instance_id = "cloud.morvani.kavelo.test.p" + std::to_string(getpid()) + "n" + std::to_string(++n);
    c.logger = Logger(log_);
    c.build = [make](const Deps& deps) -> Result<std::unique_ptr<core::Core>> {
      EXPECT_TRUE(deps.open_browser && deps.clipboard);
      return make();
    };
    return c;
  }

  bool logged(const char* msg) const { return log_->Has(msg); }

  std::string dir_;
  std::shared_ptr<MemoryLogHandler> log_;
};

TEST_F(WindowHostTest, ClosingWithoutUploadsQuits) {
  Script script({
      [&] { return logged("de pagina is verbonden met de host"); },
      closeMainWindow,
  });
  script.Begin();
  Err e = host::Run(config([] { return std::make_unique<shell::testing::FakeCore>(); }));
  EXPECT_TRUE(e.ok()) << e.Text();
  EXPECT_TRUE(script.finished()) << "stopped at step " << script.reached();
  EXPECT_TRUE(logged("het venster is getoond"));
  EXPECT_TRUE(logged("de pagina is geladen"));
  EXPECT_FALSE(logged("de pagina laadt niet"));
}

std::unique_ptr<core::Core> coreWithAnUpload() {
  auto core = std::make_unique<shell::testing::FakeCore>();
  core::Job job;
  job.id = "0b6f7c52-52a3-4c8e-9f55-3f1c1d2e3a4b";
  job.state = core::JobState::kUploading;
  job.size = 100;
  core->jobs = {job};
  return core;
}

int countWindows(const std::string& title) {
  GList* all = gtk_window_list_toplevels();
  int n = 0;
  for (GList* w = all; w; w = w->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(w->data));
    if (t && title == t && gtk_widget_get_visible(GTK_WIDGET(w->data))) n++;
  }
  g_list_free(all);
  return n;
}

// Stock GNOME has no tray: hiding the window would lose it, so closing it
// during uploads asks whether to quit, once however often it is clicked.
TEST_F(WindowHostTest, ClosingDuringUploadsWithoutATrayAsksToQuit) {
  Script script({
      [&] { return logged("de pagina is verbonden met de host"); },
      closeMainWindow,
      [&] { return findWindow("Kavelo afsluiten?", true) != nullptr; },
      [&] {
        GtkWindow* question = findWindow("Kavelo afsluiten?", true);
        EXPECT_EQ(gtk_window_get_transient_for(question), findWindow("Kavelo", true)) << "the window's own dialog";
        EXPECT_TRUE(gtk_window_get_modal(question));
        return closeMainWindow();
      },
      // Time for a second dialog to appear, were one made.
      [n = 0]() mutable { return ++n > 10; },
      [&] {
        EXPECT_EQ(countWindows("Kavelo afsluiten?"), 1);
        EXPECT_NE(findWindow("Kavelo", true), nullptr) << "the window stays";
        std::raise(SIGTERM);
        return true;
      },
  });
  script.Begin();
  Err e = host::Run(config(coreWithAnUpload));
  EXPECT_TRUE(e.ok()) << e.Text();
  EXPECT_TRUE(script.finished()) << "stopped at step " << script.reached();
}

// With the window hidden, a batch of uploads that ends is one desktop
// notification, however many totals say so.
TEST_F(WindowHostTest, HiddenWindowTellsTheEndOfABatchOnce) {
  // Kept for the rest of the run, as a desktop keeps its notification
  // server: the toolkit's notification backend stays behind with the bus.
  static FakeNotifications& server = *new FakeNotifications;
  server.summaries.clear();
  shell::testing::FakeCore* core = nullptr;
  auto totals = [&](int64_t active) {
    core::Totals t;
    t.active = active;
    core->Emit(core::Event{core::EventType::kTotals, {}, t});
  };
  Script script({
      [&] { return server.owned && logged("de pagina is verbonden met de host"); },
      [&] {
        gtk_widget_hide(GTK_WIDGET(findWindow("Kavelo", true)));
        totals(1);
        totals(1);
        totals(0);
        totals(0);
        return true;
      },
      [&] { return !server.summaries.empty(); },
      [n = 0]() mutable { return ++n > 10; },  // time for a second one, were one sent
      [&] {
        EXPECT_EQ(server.summaries, std::vector<std::string>{"Uploads klaar"});
        std::raise(SIGTERM);
        return true;
      },
  });
  script.Begin();
  Err e = host::Run(config([&] {
    auto c = std::make_unique<shell::testing::FakeCore>();
    core = c.get();
    return c;
  }));
  EXPECT_TRUE(e.ok()) << e.Text();
  EXPECT_TRUE(script.finished()) << "stopped at step " << script.reached();
}

TEST_F(WindowHostTest, ClosingDuringUploadsHidesWithTheHintOnce) {
  FakeTrayWatcher tray;
  auto read_settings = [&] { return platform::ReadFile(dir_ + "/shell.json", 4096).value_or(""); };
  Script script({
      [&] { return logged("de pagina is verbonden met de host"); },
      [&] { return logged("systeemvak gevonden"); },
      closeMainWindow,
      // The window hides and the one-time hint shows.
      [&] { return findWindow("Kavelo blijft op de achtergrond werken", true) != nullptr; },
      [&] { return findWindow("Kavelo", false) != nullptr; },
      [&] { return read_settings().find("\"trayHintShown\":true") != std::string::npos; },
      [&] {
        gtk_window_close(findWindow("Kavelo blijft op de achtergrond werken", true));
        gtk_widget_show(GTK_WIDGET(findWindow("Kavelo", false)));
        return true;
      },
      closeMainWindow,
      // The next close only hides: the hint is shown with the hiding, so it
      // would be there by now.
      [&] { return findWindow("Kavelo", false) != nullptr; },
      [&] {
        EXPECT_EQ(findWindow("Kavelo blijft op de achtergrond werken", true), nullptr);
        // SIGTERM quits as the tray's "Afsluiten" would, without asking.
        std::raise(SIGTERM);
        return true;
      },
  });
  script.Begin();
  Err e = host::Run(config(coreWithAnUpload));
  EXPECT_TRUE(e.ok()) << e.Text();
  EXPECT_TRUE(script.finished()) << "stopped at step " << script.reached();
}

// Counts the toolkit's critical messages (a call on a destroyed widget)
// while it lives.
struct CountCriticals {
  explicit CountCriticals(const char* domain) : domain_(domain) {
    id_ = g_log_set_handler(
        domain, static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
        +[](const gchar* d, GLogLevelFlags level, const gchar* message, gpointer self) {
          static_cast<CountCriticals*>(self)->count++;
          g_log_default_handler(d, level, message, nullptr);
        },
        this);
  }
  ~CountCriticals() { g_log_remove_handler(domain_, id_); }
  std::atomic<int> count{0};

 private:
  const char* domain_;
  guint id_ = 0;
};

// While the program ends, the engine may take seconds to close. A click on
// the window's close button then must not let the toolkit destroy the
// window under Close, which destroys it itself afterwards.
TEST_F(WindowHostTest, CloseButtonWhileTheProgramEndsLeavesTheWindowToClose) {
  auto gate = std::make_shared<std::promise<void>>();
  std::shared_future<void> opened = gate->get_future().share();
  std::atomic<bool> closing{false};
  GtkWindow* main_window = nullptr;
  int waited = 0;
  CountCriticals criticals("Gtk");
  Script script({
      [&] { return logged("de pagina is verbonden met de host"); },
      [&] {
        main_window = findWindow("Kavelo", true);
        std::raise(SIGTERM);
        return true;
      },
      [&] { return closing.load(); },
      [&] {
        gtk_window_close(main_window);
        return true;
      },
      // Time for the close request to be handled on the loop Close drives.
      [&] { return ++waited > 10; },
      [&] {
        gate->set_value();
        return true;
      },
  });
  script.Begin();
  Err e = host::Run(config([&] {
    auto core = std::make_unique<shell::testing::FakeCore>();
    core->on_call = [&closing, opened](const std::string& call) {
      if (call != "Close") return;
      closing = true;
      opened.wait_for(std::chrono::seconds(30));
    };
    return core;
  }));
  EXPECT_TRUE(e.ok()) << e.Text();
  EXPECT_TRUE(script.finished()) << "stopped at step " << script.reached();
  EXPECT_EQ(criticals.count, 0) << "the toolkit was handed a widget it had destroyed";
}

// The page's text, read through the view as a person would see it; the
// answer lands in text once WebKit has run the script.
void readPageText(std::shared_ptr<std::string> text) {
  GtkWindow* w = findWindow("Kavelo", true);
  if (!w) return;
  GtkWidget* view = gtk_bin_get_child(GTK_BIN(w));
  webkit_web_view_evaluate_javascript(
      WEBKIT_WEB_VIEW(view), "document.body.innerText", -1, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<std::shared_ptr<std::string>*>(data);
        if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
          gchar* t = jsc_value_to_string(v);
          **out = t ? t : "";
          g_free(t);
          g_object_unref(v);
        }
        delete out;
      },
      new std::shared_ptr<std::string>(std::move(text)));
}

// WebKit keeps one script context for the values of the page's messages and
// releases it after ten seconds without use. A call that is still running
// then (a file chooser left open, a slow server) must still be answered, and
// the window must outlive the release of the context that came after it.
TEST_F(WindowHostTest, AnswersACallThatOutlivesThePagesScriptContext) {
  constexpr gint64 kPastRelease = 12 * G_USEC_PER_SEC;
  auto gate = std::make_shared<std::promise<void>>();
  std::shared_future<void> opened = gate->get_future().share();
  std::atomic<bool> held{false};
  gint64 held_at = 0, answered_at = 0;
  auto text = std::make_shared<std::string>();
  Script script({
      [&] { return held.load(); },
      [&] {
        if (held_at == 0) held_at = g_get_monotonic_time();
        return g_get_monotonic_time() - held_at > kPastRelease;
      },
      [&] {
        gate->set_value();
        return true;
      },
      [&] {
        readPageText(text);
        return text->find("ontvanger@example.org") != std::string::npos;
      },
      [&] {
        if (answered_at == 0) answered_at = g_get_monotonic_time();
        return g_get_monotonic_time() - answered_at > kPastRelease;
      },
      [&] {
        text->clear();
        return true;
      },
      [&] {
        readPageText(text);
        return text->find("ontvanger@example.org") != std::string::npos;
      },
      [&] {
        std::raise(SIGTERM);
        return true;
      },
  });
  script.Begin();
  Err e = host::Run(config([&] {
    auto core = std::make_unique<shell::testing::FakeCore>();
    core::Box box;
    box.id = "b1";
    box.recipient_email = "ontvanger@example.org";
    box.file_count = 1;
    box.total_bytes = 1234;
    core->boxes = {box};
    core->status.online = true;
    core->status.server_url = "https://kavelo.example.org";
    core->status.account = core::Account{};
    core->status.account->email = "medewerker@example.org";
    core->on_call = [&held, opened](const std::string& call) {
      if (call != "ListBoxes" || held.exchange(true)) return;
      opened.wait_for(std::chrono::seconds(60));
    };
    return core;
  }));
  EXPECT_TRUE(e.ok()) << e.Text();
  EXPECT_TRUE(script.finished()) << "stopped at step " << script.reached();
}

// The engine's two functions from the host: the browser (a fake one, in the
// session's throwaway home) and the clipboard.
TEST_F(WindowHostTest, DepsOpenTheBrowserAndFillTheClipboard) {
  if (!std::getenv("KAVELO_DESKTOP_SESSION")) GTEST_SKIP() << "needs the throwaway home of scripts/with-desktop.sh";
  const char* data_home = std::getenv("XDG_DATA_HOME");
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  ASSERT_TRUE(data_home && config_home);
  std::string urls = dir_ + "/urls.txt";
  std::string browser = dir_ + "/fake-browser.sh";
  ASSERT_TRUE(platform::WriteFileAtomic(browser, AsBytes("#!/bin/sh\necho \"$1\" >> '" + urls + "'\n"), ".tmp-", 0755).ok());
  std::string apps = std::string(data_home) + "/applications";
  ASSERT_TRUE(platform::MakeDirs(apps).ok());
  ASSERT_TRUE(platform::WriteFileAtomic(apps + "/kavelo-test-browser.desktop",
                                        AsBytes("[Desktop Entry]\nType=Application\nName=Testbrowser\nExec=" + browser +
                                                " %u\nMimeType=x-scheme-handler/https;\n"),
                                        ".tmp-", 0644)
                  .ok());
  ASSERT_TRUE(platform::MakeDirs(config_home).ok());
  ASSERT_TRUE(platform::WriteFileAtomic(std::string(config_home) + "/mimeapps.list",
                                        AsBytes("[Default Applications]\nx-scheme-handler/https=kavelo-test-browser.desktop;\n"),
                                        ".tmp-", 0644)
                  .ok());

  auto deps = std::make_shared<Deps>();
  std::atomic<bool> called{false};
  Err opened, refused, copied;
  std::thread caller;
  Script script({
      [&] { return logged("de pagina is verbonden met de host"); },
      [&] {
        // From a task, as the engine calls them.
        caller = std::thread([&] {
          opened = deps->open_browser("https://example.org/pad?x=1");
          refused = deps->open_browser("file:///etc/passwd");
          copied = deps->clipboard("https://example.org/d/abc#k=sleutel");
          called = true;
        });
        return true;
      },
      [&] { return called.load(); },
      [&] {
        gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
        EXPECT_STREQ(text, "https://example.org/d/abc#k=sleutel");
        g_free(text);
        return true;
      },
      [&] { return platform::ReadFile(urls, 4096).value_or("") == "https://example.org/pad?x=1\n"; },
      [&] {
        std::raise(SIGTERM);
        return true;
      },
  });
  script.Begin();
  AppConfig c = config([] { return std::make_unique<shell::testing::FakeCore>(); });
  auto make = c.build;
  c.build = [deps, make](const Deps& d) {
    *deps = d;
    return make(d);
  };
  Err e = host::Run(std::move(c));
  if (caller.joinable()) caller.join();
  EXPECT_TRUE(e.ok()) << e.Text();
  EXPECT_TRUE(script.finished()) << "stopped at step " << script.reached();
  EXPECT_TRUE(opened.ok()) << opened.Text();
  EXPECT_FALSE(refused.ok()) << "only web addresses go to the browser";
  EXPECT_TRUE(copied.ok()) << copied.Text();
  platform::Remove(apps + "/kavelo-test-browser.desktop").Ignore();  // the home is thrown away anyway
  platform::Remove(std::string(config_home) + "/mimeapps.list").Ignore();
}

// Without a tray host the indicator falls back to a status icon that looks
// for the icon folder in the default theme's search path and reads past the
// list's end when the folder is missing; the folder is listed beforehand,
// once however many icons are made, and the fallback then runs on the main
// loop.
TEST_F(WindowHostTest, TrayIconFolderIsInTheIconSearchPathOnce) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  auto image = frontend::Dist()->Open("brand/kavelo-app-icon.svg");
  ASSERT_TRUE(image);
  std::string folder = dir_ + "/tray";
  auto listed = [&] {
    gchar** paths = nullptr;
    gint n = 0;
    gtk_icon_theme_get_search_path(gtk_icon_theme_get_default(), &paths, &n);
    int count = 0;
    for (gint i = 0; i < n; i++) count += folder == paths[i];
    g_strfreev(paths);
    return count;
  };
  for (int round = 0; round < 2; round++) {
    GtkWidget* menu = gtk_menu_new();
    g_object_ref_sink(menu);
    GtkWidget* item = gtk_menu_item_new_with_label("Openen");
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    AppIndicator* tray = NewTrayIcon("cloud.morvani.kavelo.test.tray" + std::to_string(getpid()), std::string(*image),
                                     dir_, menu, item);
    ASSERT_NE(tray, nullptr);
    // The tile is kept as it is, under a name no panel recolours.
    EXPECT_EQ(platform::ReadFile(folder + "/kavelo-tray.svg", 1 << 20).value_or(""), *image);
    gchar* icon_name = nullptr;
    g_object_get(tray, "icon-name", &icon_name, nullptr);
    EXPECT_STREQ(icon_name, "kavelo-tray");
    g_free(icon_name);
    EXPECT_EQ(listed(), 1);
    // Past the indicator's fallback delay.
    gint64 until = g_get_monotonic_time() + 300 * 1000;
    while (g_get_monotonic_time() < until) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      g_usleep(10 * 1000);
    }
    g_object_unref(tray);
    g_object_unref(menu);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
}

}  // namespace
}  // namespace kavelo::host
