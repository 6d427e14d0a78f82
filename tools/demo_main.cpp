// kavelo-demo: sends files to one recipient through a box server in
// development mode and prints the share link.
//
//   kavelo-demo --server URL --user E-MAIL [--recipient E-MAIL] [--days N]
//               [--description TEXT] [--timeout SECONDS] [--queue-dir DIR] [--verbose] FILE...
//
// Steps and progress go to standard output, the link last, on a line of its
// own after "Deellink: ". Errors go to standard error; the exit status is 0
// only when the box was shared. --queue-dir names the folder of the queue's
// job files (made when missing); without it the demo makes a temporary one.
#include <charconv>
#include <csignal>
#include <iostream>
#include <string_view>

#include "base/bytes.h"
#include "base/context.h"
#include "demo_send.h"

namespace {

using kavelo::demo::SendOptions;

constexpr std::string_view kUsage =
    "gebruik: kavelo-demo --server URL --user E-MAIL [--recipient E-MAIL] [--days N]\n"
    "                     [--description TEKST] [--timeout SECONDEN] [--queue-dir MAP] [--verbose] BESTAND...\n";

bool ParseInt(std::string_view text, int& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

struct Args {
  SendOptions send;
  int timeout_seconds = 600;
  bool verbose = false;
};

// Fills args from argv; false with a message on standard error when they do not fit.
bool Parse(int argc, char** argv, Args& args) {
  for (int i = 1; i < argc; ++i) {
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
    if (a == "--server") {
      if (!value(args.send.server)) return false;
    } else if (a == "--user") {
      if (!value(args.send.user)) return false;
    } else if (a == "--recipient") {
      if (!value(args.send.recipient)) return false;
    } else if (a == "--description") {
      if (!value(args.send.description)) return false;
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
  if (args.send.server.empty() || args.send.user.empty() || args.send.files.empty()) {
    std::cerr << kUsage;
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  if (!Parse(argc, argv, args)) return 2;
  // A closed pipe on standard output must not end the process halfway an
  // upload. (Windows has no such signal: a write to a closed pipe just fails.)
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
  args.send.logger =
      kavelo::Logger(kavelo::NewStderrLogHandler(args.verbose ? kavelo::LogLevel::Info : kavelo::LogLevel::Warn));

  auto [ctx, cancel] = kavelo::WithTimeout(kavelo::Context::Background(), std::chrono::seconds(args.timeout_seconds));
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
