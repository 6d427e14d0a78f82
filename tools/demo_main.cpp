// kavelo-demo: sends files to one recipient through a box server in
// development mode and prints the share link.
//
//   kavelo-demo --server URL --user E-MAIL [--recipient E-MAIL] [--days N]
//               [--description TEXT] [--timeout SECONDS] [--queue-dir DIR] [--verbose] FILE...
//   kavelo-demo --resumable [--data-dir DIR] --server URL --user E-MAIL [...] FILE...
//   kavelo-demo --resume [--data-dir DIR] [--timeout SECONDS] [--verbose]
//
// Steps and progress go to standard output, the link last, on a line of its
// own after "Deellink: ". Errors go to standard error; the exit status is 0
// only when the box was shared. --queue-dir names the folder of the queue's
// job files (made when missing); without it the demo makes a temporary one.
//
// --resumable keeps the send until its link has been printed: the box's
// record and the job files in DIR (default: the program's data directory
// joined with "demo"), the box key in the system's secret store. A demo
// that stopped before printing the link, killed or failed, continues with
// --resume: the unfinished uploads go on where storage stopped, the box is
// shared and the link printed.
#include <charconv>
#include <csignal>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/context.h"
#include "demo_kept.h"
#include "demo_send.h"
#include "platform/args.h"
#include "platform/datadir.h"
#include "secret/secret.h"

namespace {

using kavelo::demo::SendOptions;

constexpr std::string_view kUsage =
    "gebruik: kavelo-demo --server URL --user E-MAIL [--recipient E-MAIL] [--days N]\n"
    "                     [--description TEKST] [--timeout SECONDEN] [--queue-dir MAP] [--verbose] BESTAND...\n"
    "       kavelo-demo --resumable [--data-dir MAP] --server URL --user E-MAIL [...] BESTAND...\n"
    "       kavelo-demo --resume [--data-dir MAP] [--timeout SECONDEN] [--verbose]\n";

bool ParseInt(std::string_view text, int& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

struct Args {
  SendOptions send;
  int timeout_seconds = 600;
  bool verbose = false;
  bool resumable = false;
  bool resume = false;
  std::string data_dir;
  bool new_box_option = false;  // an option that describes a new box was given
};

// Fills args from argv; false with a message on standard error when they do not fit.
bool Parse(const std::vector<std::string>& argv, Args& args) {
  const size_t argc = argv.size();
  for (size_t i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) {
        std::cerr << "kavelo-demo: " << a << " verwacht een waarde\n";
        return false;
      }
      out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--server" || a == "--user" || a == "--recipient" || a == "--description" || a == "--days" ||
        a == "--queue-dir")
      args.new_box_option = true;
    if (a == "--server") {
      if (!value(args.send.server)) return false;
    } else if (a == "--user") {
      if (!value(args.send.user)) return false;
    } else if (a == "--recipient") {
      if (!value(args.send.recipient)) return false;
    } else if (a == "--description") {
      if (!value(args.send.description)) return false;
    } else if (a == "--resumable") {
      args.resumable = true;
    } else if (a == "--resume") {
      args.resume = true;
    } else if (a == "--data-dir") {
      if (!value(args.data_dir)) return false;
      if (args.data_dir.empty()) {
        std::cerr << "kavelo-demo: --data-dir verwacht een map\n";
        return false;
      }
    } else if (a == "--queue-dir") {
      if (!value(args.send.queue_dir)) return false;
      if (args.send.queue_dir.empty()) {
        std::cerr << "kavelo-demo: --queue-dir verwacht een map\n";
        return false;
      }
    } else if (a == "--days" || a == "--timeout") {
      if (!value(v)) return false;
      int& target = a == "--days" ? args.send.expiry_days : args.timeout_seconds;
      if (!ParseInt(v, target) || target < 1) {
        std::cerr << "kavelo-demo: " << a << " verwacht een positief geheel getal, niet \"" << v << "\"\n";
        return false;
      }
    } else if (a == "--verbose") {
      args.verbose = true;
    } else if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      std::exit(0);
    } else if (a.starts_with("--")) {
      std::cerr << "kavelo-demo: onbekende optie " << a << "\n" << kUsage;
      return false;
    } else {
      args.send.files.emplace_back(a);
    }
  }
  if (args.resume) {
    // Everything about the box comes from the kept send.
    if (args.resumable || args.new_box_option || !args.send.files.empty()) {
      std::cerr << "kavelo-demo: --resume neemt het pakket, de server, de gebruiker en de bestanden uit de bewaarde "
                   "verzending; geef alleen --data-dir, --timeout en --verbose mee\n";
      return false;
    }
    return true;
  }
  if (!args.resumable && !args.data_dir.empty()) {
    std::cerr << "kavelo-demo: --data-dir hoort bij --resumable of --resume\n";
    return false;
  }
  if (args.resumable && !args.send.queue_dir.empty()) {
    std::cerr << "kavelo-demo: met --resumable staat de wachtrij in de map van --data-dir, niet in --queue-dir\n";
    return false;
  }
  if (args.send.server.empty() || args.send.user.empty() || args.send.files.empty()) {
    std::cerr << kUsage;
    return false;
  }
  return true;
}

// The folder of a kept send: the one given, or "demo" in the program's
// data directory.
kavelo::Result<std::string> KeptDir(const Args& args) {
  if (!args.data_dir.empty()) return args.data_dir;
  std::string dir = TRY(kavelo::platform::DataDir(kavelo::platform::PlatformName()));
  return dir + "/demo";
}

// Sends (or resumes) the kept send and prints its link; then the kept send
// is forgotten, key and all. 0 when the link was printed and nothing is
// left behind.
int RunKept(const kavelo::Context& ctx, const Args& args) {
  auto fail = [](const kavelo::Err& err) {
    std::cout.flush();
    std::cerr << "kavelo-demo: " << err.Text() << "\n";
    return 1;
  };
  auto dir = KeptDir(args);
  if (!dir) return fail(kavelo::errors::Wrap("de map van de bewaarde verzending: %w", dir.error()));
  auto secrets = kavelo::secret::NewOS();
  if (!secrets) return fail(kavelo::errors::Wrap("de sleutelopslag van het systeem: %w", secrets.error()));
  auto kept = kavelo::demo::Kept::Open(*dir, std::move(*secrets));
  if (!kept) return fail(kept.error());
  kavelo::demo::KeptBox box;
  auto link = args.resume ? kavelo::demo::Resume(ctx, **kept, args.send.logger, box, std::cout)
                          : kavelo::demo::SendKept(ctx, args.send, **kept, box, std::cout);
  if (!link) return fail(link.error());
  std::cout << "Deellink: " << *link << std::endl;
  kavelo::Wipe(*link);
  if (kavelo::Err err = (*kept)->Forget(ctx, box))
    return fail(kavelo::errors::Wrap("%w (de link staat hierboven; --resume ruimt later op)", err));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  // Paths as UTF-8 whatever the system's code page, so that any file name
  // can be sent.
  if (!Parse(kavelo::platform::Utf8Args(argc, argv), args)) return 2;
  // A closed pipe on standard output must not end the process halfway an
  // upload. (Windows has no such signal: a write to a closed pipe just fails.)
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
  args.send.logger =
      kavelo::Logger(kavelo::NewStderrLogHandler(args.verbose ? kavelo::LogLevel::Info : kavelo::LogLevel::Warn));

  auto [ctx, cancel] = kavelo::WithTimeout(kavelo::Context::Background(), std::chrono::seconds(args.timeout_seconds));
  if (args.resumable || args.resume) {
    int status = RunKept(ctx, args);
    cancel();
    return status;
  }
  auto link = kavelo::demo::Send(ctx, args.send, std::cout);
  cancel();
  if (!link) {
    std::cout.flush();
    std::cerr << "kavelo-demo: " << link.error().Text() << "\n";
    return 1;
  }
  std::cout << "Deellink: " << *link << std::endl;
  kavelo::Wipe(*link);
  return 0;
}
