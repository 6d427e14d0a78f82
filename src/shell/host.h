// The window side of the shell, as the controller sees it. The application
// host implements this over its window, tray and dialogs; tests use a fake.
// Every operation may be called from any thread, including while another
// one runs; an implementation that must touch the toolkit on its main thread
// posts the work there.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace kavelo::shell {

// What the tray shows: the tooltip and which of "Alles pauzeren" and
// "Alles hervatten" are enabled.
struct TrayState {
  std::string tooltip;
  bool can_pause = false;
  bool can_resume = false;
  bool operator==(const TrayState&) const = default;
};

class Host {
 public:
  virtual ~Host() = default;

  // Sends a window event to the page: name is "kavelo:<event type>" or
  // "shell:drop", data_json the event's record as compact JSON text (an
  // object). The page's runtime is called as
  // window.__kavelo.emit(name, data). Never blocks on the page; an event
  // for a page that is not loaded yet may be dropped.
  virtual void Emit(const std::string& name, const std::string& data_json) = 0;

  // Opens the address in the system's default browser.
  virtual Err OpenURL(const std::string& url) = 0;

  // The open-file dialog over the main window: files only, several at once.
  // Blocks the calling thread (never the main thread: bridge calls run on
  // their own threads) until the user has chosen. Cancelling gives an empty
  // list; a dialog that cannot be shown gives an error.
  virtual Result<std::vector<std::string>> PickFiles() = 0;

  // Ends the application without asking; the host's shutdown hook then runs
  // Controller::Shutdown.
  virtual void Quit() = 0;

  // Shows the main window, restores it when minimised and focuses it.
  virtual void ShowWindow() = 0;

  // Sets the tray's tooltip and menu items. Returns at once.
  virtual void Tray(const TrayState& state) = 0;
};

}  // namespace kavelo::shell
