// The tray icon over Ayatana AppIndicator. Without a tray host nothing shows
// and nothing fails.
#pragma once

#include <string>

typedef struct _AppIndicator AppIndicator;
typedef struct _GtkWidget GtkWidget;

namespace kavelo::host {

// A tray icon with the image and the menu; activate is the item a click on
// the icon runs. An SVG image is kept as it is (written to dir/tray as
// kavelo-tray.svg); another image is rendered at 64 pixels into dir/tray.
AppIndicator* NewTrayIcon(const std::string& id, const std::string& image, const std::string& dir, GtkWidget* menu,
                          GtkWidget* activate);

void SetTrayTooltip(AppIndicator* tray, const std::string& tooltip);

}  // namespace kavelo::host
