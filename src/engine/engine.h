// The engine: the one object that implements core::Core. It owns the data
// directory (its lock and config.json), the event dispatcher, the shared
// HTTP client, the server choice and everything the later operations build
// on.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/http.h"
#include "base/log.h"
#include "base/result.h"
#include "base/time.h"
#include "core/core.h"

namespace kavelo::secret {
class Store;
}

namespace kavelo::engine {

struct Options {
  // Program version, shown in Status and in the user agent ("dev" when empty).
  std::string version;
  // Absolute path of the data directory; required.
  std::string data_dir;
  // The built-in server origin; empty: no default server.
  std::string default_server_url;
  // The server origin fixed by the organisation's policy; empty: no policy.
  std::string policy_server_url;
  // Where the refresh token and, in development mode, box keys are kept; required.
  std::shared_ptr<secret::Store> secrets;
  // Opens the sign-in page in the browser; empty: interactive sign-in fails.
  std::function<Err(const std::string& url)> open_browser;
  // Puts a text on the clipboard; empty: copying fails.
  std::function<Err(const std::string& text)> clipboard;
  // Accept servers in development mode and plain http:// on the loopback
  // interface.
  bool allow_dev = false;
  // The client to wrap; empty: the real HTTP client.
  std::shared_ptr<http::Client> http;
  // Where the engine logs; a default Logger is the process's default logger.
  Logger logger;
  // The clock; empty: the system clock.
  Clock now;
};

// Tuning points; the program leaves them all zero.
struct Hooks {
  // Called after each block or part the queue has confirmed.
  std::function<void()> block_confirmed;
  // First and largest retry delay of a failed upload (zero: 500 ms and 30 s).
  Duration backoff{0};
  Duration max_backoff{0};
  // Period of the queue's retry of waiting jobs (zero: 30 s).
  Duration retry_interval{0};
  // First delay of the background connection loop (zero: 2 s).
  Duration connect_backoff{0};
  // How often the chosen server is asked whether it answers again while it
  // does not (zero: 3 s).
  Duration probe_interval{0};
  // Called when a box key has been read from the key store, before it may
  // be cached; a test does here what may happen meanwhile.
  std::function<void(const std::string& box_id)> key_read;
  // Called before each local path of an offer is looked at again.
  std::function<void(const std::string& path)> describe_local;
  // Starts each of the engine's own threads: the background loops and those
  // that describe SharePoint items (empty: a plain std::thread); it may
  // throw std::system_error as a failed start does.
  std::function<std::thread(std::function<void()>)> start_thread;
};

// Builds the engine; touches no disk. Fails with invalid_input when the data
// directory is empty or relative and with secret_store when there is no
// secret store.
Result<std::unique_ptr<core::Core>> NewWithHooks(Options options, Hooks hooks);
Result<std::unique_ptr<core::Core>> New(Options options);

}  // namespace kavelo::engine
