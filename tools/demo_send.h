// The demo's one job, done the way the engine will do it: sign in to a box
// server in development mode, make a box for one recipient with a fresh key,
// write its sealed manifest, upload the files through the real upload queue,
// share the box and hand back the share link.
#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/log.h"
#include "base/result.h"
#include "demo_kept.h"

namespace kavelo::demo {

struct SendOptions {
  std::string server;  // the box server's address, e.g. "http://127.0.0.1:8080"
  std::string user;    // the e-mail address signed in with the development token
  std::string recipient = "ontvanger@example.nl";
  int expiry_days = 7;
  std::string description;
  std::vector<std::string> files;  // paths; made absolute
  // The folder of the queue's job files. The demo never resumes a job, so
  // job files found there at the start were left by a run that was killed,
  // and are removed; this run's own go at its end. Empty: a new folder in
  // the temporary directory, removed at the end (but left behind when the
  // process is killed, hence the option for scripts that clean up after it).
  std::string queue_dir;
  Logger logger;  // the queue's log
};

// Prints what happens on out (Dutch, one line per step) and returns the
// share link: origin + "/d/" + box id + "#k=" + key text. The key appears
// nowhere else.
Result<std::string> Send(const Context& ctx, const SendOptions& o, std::ostream& out);

// As Send, but the send is kept (o.queue_dir is not used): the box's record
// and its job files in the kept folder, the key in the system's secret
// store, all left in place when the demo fails or is killed, so that Resume
// can finish it. The folder must hold no other send. After printing the
// link, the caller ends the kept send with Kept::Forget.
Result<std::string> SendKept(const Context& ctx, const SendOptions& o, Kept& kept, KeptBox& sent, std::ostream& out);

// Continues the send kept in the folder: the unfinished jobs are loaded
// from their job files and resumed where storage stopped, then the box is
// shared. A box that is already shared gives its link at once. sent gets
// the kept box, for Kept::Forget.
Result<std::string> Resume(const Context& ctx, Kept& kept, const Logger& logger, KeptBox& sent, std::ostream& out);

}  // namespace kavelo::demo
