// The shared main of the Google Benchmark programs. A program registers its
// benchmarks as usual and names the figures it reports:
//
//   KAVELO_BENCH_THROUGHPUT("encrypt_chunk", "BM_EncryptChunk");
//   KAVELO_BENCH_RATIO("encrypt_chunk_vs_openssl", "BM_EncryptChunk", "BM_OpenSSLAes256Gcm");
//
// Every benchmark runs several times, interleaved with the others, and
// counts its best repetition, so that a load elsewhere on the machine
// disturbs a ratio as little as possible. Figures go to standard output as
// "bench: NAME: VALUE UNIT"; the benchmark library's table goes to standard
// error. `--only=TEXT` runs just the figures whose names contain TEXT, and
// the benchmarks they need. Throughput needs state.SetBytesProcessed().
#pragma once

#include <string>

namespace kavelo::bench {

// "bench: NAME: N MB/s" (10^6 bytes per second) of one benchmark.
bool Throughput(std::string name, std::string benchmark);
// "bench: NAME: R ratio": the throughput of subject over that of baseline.
bool Ratio(std::string name, std::string subject, std::string baseline);

}  // namespace kavelo::bench

#define KAVELO_BENCH_CONCAT2(a, b) a##b
#define KAVELO_BENCH_CONCAT(a, b) KAVELO_BENCH_CONCAT2(a, b)
#define KAVELO_BENCH_THROUGHPUT(name, benchmark) \
  static const bool KAVELO_BENCH_CONCAT(kavelo_figure_, __LINE__) = ::kavelo::bench::Throughput(name, benchmark)
#define KAVELO_BENCH_RATIO(name, subject, baseline) \
  static const bool KAVELO_BENCH_CONCAT(kavelo_figure_, __LINE__) = \
      ::kavelo::bench::Ratio(name, subject, baseline)
