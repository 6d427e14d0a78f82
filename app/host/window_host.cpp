#include "host/window_host.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <future>
#include <thread>

#include "base/json.h"
#include "core/error.h"
#include "host/assets.h"
#include "host/launch_args.h"
#include "host/tray_icon.h"
#include "osint/osint.h"
#include "platform/datadir.h"
#include "shell/controller.h"
#include "shell/service.h"

namespace kavelo::host {

struct PickRequest {
  std::promise<Result<std::vector<std::string>>> done;
  GtkFileChooserNative* dialog = nullptr;
  WindowHost* host = nullptr;
};

namespace {

constexpr auto kShutdownDeadline = std::chrono::seconds(10);
const Err ErrClosing = errors::New("host: het venster sluit");

// ---- the page's scheme ----

void serveScheme(WebKitURISchemeRequest* request, gpointer data) {
  const FileTree& tree = *static_cast<const FileTree*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // Only the page's own host name is served.
  std::string prefix = std::string(kScheme) + "://" + kPageHost + "/";
  bool own = uri && std::string_view(uri).starts_with(prefix);
  AssetResponse r = own ? Serve(tree, method ? method : "GET", path ? path : "/") : NotFound();
  // The body is static (embedded files or fixed text), so the stream does
  // not copy it.
  GInputStream* stream = g_memory_input_stream_new_from_data(r.body.data(), static_cast<gssize>(r.body.size()), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), r.reason.c_str());
  // Setting the header map replaces the content type, so Content-Type is
  // one of the headers.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [k, v] : r.headers) soup_message_headers_append(headers, k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  // The response's own type is the bare media type; the header keeps the
  // charset.
  std::string media = r.content_type.substr(0, r.content_type.find(';'));
  webkit_uri_scheme_response_set_content_type(response, media.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// ---- toolkit callbacks ----

gboolean onMapEventCb(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<WindowHost*>(self)->onWindowMapped();
  return FALSE;
}

gboolean onDeleteEventCb(GtkWidget*, GdkEvent*, gpointer self) {
  return static_cast<WindowHost*>(self)->onDeleteEvent() ? TRUE : FALSE;
}

// The message's JavaScript value belongs to a context that WebKit shares
// for all messages and releases after a few seconds unused. Only its text
// leaves this function: a value or context kept for a later reply could
// outlive that context and be used with the next one, which corrupts
// JavaScriptCore's string tables and crashes when WebKit releases it.
void onScriptMessageCb(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  std::string text;
  if (value && jsc_value_is_string(value)) {
    gchar* t = jsc_value_to_string(value);
    if (t) text = t;
    g_free(t);
  }
  static_cast<WindowHost*>(self)->onBridgeMessage(text);
}

void onLoadChangedCb(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event == WEBKIT_LOAD_FINISHED) static_cast<WindowHost*>(self)->onPageLoaded();
}

gboolean onLoadFailedCb(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self) {
  static_cast<WindowHost*>(self)->onLoadFailed(uri ? uri : "", error ? error->message : "");
  return FALSE;
}

void onWebProcessTerminatedCb(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                   ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory_limit"
                                                                         : "ended";
  static_cast<WindowHost*>(self)->onWebProcessGone(why);
}

// The page never navigates away from its scheme. A link to the web opens
// in the browser instead; everything else is refused.
gboolean onDecidePolicyCb(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer self) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  std::string uri = webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
  std::string own = std::string(kScheme) + "://" + kPageHost + "/";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri.starts_with(own)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  static_cast<WindowHost*>(self)->logRefused(uri);
  if (webkit_navigation_action_is_user_gesture(action) && (uri.starts_with("https://") || uri.starts_with("http://"))) {
    auto* host = static_cast<WindowHost*>(self);
    if (Err e = host->OpenURL(uri)) e.Ignore();  // a link the browser cannot open stays where it was
  }
  return TRUE;
}

gboolean onContextMenuCb(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;  // no context menu outside development builds
}

// Files dropped on the window: their paths go to the page as "shell:drop";
// the web view itself would open the first file in place of the page.
void onDragDataReceivedCb(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                          guint time, gpointer self) {
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return;
  std::vector<std::string> paths;
  for (gchar** u = uris; *u; u++) {
    if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  if (paths.empty()) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  gtk_drag_finish(context, TRUE, FALSE, time);
  static_cast<WindowHost*>(self)->onDrop(std::move(paths));
}

void onPickResponseCb(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* request = static_cast<PickRequest*>(data);
  std::vector<std::string> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f; f = f->next) {
      paths.emplace_back(static_cast<char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
  }
  request->host->finishPick(request, std::move(paths));
}

WebKitWebView* onCreateWebViewCb(WebKitAutomationSession*, gpointer self) {
  return static_cast<WindowHost*>(self)->automationView();
}

void onAutomationStartedCb(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, kAutomationBrowserName);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(onCreateWebViewCb), self);
}

void onViewCloseCb(WebKitWebView*, gpointer self) { static_cast<WindowHost*>(self)->onViewClose(); }

GtkWidget* menuItem(GtkWidget* menu, const char* label, void (*activate)(GtkMenuItem*, gpointer), gpointer self) {
  GtkWidget* item = gtk_menu_item_new_with_label(label);
  g_signal_connect(item, "activate", G_CALLBACK(activate), self);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  return item;
}

void separator(GtkWidget* menu) { gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new()); }

GdkPixbuf* loadImage(const std::string& bytes, int size) {
  if (bytes.empty()) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  gdk_pixbuf_loader_set_size(loader, size, size);
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf) g_object_ref(pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pixbuf;
}

}  // namespace

WindowHost::WindowHost(GtkApplication* app, const AppConfig& config)
    : app_(app), config_(config), log_(config.logger), calls_(WithCancel(Context::Background())) {}

WindowHost::~WindowHost() = default;

void WindowHost::onMain(std::function<void()> fn) { main_.Run(std::move(fn)); }

void WindowHost::spawn(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    tasks_++;
  }
  std::thread([this, fn = std::move(fn)]() mutable {
    fn();
    // What the task holds goes before Close may see it ended.
    fn = nullptr;
    std::lock_guard lock(mu_);
    tasks_--;
  }).detach();
}

void WindowHost::whenStarted(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    if (!started_) {
      waiting_.push_back(std::move(fn));
      return;
    }
  }
  fn();
}

void WindowHost::markStarted() {
  std::vector<std::function<void()>> run;
  {
    std::lock_guard lock(mu_);
    started_ = true;
    run.swap(waiting_);
  }
  if (run.empty()) return;
  spawn([run = std::move(run)] {
    for (const auto& fn : run) fn();
  });
}

// ---- building ----

void WindowHost::Open() {
  if (opened_) return;
  opened_ = true;
  // The tray keeps the program alive while the window is hidden.
  g_application_hold(G_APPLICATION(app_));
  // What a click on one of the program's notifications does.
  GSimpleAction* show = g_simple_action_new("show-window", nullptr);
  g_signal_connect(show, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer self) {
                     static_cast<WindowHost*>(self)->ShowWindow();
                   }),
                   this);
  g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(show));
  g_object_unref(show);
  buildWindow();
  // The web process starts and loads the page while the engine is built
  // (which opens the keyring over the session bus): that work is then no
  // longer on the way to the page's first paint. The page's first call
  // cannot arrive before this returns to the main loop, and by then the
  // bridge exists.
  webkit_web_view_load_uri(view_, kPageURL);
  gtk_widget_show_all(window_);
  buildTray();
  startEngine();
  if (!config_.args.empty()) {
    gchar* cwd = g_get_current_dir();
    launch(config_.args, cwd ? cwd : "");
    g_free(cwd);
  }
}

void WindowHost::launch(const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<std::vector<std::string>> launches = LaunchesFor(args, cwd);
  spawn([this, launches = std::move(launches)] {
    for (const std::vector<std::string>& one : launches)
      whenStarted([this, one] { controller_->HandleLaunch(one); });
  });
}

void WindowHost::buildWindow() {
  // The page's data lives only in memory: it is served without caching and
  // keeps nothing of its own.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_sandbox_enabled(web_context_, TRUE);
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(web_context_, kScheme, serveScheme, &config_.assets, nullptr);
  if (config_.automation) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(onAutomationStartedCb), this);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, (std::string("script-message-received::") + kMessageHandler).c_str(),
                   G_CALLBACK(onScriptMessageCb), this);
  webkit_user_content_manager_register_script_message_handler(content, kMessageHandler);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, config_.dev);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                       content, "settings", settings, "is-controlled-by-automation",
                                       config_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  g_object_unref(settings);
  g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChangedCb), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(onLoadFailedCb), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(onWebProcessTerminatedCb), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicyCb), this);
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(onDragDataReceivedCb), this);
  g_signal_connect(view_, "close", G_CALLBACK(onViewCloseCb), this);
  if (!config_.dev) g_signal_connect(view_, "context-menu", G_CALLBACK(onContextMenuCb), this);

  window_ = gtk_application_window_new(app_);
  gtk_widget_set_name(window_, "main");
  gtk_window_set_title(GTK_WINDOW(window_), "Kavelo");
  gtk_window_set_default_size(GTK_WINDOW(window_), 980, 740);
  GdkGeometry min{};
  min.min_width = 560;
  min.min_height = 480;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &min, GDK_HINT_MIN_SIZE);
  if (GdkPixbuf* icon = loadImage(config_.icon, 256)) {
    gtk_window_set_icon(GTK_WINDOW(window_), icon);
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(onDeleteEventCb), this);
  g_signal_connect(window_, "map-event", G_CALLBACK(onMapEventCb), this);
}

void WindowHost::buildTray() {
  tray_menu_ = gtk_menu_new();
  g_object_ref_sink(tray_menu_);
  GtkWidget* open = menuItem(tray_menu_, "Openen", [](GtkMenuItem*, gpointer s) { static_cast<WindowHost*>(s)->onTrayOpen(); }, this);
  separator(tray_menu_);
  pause_item_ = menuItem(tray_menu_, "Alles pauzeren", [](GtkMenuItem*, gpointer s) { static_cast<WindowHost*>(s)->onTrayPause(); }, this);
  resume_item_ = menuItem(tray_menu_, "Alles hervatten", [](GtkMenuItem*, gpointer s) { static_cast<WindowHost*>(s)->onTrayResume(); }, this);
  separator(tray_menu_);
  menuItem(tray_menu_, "Afsluiten", [](GtkMenuItem*, gpointer s) { static_cast<WindowHost*>(s)->onTrayQuit(); }, this);
  gtk_widget_set_sensitive(pause_item_, FALSE);
  gtk_widget_set_sensitive(resume_item_, FALSE);
  gtk_widget_show_all(tray_menu_);
  tray_watch_ = std::make_unique<TrayWatch>([this](bool host) {
    log_.Info(host ? "systeemvak gevonden" : "geen systeemvak");
  });
  tray_ = NewTrayIcon(config_.instance_id.empty() ? kDefaultInstanceID : config_.instance_id,
                      config_.tray_icon.empty() ? config_.icon : config_.tray_icon, config_.data_dir, tray_menu_, open);
}

void WindowHost::startEngine() {
  Deps deps;
  deps.open_browser = [this](const std::string& url) { return OpenURL(url); };
  deps.clipboard = [this](const std::string& text) { return SetClipboard(text); };

  shell::Options opts;
  if (config_.build) {
    // Building the engine looks up the system's secret store over the
    // session bus, which may take seconds to answer (or not answer at all
    // until its bound): it runs on a worker thread while the main loop goes
    // on, so the window stays responsive. Until the controller exists, the
    // toolkit callbacks that need it do nothing.
    auto pending = std::async(std::launch::async, [build = config_.build, deps] { return build(deps); });
    while (pending.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      pending.wait_for(std::chrono::milliseconds(5));
    }
    auto built = pending.get();
    if (built) {
      opts.core = std::shared_ptr<core::Core>(std::move(*built));
    } else {
      opts.build_err = built.error();
    }
  } else {
    opts.build_err = errors::New("host: geen kern in deze build");
  }
  opts.host = this;
  opts.version = config_.version;
  opts.platform = std::string(platform::PlatformName());
  opts.data_dir = config_.data_dir;
  opts.dev = config_.dev;
  if (!config_.exe_path.empty()) {
    std::string exe = config_.exe_path;
    opts.register_menu = [exe](bool on) { return osint::Register(exe, on); };
  }
  opts.logger = log_;
  controller_ = std::make_unique<shell::Controller>(std::move(opts));
  service_ = std::make_unique<shell::Service>(*controller_);
  spawn([this] {
    controller_->Start();
    markStarted();
  });
}

// ---- closing ----

void WindowHost::Close() {
  if (!opened_ || closed_) return;
  closed_ = true;
  quitting_ = true;
  // The engine may take a while to stop; the window goes at once, so that
  // nobody works in a page that no longer answers.
  if (window_) gtk_widget_hide(window_);
  calls_.second();
  for (PickRequest* p : std::set<PickRequest*>(picks_)) finishPick(p, ErrClosing);

  auto [ctx, cancel] = WithTimeout(Context::Background(), kShutdownDeadline);
  // The main loop has ended; work that tasks still post to it (a clipboard
  // request, a reply) is run here so that no task waits forever.
  auto drain_until = [](const std::function<bool()>& done) {
    while (!done()) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  std::atomic<bool> stopped{false};
  std::thread stop([this, &stopped, ctx = ctx] {
    if (controller_) controller_->Shutdown(ctx);
    stopped = true;
  });
  drain_until([&] { return stopped.load(); });
  stop.join();
  cancel();
  drain_until([this] {
    std::lock_guard lock(mu_);
    return tasks_ == 0;
  });
  while (g_main_context_iteration(nullptr, FALSE)) {
  }

  service_.reset();
  controller_.reset();
  if (tray_) g_object_unref(tray_);
  tray_ = nullptr;
  tray_watch_.reset();
  if (dialog_) gtk_widget_destroy(dialog_);
  dialog_ = nullptr;
  if (tray_menu_) g_object_unref(tray_menu_);
  tray_menu_ = nullptr;
  if (window_) gtk_widget_destroy(window_);
  window_ = nullptr;
  view_ = nullptr;
  if (web_context_) g_object_unref(web_context_);
  web_context_ = nullptr;
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// The window is destroyed only by Close. Letting GTK destroy it on a click
// of its close button while the program ends would leave Close a freed
// window.
bool WindowHost::onDeleteEvent() {
  if (!controller_) return true;  // still starting: see startEngine
  if (!quitting_ && !closed_) {
    bool tray = tray_watch_ && tray_watch_->Available();
    spawn([this, tray] { onClose(tray); });
  }
  return true;
}

void WindowHost::onClose(bool tray) {
  // Hidden without a tray, the window could not be found again: the program
  // would run on unseen. Closing then means quitting, after the question
  // when uploads run.
  if (!tray) {
    requestQuit();
    return;
  }
  switch (controller_->OnWindowClose()) {
    case shell::CloseAction::kQuit:
      Quit();
      break;
    case shell::CloseAction::kHide:
      onMain([this] {
        if (window_) gtk_widget_hide(window_);
      });
      break;
    case shell::CloseAction::kHideWithHint:
      onMain([this] {
        if (window_) gtk_widget_hide(window_);
        showInfo("Kavelo blijft op de achtergrond werken",
                 "Je uploads gaan door. Je vindt Kavelo in het systeemvak; kies daar \"Afsluiten\" om te stoppen.");
      });
      break;
    case shell::CloseAction::kAskQuit:
      onMain([this] { askQuit(); });
      break;
  }
}

void WindowHost::requestQuit() {
  if (controller_ && controller_->QuitNeedsConfirm()) {
    onMain([this] { askQuit(); });
  } else {
    Quit();
  }
}

GtkWidget* WindowHost::newDialog(int type, const std::string& title, const std::string& message) {
  if (closed_) return nullptr;
  if (dialog_) {
    // A second click on the close button brings the open question to the
    // front instead of stacking another one under it.
    gtk_window_present(GTK_WINDOW(dialog_));
    return nullptr;
  }
  // Modal to the window while it shows; a hidden window cannot own it.
  GtkWindow* parent = window_ && gtk_widget_get_visible(window_) ? GTK_WINDOW(window_) : nullptr;
  auto flags = static_cast<GtkDialogFlags>(GTK_DIALOG_DESTROY_WITH_PARENT | (parent ? GTK_DIALOG_MODAL : 0));
  GtkWidget* dialog = gtk_message_dialog_new(parent, flags, static_cast<GtkMessageType>(type), GTK_BUTTONS_NONE, "%s",
                                             title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  dialog_ = dialog;
  g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget* d, gpointer self) {
                     auto* host = static_cast<WindowHost*>(self);
                     if (host->dialog_ == d) host->dialog_ = nullptr;
                   }),
                   this);
  return dialog;
}

void WindowHost::showInfo(const std::string& title, const std::string& message) {
  GtkWidget* dialog = newDialog(GTK_MESSAGE_INFO, title, message);
  if (!dialog) return;
  gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", GTK_RESPONSE_OK);
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

void WindowHost::askQuit() {
  constexpr int kQuitResponse = 1;
  GtkWidget* dialog = newDialog(GTK_MESSAGE_QUESTION, "Kavelo afsluiten?",
                                "Er lopen nog uploads. Als je afsluit, gaan ze verder zodra je Kavelo weer opent.");
  if (!dialog) return;
  // GNOME's order: the safe choice first, the action last.
  gtk_dialog_add_button(GTK_DIALOG(dialog), "Annuleren", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "Afsluiten", kQuitResponse);
  // Escape and closing the dialog answer "Annuleren" as well.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer self) {
                     gtk_widget_destroy(GTK_WIDGET(d));
                     if (response == kQuitResponse) static_cast<WindowHost*>(self)->Quit();
                   }),
                   this);
  gtk_widget_show(dialog);
}

// ---- shell::Host ----

void WindowHost::Emit(const std::string& name, const std::string& data_json) {
  std::string script = EmitScript(name, data_json);
  if (script.empty()) {
    log_.Warn("venstergebeurtenis zonder geldige gegevens", {{"event", name}});
    return;
  }
  onMain([this, script = std::move(script), name, data_json] {
    answerPage(script);
    if (auto n = notes_.OnEvent(name, data_json)) notify(*n);
  });
}

void WindowHost::notify(const Notification& n) {
  if (!window_ || closed_) return;
  if (gtk_widget_get_visible(window_) && gtk_window_is_active(GTK_WINDOW(window_))) return;
  GNotification* note = g_notification_new(n.title.c_str());
  g_notification_set_body(note, n.body.c_str());
  // A click shows the window (the action registered at Open).
  g_notification_set_default_action(note, "app.show-window");
  g_application_send_notification(G_APPLICATION(app_), n.id.c_str(), note);
  g_object_unref(note);
}

Err WindowHost::OpenURL(const std::string& url) {
  // Only web addresses: anything else could start an arbitrary handler.
  if (!url.starts_with("https://") && !url.starts_with("http://")) return errors::New("host: geen webadres");
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    Err e = errors::New(std::string("host: browser: ") + (error ? error->message : "onbekende fout"));
    if (error) g_error_free(error);
    return e;
  }
  return Err();
}

Result<std::vector<std::string>> WindowHost::PickFiles() {
  if (main_.IsCurrent()) return errors::New("host: bestandsvenster op de hoofddraad");
  auto* request = new PickRequest;
  request->host = this;
  auto result = request->done.get_future();
  onMain([this, request] {
    if (closed_ || !window_) {
      request->done.set_value(ErrClosing);
      delete request;
      return;
    }
    request->dialog = gtk_file_chooser_native_new("Bestanden kiezen", GTK_WINDOW(window_), GTK_FILE_CHOOSER_ACTION_OPEN,
                                                  "_Kiezen", "_Annuleren");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(request->dialog);
    gtk_file_chooser_set_select_multiple(chooser, TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_create_folders(chooser, TRUE);
    g_signal_connect(request->dialog, "response", G_CALLBACK(onPickResponseCb), request);
    picks_.insert(request);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(request->dialog));
  });
  return result.get();
}

void WindowHost::finishPick(PickRequest* request, Result<std::vector<std::string>> result) {
  if (!picks_.erase(request)) return;
  request->done.set_value(std::move(result));
  if (request->dialog) {
    g_signal_handlers_disconnect_by_data(request->dialog, request);
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(request->dialog));
    g_object_unref(request->dialog);
  }
  delete request;
}

Err WindowHost::SetClipboard(const std::string& text) {
  auto copy = [this, text]() -> bool {
    if (closed_ || !window_) return false;
    GtkClipboard* clipboard = gtk_clipboard_get_for_display(gdk_display_get_default(), GDK_SELECTION_CLIPBOARD);
    if (!clipboard) return false;
    gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
    gtk_clipboard_store(clipboard);
    return true;
  };
  bool ok;
  if (main_.IsCurrent()) {
    ok = copy();
  } else {
    auto done = std::make_shared<std::promise<bool>>();
    auto result = done->get_future();
    onMain([copy, done] { done->set_value(copy()); });
    ok = result.get();
  }
  if (ok) return Err();
  return core::NewError(core::Code::kInternal, "De link kon niet naar het klembord.", false, ErrClosing);
}

void WindowHost::Quit() {
  quitting_ = true;
  onMain([this] { g_application_quit(G_APPLICATION(app_)); });
}

void WindowHost::ShowWindow() {
  onMain([this] {
    if (!window_ || closed_) return;
    // With the second start's startup id (X11) or activation token
    // (Wayland), the window manager lets the window come to the front
    // instead of only marking it as wanting attention.
    if (!startup_id_.empty()) {
      gtk_window_set_startup_id(GTK_WINDOW(window_), startup_id_.c_str());
      startup_id_.clear();
    }
    gtk_widget_show(window_);
    gtk_window_deiconify(GTK_WINDOW(window_));
    gtk_window_present(GTK_WINDOW(window_));
  });
}

void WindowHost::Tray(const shell::TrayState& state) {
  onMain([this, state] {
    if (closed_) return;
    if (tray_) SetTrayTooltip(tray_, state.tooltip);
    if (pause_item_) gtk_widget_set_sensitive(pause_item_, state.can_pause);
    if (resume_item_) gtk_widget_set_sensitive(resume_item_, state.can_resume);
  });
}

// ---- the page ----

void WindowHost::onBridgeMessage(const std::string& text) {
  BridgeCall call = ParseCall(text);
  if (call.id == 0) {
    log_.Warn("onleesbaar bericht van de pagina");
    return;
  }
  if (call.method.empty() || closed_ || !service_) {
    answerPage(FailScript(call.id, "kavelo: ongeldig bericht"));
    return;
  }
  if (!page_connected_.exchange(true)) log_.Info("de pagina is verbonden met de host", {{"method", call.method}});
  spawn([this, call = std::move(call)] {
    std::string answer = service_->Call(calls_.first, call.method, call.args);
    std::string script = AnswerScript(call.id, answer);
    onMain([this, script = std::move(script), method = call.method, answer = std::move(answer)] {
      answerPage(script);
      if (auto n = notes_.OnAnswer(method, answer)) notify(*n);
    });
  });
}

// Answers go the way events go, as a script run in the page; once closing
// has begun the page is going away and nothing is run in it.
void WindowHost::answerPage(const std::string& script) {
  if (view_ && !closed_) webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void WindowHost::onDrop(std::vector<std::string> paths) {
  if (controller_) controller_->HandleDrop(paths);
}

void WindowHost::onWindowMapped() {
  if (!window_logged_) log_.Info("het venster is getoond");
  window_logged_ = true;
}

void WindowHost::onPageLoaded() { log_.Info("de pagina is geladen", {{"uri", webkit_web_view_get_uri(view_)}}); }

void WindowHost::onLoadFailed(const std::string& uri, const std::string& error) {
  log_.Error("de pagina laadt niet", {{"uri", uri.substr(0, uri.find_first_of("?#"))}, {"err", error}});
}

void WindowHost::onWebProcessGone(const char* reason) {
  log_.Error("het webproces van het venster is gestopt", {{"reason", reason}});
  if (!closed_ && view_) webkit_web_view_load_uri(view_, kPageURL);
}

// Once Close has begun no new task starts: Close waits only for the tasks
// that run by then, and then destroys the controller.
void WindowHost::onTrayPause() {
  if (!closed_ && controller_) spawn([this] { controller_->PauseAll(); });
}
void WindowHost::onTrayResume() {
  if (!closed_ && controller_) spawn([this] { controller_->ResumeAll(); });
}
void WindowHost::onTrayQuit() {
  if (!closed_) spawn([this] { requestQuit(); });
}

void WindowHost::RemoteLaunch(std::vector<std::string> args, const std::string& cwd, const std::string& startup_id) {
  if (closed_) return;  // the program is ending; the window would not show
  if (!startup_id.empty()) startup_id_ = startup_id;
  launch(args, cwd);
}

void WindowHost::logRefused(const std::string& uri) {
  // The address is cut at its query: it may carry a token.
  log_.Warn("navigatie van het venster geweigerd", {{"uri", uri.substr(0, uri.find_first_of("?#"))}});
}

WebKitWebView* WindowHost::automationView() { return view_; }

void WindowHost::onViewClose() {
  // A WebDriver session ends by closing its view.
  if (config_.automation) Quit();
}

}  // namespace kavelo::host
