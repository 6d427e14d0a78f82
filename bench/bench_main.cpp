/*
 * Runs the benchmarks behind the registered figures and prints each figure from the best
 * repetition. Registration fills one shared list before main starts; main then picks the figures
 * to report, turns the benchmarks they need into a name filter, and runs those through a reporter
 * that remembers the highest throughput per benchmark. Only after the run are the figures worked
 * out, so one benchmark can serve several of them.
 */
#include "bench_main.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <map>
#include <set>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

namespace kavelo::bench {
namespace {

struct Figure {
  std::string name;
  std::string subject;
  std::string baseline;  // empty: a throughput
};

// A local static is built on first use, so figures can be registered from static initializers in
// other source files, whatever order those run in.
std::vector<Figure>& Figures() {
  static std::vector<Figure> figures;
  return figures;
}

// Keeps the best throughput of every benchmark while the console reporter
// prints the usual table.
class Collector : public benchmark::ConsoleReporter {
 public:
  explicit Collector(bool color) : ConsoleReporter(color ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      // Repetitions arrive as iteration runs; the aggregates (mean, median and so on) are passed
      // over, as are runs that failed.
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      auto it = r.counters.find("bytes_per_second");
      if (it == r.counters.end()) continue;
      // The function name carries no suffix for threads or arguments, so all variants of a
      // benchmark share one entry, which starts at 0.
      double& best = best_[r.run_name.function_name];
      best = std::max(best, static_cast<double>(it->second));
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double Best(const std::string& name) const {
    auto it = best_.find(name);
    return it == best_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> best_;
};

std::string Escape(const std::string& name) {
  std::string out;
  for (char c : name) {
    // The name goes into a regular expression, so anything but letters, digits and underscores
    // gets a backslash.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

bool Throughput(std::string name, std::string benchmark) {
  Figures().push_back({std::move(name), std::move(benchmark), ""});
  return true;
}

bool Ratio(std::string name, std::string subject, std::string baseline) {
  Figures().push_back({std::move(name), std::move(subject), std::move(baseline)});
  return true;
}

}  // namespace kavelo::bench

int main(int argc, char** argv) {
  using kavelo::bench::Figure;
  std::string only;
  bool repetitions_given = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--only=", 0) == 0) {
      // Taken out here, because the library would report it as an unrecognized argument.
      only = a.substr(7);
      continue;
    }
    if (a.rfind("--benchmark_repetitions", 0) == 0) repetitions_given = true;
    args.push_back(argv[i]);
  }
  std::string reps = "--benchmark_repetitions=20";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::string min_time = "--benchmark_min_time=0.1";
  if (!repetitions_given) {
    // Placed right after the program name. Giving a repetition count on the command line drops all
    // three defaults, not just the count.
    args.insert(args.begin() + 1, {reps.data(), interleave.data(), min_time.data()});
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 2;

  std::vector<Figure> wanted;
  std::set<std::string> needed;
  for (const Figure& f : kavelo::bench::Figures()) {
    if (f.name.find(only) == std::string::npos) continue;
    wanted.push_back(f);
    needed.insert(f.subject);
    if (!f.baseline.empty()) needed.insert(f.baseline);
  }
  // Text that matches no figure counts as success. Going on would also leave the filter without
  // its opening "^(".
  if (wanted.empty()) return 0;
  std::string filter;
  // For encrypt_chunk_vs_openssl this gives "^(BM_EncryptChunk|BM_OpenSSLAes256Gcm)(/.*)?$"; the
  // anchors keep BM_EncryptChunkFresh out.
  for (const std::string& b : needed) filter += (filter.empty() ? "^(" : "|") + kavelo::bench::Escape(b);
  // A benchmark run in threads or with arguments has a suffix after a slash.
  filter += ")(/.*)?$";

  kavelo::bench::Collector collector(isatty(STDERR_FILENO));
  collector.SetOutputStream(&std::cerr);
  collector.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&collector, filter);
  benchmark::Shutdown();

  int missing = 0;
  for (const Figure& f : wanted) {
    double subject = collector.Best(f.subject);
    // The 1 only lets a plain throughput pass the check below; it is never divided by.
    double baseline = f.baseline.empty() ? 1 : collector.Best(f.baseline);
    if (subject <= 0 || baseline <= 0) {
      std::fprintf(stderr, "bench: %s: no measurement\n", f.name.c_str());
      ++missing;
    } else if (f.baseline.empty()) {
      std::printf("bench: %s: %.0f MB/s\n", f.name.c_str(), subject / 1e6);
    } else {
      std::printf("bench: %s: %.3f ratio\n", f.name.c_str(), subject / baseline);
    }
  }
  std::fflush(stdout);
  return missing ? 1 : 0;
}
