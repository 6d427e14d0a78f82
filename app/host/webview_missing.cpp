#include "host/webview_missing.h"

#include <gtk/gtk.h>

#include <iostream>

namespace kavelo::host {

void TellWebViewMissing(const std::string& message) {
  std::cerr << message << std::endl;
  // GTK is a dependency of its own, so the dialog can be shown without the
  // runtime that is missing.
  if (!gtk_init_check(nullptr, nullptr)) return;
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_OK, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Kavelo");
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace kavelo::host
