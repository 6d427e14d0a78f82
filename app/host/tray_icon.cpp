#include "host/tray_icon.h"

#include <gtk/gtk.h>

// The indicator's header marks its whole interface deprecated in favour of
// a library that is not packaged here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <libayatana-appindicator/app-indicator.h>

#include "platform/fs.h"

namespace kavelo::host {

namespace {

// The tray shows the application's tile, a light parcel on a dark tile,
// under a name of its own: it reads on light and dark panels alike, also in
// trays that cannot recolour a symbolic icon (an XEmbed tray knows nothing
// of the panel's colours), and no panel turns the tile into a silhouette,
// as it would with a "-symbolic" name.
constexpr const char* kIconName = "kavelo-tray";

bool isSvg(const std::string& image) {
  return image.find("<svg") != std::string::npos && image.find("<svg") < 512;
}

// Puts the image into dir as the tray's icon, and returns its name in the
// icon theme; empty when it cannot.
std::string writeIcon(const std::string& image, const std::string& dir) {
  if (image.empty() || dir.empty()) return {};
  if (platform::MakeDirs(dir, 0700)) return {};
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  gdk_pixbuf_loader_set_size(loader, 64, 64);
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(image.data()), image.size(), nullptr);
  ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  std::string name;
  if (pixbuf && isSvg(image)) {
    // Kept as SVG: sharp at whatever size the panel asks for.
    std::string path = dir + "/" + kIconName + ".svg";
    if (!platform::WriteFileAtomic(path, AsBytes(image), ".kavelo-", 0600)) name = kIconName;
  } else if (pixbuf) {
    std::string path = dir + "/" + kIconName + ".png";
    if (gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr)) name = kIconName;
  }
  g_object_unref(loader);
  return name;
}

// Appends dir to the default icon theme's search path unless it is there.
void addIconSearchPath(const std::string& dir) {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  if (!theme) return;
  gchar** paths = nullptr;
  gint n = 0;
  gtk_icon_theme_get_search_path(theme, &paths, &n);
  bool found = false;
  for (gint i = 0; i < n && !found; i++) found = paths[i] && dir == paths[i];
  g_strfreev(paths);
  if (!found) gtk_icon_theme_append_search_path(theme, dir.c_str());
}

}  // namespace

AppIndicator* NewTrayIcon(const std::string& id, const std::string& image, const std::string& dir, GtkWidget* menu,
                          GtkWidget* activate) {
  std::string icon_dir = dir.empty() ? "" : dir + "/tray";
  std::string name = writeIcon(image, icon_dir);
  bool own = !name.empty();
  AppIndicator* tray =
      app_indicator_new(id.c_str(), own ? name.c_str() : "mail-send", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (own) {
    // Without a tray host the indicator falls back to a GtkStatusIcon, and
    // that fallback looks for this folder in the default icon theme's
    // search path with a loop that runs past the end of the list when the
    // folder is not there (and then crashes at times). Listed beforehand, it
    // is found within the list.
    addIconSearchPath(icon_dir);
    app_indicator_set_icon_theme_path(tray, icon_dir.c_str());
  }
  app_indicator_set_title(tray, "Kavelo");
  app_indicator_set_menu(tray, GTK_MENU(menu));
  app_indicator_set_secondary_activate_target(tray, activate);
  app_indicator_set_status(tray, APP_INDICATOR_STATUS_ACTIVE);
  return tray;
}

void SetTrayTooltip(AppIndicator* tray, const std::string& tooltip) { app_indicator_set_title(tray, tooltip.c_str()); }

}  // namespace kavelo::host

#pragma GCC diagnostic pop
