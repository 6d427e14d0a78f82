#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <string>
#include <vector>

#include "host/app.h"
#include "host/window_host.h"

namespace kavelo::host {

namespace {

// Every start reaches the first instance's command-line handler: its own
// (local) start opens the window; a second start (remote) hands over its
// arguments without the program path and ends.
int onCommandLine(GApplication*, GApplicationCommandLine* cmdline, gpointer self) {
  auto* host = static_cast<WindowHost*>(self);
  if (!g_application_command_line_get_is_remote(cmdline)) {
    host->Open();
    return 0;
  }
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(cmdline, &argc);
  std::vector<std::string> args;
  for (int i = 1; i < argc; i++) args.emplace_back(argv[i]);
  g_strfreev(argv);
  // Relative paths belong to the second start's own working directory.
  const gchar* cwd = g_application_command_line_get_cwd(cmdline);
  // The second start's right to bring a window to the front: its startup
  // id on X11, its activation token on Wayland, as the toolkit passed it.
  std::string startup_id;
  if (GVariant* data = g_application_command_line_get_platform_data(cmdline)) {
    for (const char* key : {"activation-token", "desktop-startup-id"}) {
      const gchar* value = nullptr;
      if (startup_id.empty() && g_variant_lookup(data, key, "&s", &value) && value) startup_id = value;
    }
    g_variant_unref(data);
  }
  host->RemoteLaunch(std::move(args), cwd ? cwd : "", startup_id);
  return 0;
}

// SIGINT and SIGTERM end the program the way "Afsluiten" does: the engine
// closes and uploads stay resumable.
gboolean onStopSignal(gpointer self) {
  static_cast<WindowHost*>(self)->Quit();
  return G_SOURCE_CONTINUE;
}

}  // namespace

Err Run(AppConfig config) {
  std::string id = config.instance_id.empty() ? kDefaultInstanceID : config.instance_id;
  // The window's class on X11 (WM_CLASS) is the program's name: the
  // application id, which the desktop entry names as its StartupWMClass, so
  // docks and the app grid show the entry's icon for the window. (On Wayland
  // the toolkit sends the application id itself.)
  g_set_prgname(id.c_str());
  // Notifications through org.freedesktop.Notifications, which every
  // desktop serves: GNOME's own backend would look for a desktop entry
  // named after the application id, and the package's entry is named
  // cloud.morvani.kavelo.desktop. A choice made in the environment stays.
  g_setenv("GNOTIFICATION_BACKEND", "freedesktop", FALSE);
  if (!gtk_init_check(nullptr, nullptr)) return errors::New("geen beeldscherm gevonden");
  auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE |
                                              (config.automation ? G_APPLICATION_NON_UNIQUE : 0));
  g_set_application_name("Kavelo");
  GtkApplication* app = gtk_application_new(id.c_str(), flags);

  // The arguments go to the first instance as they are, after a program
  // path of our own.
  std::vector<std::string> argv_text = {config.exe_path.empty() ? "kavelo-desktop" : config.exe_path};
  argv_text.insert(argv_text.end(), config.args.begin(), config.args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  int status;
  {
    WindowHost host(app, config);
    g_signal_connect(app, "command-line", G_CALLBACK(onCommandLine), &host);
    guint sigint = g_unix_signal_add(SIGINT, onStopSignal, &host);
    guint sigterm = g_unix_signal_add(SIGTERM, onStopSignal, &host);
    status = g_application_run(G_APPLICATION(app), static_cast<int>(argv_text.size()), argv.data());
    host.Close();
    g_source_remove(sigint);
    g_source_remove(sigterm);
  }
  g_object_unref(app);
  if (status != 0) return errors::New("de toepassing eindigde met code " + std::to_string(status));
  return Err();
}

}  // namespace kavelo::host
