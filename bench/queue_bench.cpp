// The upload queue end to end against the local box server, beside plain
// libcurl putting the same number of bytes to the same storage endpoint with
// 3 transfers in parallel, in the same run. One 1 GiB file of random bytes on
// tmpfs goes through the whole queue: job file, reading, sealing,
// fingerprinting, journalling, storage puts and completion. The job files
// live on disk (the system's temporary directory, unless that is tmpfs too),
// as a user's do, so that every journal record pays for its flush.
//
// Each measurement runs in a child process of its own, so that its peak
// memory and its CPU time (getrusage) are its own; the box server runs in
// this process.
//
//   queue_bench [--only=TEXT]
//
// prints, for MODE blocks and parts (8 chunks per part):
//   bench: queue_MODE_upload: N MB/s
//   bench: curl_MODE_upload: N MB/s
//   bench: queue_MODE_vs_curl: R ratio
//   bench: queue_MODE_peak_rss: N MiB
//   bench: queue_MODE_cpu: N core-s/GiB          user + system time of the queue's process
//   bench: queue_MODE_floor_cpu: N core-s/GiB    bare OpenSSL sealing and SHA-256 on one
//                                                core, plus curl's own CPU to send the bytes
//   bench: queue_MODE_cpu_vs_floor: R ratio
//   bench: queue_MODE_cpu_vs_floor_and_read: R ratio   the floor plus reading the file
//
// The baseline alone, against a box server that runs elsewhere
// (bench/app_upload.sh): `queue_bench --box ORIGIN` makes its box, then
// `queue_bench --size=BYTES --curl ORIGIN MODE` prints "SECS RSS FILE_ID CPU 0".
//
// Over a link between two network namespaces (bench/wan.sh sets them up):
//
//   queue_bench --prefix=wan --listen=ADDR --client-netns=NAME [--modes=blocks,parts]
//               [--size-mib=N] [--rounds=N]
//
// serves on ADDR (an address of the namespace this runs in) and runs both
// uploaders in namespace NAME, printing PREFIX_MODE_upload,
// PREFIX_curl_MODE_upload and PREFIX_MODE_vs_curl. Development sign-in
// trusts any address and so serves only loopback; off loopback the server
// accepts one random token of this run instead, which reaches the children
// in their environment (never on a command line).
#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/client.h"
#include "api/storage.h"
#include "base/http_curl.h"
#include "crypto/chunk.h"
#include "devserver/server.h"
#include "platform/fs.h"
#include "queue/local_source.h"
#include "queue/manager.h"

extern char** environ;

using namespace kavelo;
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr int kPerPart = 8;
constexpr const char* kBox = "b0b0b0b0-1111-4222-8333-444455556666";
constexpr const char* kDevToken = "dev:bench@example.org";
constexpr const char* kTokenEnv = "KAVELO_BENCH_TOKEN";
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

// Set once from the command line (the parent's, or a child's own).
int64_t file_size = int64_t{1} << 30;

std::string Token() {
  const char* t = std::getenv(kTokenEnv);
  return t && *t ? std::string(t) : std::string(kDevToken);
}

std::shared_ptr<api::Client> Client(const std::string& origin) {
  auto c = api::New(
      origin, [token = Token()](const Context&) -> Result<std::string> { return token; }, http::NewCurlClient(),
      "Kavelo-Desktop/bench");
  if (!c) {
    std::fprintf(stderr, "queue_bench: %s\n", c.error().Text().c_str());
    std::exit(1);
  }
  return *c;
}

double PeakRSSMiB() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

// User and system time of this whole process, every thread, in seconds.
double ProcessCPUSeconds() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  auto secs = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6; };
  return secs(ru.ru_utime) + secs(ru.ru_stime);
}

double ThreadCPUSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// What every child prints on its last line: wall seconds, peak memory,
// the file identifier it used, its CPU seconds, and (the floor) the CPU
// seconds of reading the file.
void Report(double secs, double cpu, const std::string& file_id, double read_cpu = 0) {
  std::printf("%.6f %.1f %s %.6f %.6f\n", secs, PeakRSSMiB(), file_id.c_str(), cpu, read_cpu);
}

// ---- child: the queue ------------------------------------------------------

class BenchHost final : public queue::Host {
 public:
  Result<Bytes> BoxKey(const Context&, const std::string&) override { return Bytes(32, 0x42); }
  Result<std::unique_ptr<queue::Source>> OpenSource(const Context&, const queue::Header& h) override {
    return queue::LocalSource(h.path);
  }
  Err Restart(const Context&, const queue::Header&) override { return errors::New("bench: no restarts"); }
};

int RunQueue(const std::string& origin, const std::string& path, const std::string& job_dir) {
  std::mutex mu;
  std::condition_variable cv;
  bool gone = false, done = false;
  queue::Config c;
  c.dir = job_dir;
  c.api = queue::ClientUploader(Client(origin));
  c.host = std::make_shared<BenchHost>();
  c.logger = Logger(NewStderrLogHandler(LogLevel::Warn));
  c.gone = [&](const queue::Header&, bool d) {
    std::lock_guard lock(mu);
    gone = true;
    done = d;
    cv.notify_all();
  };
  auto m = queue::Manager::New(c);
  auto src = queue::LocalSource(path);
  if (!src) return 1;
  queue::SourceInfo info = (*src)->Info();
  (*src)->Close().Ignore();
  queue::Header h = queue::LocalHeader(info, path);
  h.file_id = *NewID();
  h.box_id = kBox;
  h.server = origin;
  h.account = "bench/bench@example.org";
  h.added_at = SystemNow();

  double cpu_start = ProcessCPUSeconds();
  auto start = SteadyClock::now();
  if (auto added = m->Add(h); !added) {
    std::fprintf(stderr, "queue_bench: %s\n", added.error().Text().c_str());
    return 1;
  }
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return gone; });
  }
  double secs = std::chrono::duration<double>(SteadyClock::now() - start).count();
  if (!done) {
    std::fprintf(stderr, "queue_bench: the upload did not complete\n");
    return 1;
  }
  m.reset();
  Report(secs, ProcessCPUSeconds() - cpu_start, h.file_id);
  return 0;
}

// ---- child: plain libcurl ----------------------------------------------------

// The storage addresses of a freshly registered file of the same size.
std::vector<std::pair<std::string, size_t>> Targets(api::Client& client, const std::string& file_id, bool parts) {
  auto ctx = Context::Background();
  int64_t chunks = kavelocrypto::ChunkCount(file_size);
  auto t = client.RegisterFile(ctx, kBox, file_id, chunks, kavelocrypto::CipherSize(file_size));
  if (!t) {
    std::fprintf(stderr, "queue_bench: %s\n", t.error().Text().c_str());
    std::exit(1);
  }
  std::vector<std::pair<std::string, size_t>> out;
  auto chunk_len = [&](int64_t i) {
    return static_cast<size_t>(std::min<int64_t>(file_size - i * kavelocrypto::kChunkSize, kavelocrypto::kChunkSize)) +
           kavelocrypto::kTagSize;
  };
  if (!parts) {
    for (int64_t i = 0; i < chunks; ++i) {
      std::string url = t->url_template;
      std::string id = api::BlockID(i);
      std::string escaped;
      for (char ch : id) escaped += ch == '=' ? "%3D" : ch == '+' ? "%2B" : ch == '/' ? "%2F" : std::string(1, ch);
      url.replace(url.find("{blockId}"), 9, escaped);
      out.emplace_back(url, chunk_len(i));
    }
    return out;
  }
  int64_t per_part = t->upload.blocks_per_part;
  std::vector<int64_t> numbers;
  for (int64_t p = 0; p < t->upload.parts; ++p) numbers.push_back(p);
  auto urls = client.PartURLs(ctx, kBox, file_id, numbers);
  if (!urls) {
    std::fprintf(stderr, "queue_bench: %s\n", urls.error().Text().c_str());
    std::exit(1);
  }
  std::sort(urls->urls.begin(), urls->urls.end(), [](auto& a, auto& b) { return a.part < b.part; });
  for (const api::PartURL& u : urls->urls) {
    size_t len = 0;
    for (int64_t i = u.part * per_part; i < std::min(chunks, (u.part + 1) * per_part); ++i) len += chunk_len(i);
    out.emplace_back(u.url, len);
  }
  return out;
}

int RunCurl(const std::string& origin, bool parts) {
  auto client = Client(origin);
  std::string file_id = *NewID();
  auto targets = Targets(*client, file_id, parts);
  size_t biggest = 0;
  for (auto& [u, n] : targets) biggest = std::max(biggest, n);
  std::vector<char> body(biggest);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 2654435761u >> 13);

  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURLM* multi = curl_multi_init();
  struct curl_slist* headers = nullptr;
  if (!parts) headers = curl_slist_append(headers, "Content-Type: application/octet-stream");
  size_t next = 0, running_count = 0;
  auto add = [&] {
    CURL* e = curl_easy_init();
    curl_easy_setopt(e, CURLOPT_URL, targets[next].first.c_str());
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "PUT");
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(targets[next].second));
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(
        e, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
    curl_multi_add_handle(multi, e);
    ++next;
    ++running_count;
  };
  double cpu_start = ProcessCPUSeconds();
  auto start = SteadyClock::now();
  while (next < targets.size() && running_count < 3) add();
  int failures = 0;
  while (running_count > 0) {
    int still = 0;
    curl_multi_perform(multi, &still);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      long status = 0;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_RESPONSE_CODE, &status);
      if (msg->data.result != CURLE_OK || status / 100 != 2) ++failures;
      curl_multi_remove_handle(multi, msg->easy_handle);
      curl_easy_cleanup(msg->easy_handle);
      --running_count;
      if (next < targets.size()) add();
    }
    if (running_count > 0) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
  }
  double secs = std::chrono::duration<double>(SteadyClock::now() - start).count();
  double cpu = ProcessCPUSeconds() - cpu_start;
  curl_slist_free_all(headers);
  curl_multi_cleanup(multi);
  if (failures > 0) {
    std::fprintf(stderr, "queue_bench: %d storage puts failed\n", failures);
    return 1;
  }
  // Storage keeps nothing of the baseline (its caller may not know the box).
  client->DeleteFile(Context::Background(), kBox, file_id).Ignore();
  Report(secs, cpu, file_id);
  return 0;
}

// ---- child: the cryptographic floor -------------------------------------------

// The CPU that sealing and fingerprinting the file's bytes cannot go below:
// OpenSSL's AES-256-GCM over every 4 MiB chunk, then SHA-256 of the sealed
// chunk, on one core, with buffers allocated once. Reading the file is
// counted apart (read_cpu): the floor is the bare cryptography, and floor
// plus reading is what an upload of a file cannot go below.
int RunFloor(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  std::vector<uint8_t> plain(kavelocrypto::kChunkSize), sealed(kavelocrypto::kMaxSealedChunkSize);
  std::array<uint8_t, 32> key{}, digest{};
  std::array<uint8_t, 12> nonce{};
  std::array<uint8_t, 61> aad{};
  double cpu = 0, read_cpu = 0;
  auto start = SteadyClock::now();
  bool ok = true;
  for (int64_t index = 0, off = 0; off < file_size && ok; ++index, off += kavelocrypto::kChunkSize) {
    size_t len = static_cast<size_t>(std::min<int64_t>(file_size - off, kavelocrypto::kChunkSize));
    double read_start = ThreadCPUSeconds();
    if (pread(fd, plain.data(), len, off) != static_cast<ssize_t>(len)) {
      ok = false;
      break;
    }
    double before = ThreadCPUSeconds();
    read_cpu += before - read_start;
    std::memcpy(nonce.data() + 4, &index, 8);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0, tail = 0;
    unsigned int dlen = 0;
    ok = EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) == 1 &&
         EVP_EncryptUpdate(ctx, nullptr, &n, aad.data(), static_cast<int>(aad.size())) == 1 &&
         EVP_EncryptUpdate(ctx, sealed.data(), &n, plain.data(), static_cast<int>(len)) == 1 &&
         EVP_EncryptFinal_ex(ctx, sealed.data() + n, &tail) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, sealed.data() + len) == 1 &&
         EVP_Digest(sealed.data(), len + 16, digest.data(), &dlen, EVP_sha256(), nullptr) == 1;
    EVP_CIPHER_CTX_free(ctx);
    cpu += ThreadCPUSeconds() - before;
  }
  close(fd);
  if (!ok) return 1;
  Report(std::chrono::duration<double>(SteadyClock::now() - start).count(), cpu, "-", read_cpu);
  return 0;
}

// ---- parent ---------------------------------------------------------------------

struct ChildResult {
  double secs = 0;
  double rss_mib = 0;
  double cpu = 0;
  double read_cpu = 0;
  std::string file_id;
};

// The best of several rounds: the shortest time and the least CPU, each on
// its own (a round disturbed by the machine's other work loses either way),
// and the highest peak memory.
struct Best {
  ChildResult r;
  void Add(const ChildResult& c) {
    if (r.secs == 0 || c.secs < r.secs) r.secs = c.secs;
    if (r.cpu == 0 || c.cpu < r.cpu) r.cpu = c.cpu;
    if (r.read_cpu == 0 || c.read_cpu < r.read_cpu) r.read_cpu = c.read_cpu;
    r.rss_mib = std::max(r.rss_mib, c.rss_mib);
  }
};

// Runs this program with args; what it printed on its last line.
bool RunChild(const std::vector<std::string>& args, ChildResult& out) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
  posix_spawn_file_actions_addclose(&fa, pipefd[0]);
  std::vector<std::string> all = {"/proc/self/exe", "--size=" + std::to_string(file_size)};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, "/proc/self/exe", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(pipefd[1]);
  if (rc != 0) {
    close(pipefd[0]);
    return false;
  }
  std::string text;
  char buf[256];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(pipefd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  char id[64] = {0};
  if (std::sscanf(text.c_str(), "%lf %lf %63s %lf %lf", &out.secs, &out.rss_mib, id, &out.cpu, &out.read_cpu) != 5)
    return false;
  out.file_id = id;
  return true;
}

void WriteRandomFile(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  std::vector<uint64_t> buf((4 << 20) / 8);
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (int64_t done = 0; done < file_size; done += static_cast<int64_t>(buf.size() * 8)) {
    for (auto& w : buf) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      w = x;
    }
    auto n = std::min<int64_t>(file_size - done, static_cast<int64_t>(buf.size() * 8));
    out.write(reinterpret_cast<const char*>(buf.data()), static_cast<std::streamsize>(n));
  }
}

// Moves this process into the named network namespace (made by `ip netns`).
bool EnterNetns(const std::string& name) {
  int fd = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = setns(fd, CLONE_NEWNET) == 0;
  close(fd);
  return ok;
}

struct Settings {
  std::string only;
  std::string prefix = "queue";  // the figures' names begin with it
  std::string listen;            // empty: loopback with development sign-in
  std::string client_netns;      // the children's namespace
  int rounds = 7;                // each side is measured this often, alternately; the best counts
  bool cpu = true;               // the CPU figures (loopback only)
  std::vector<std::string> modes = {"blocks", "parts"};
};

std::string CurlName(const Settings& s, const std::string& mode) {
  return s.prefix == "queue" ? "curl_" + mode + "_upload" : s.prefix + "_curl_" + mode + "_upload";
}

std::vector<std::string> FigureNames(const Settings& s, const std::string& mode) {
  std::string p = s.prefix + "_" + mode;
  std::vector<std::string> names = {p + "_upload", CurlName(s, mode), p + "_vs_curl", p + "_peak_rss"};
  if (s.cpu) {
    for (const char* f : {"_cpu", "_floor_cpu", "_cpu_vs_floor", "_cpu_vs_floor_and_read"}) names.push_back(p + f);
  }
  return names;
}

bool Wants(const Settings& s, const std::string& name) { return s.only.empty() || name.find(s.only) != std::string::npos; }

// One mode: a box server of its own, then queue, curl (and the floor)
// alternately, round after round.
int MeasureMode(const Settings& s, const std::string& mode, const std::string& dir, const std::string& jobs,
                const std::string& file) {
  devserver::Options o;
  o.data_dir = dir + "/server-" + mode;
  o.upload_mode = mode == "parts" ? devserver::UploadMode::kParts : devserver::UploadMode::kBlocks;
  o.blocks_per_part = kPerPart;
  o.max_file_bytes = 0;
  o.max_box_bytes = 0;
  o.logger = Logger(NewStderrLogHandler(LogLevel::Warn));
  if (!s.listen.empty()) {
    o.host = s.listen;
    o.auth_mode = "entra";
    o.verifier = [token = Token()](std::string_view t) -> Result<devserver::User> {
      if (t != token) return errors::New("bench: unknown token");
      return devserver::User{"bench@example.org", "Bench", "bench"};
    };
  }
  auto srv = devserver::Server::Start(std::move(o));
  if (!srv) {
    std::fprintf(stderr, "queue_bench: %s\n", srv.error().Text().c_str());
    return 1;
  }
  std::string origin = (*srv)->Origin();
  auto client = Client(origin);
  auto ctx = Context::Background();
  if (auto b = client->CreateBox(ctx, kBox, "bob@example.org", SystemNow() + std::chrono::hours(24)); !b) {
    std::fprintf(stderr, "queue_bench: %s\n", b.error().Text().c_str());
    return 1;
  }

  std::vector<std::string> netns;
  if (!s.client_netns.empty()) netns.push_back("--netns=" + s.client_netns);
  auto child = [&](std::vector<std::string> args, ChildResult& r) {
    args.insert(args.begin(), netns.begin(), netns.end());
    return RunChild(args, r);
  };
  Best queue, curl, floor;
  bool ok = true;
  for (int round = 0; round < s.rounds && ok; ++round) {
    ChildResult q, c, f;
    std::string job_dir = jobs + "/queue-" + mode + "-" + std::to_string(round);
    ok = child({"--queue", origin, file, job_dir}, q) && child({"--curl", origin, mode}, c) &&
         (!s.cpu || RunChild({"--floor", file}, f));
    if (!ok) break;
    queue.Add(q);
    curl.Add(c);
    floor.Add(f);
    std::fprintf(stderr, "queue_bench: %s round %d: queue %.2f s %.2f cpu-s, curl %.2f s %.2f cpu-s\n",
                 mode.c_str(), round + 1, q.secs, q.cpu, c.secs, c.cpu);
    // Storage keeps nothing between rounds.
    for (const auto& id : {q.file_id, c.file_id}) client->DeleteFile(ctx, kBox, id).Ignore();
  }
  (*srv)->Stop();
  if (!ok) {
    std::fprintf(stderr, "queue_bench: the %s measurement failed\n", mode.c_str());
    return 1;
  }
  // The same bytes on both sides: every sealed chunk of the file.
  double bytes = static_cast<double>(kavelocrypto::CipherSize(file_size));
  double queue_rate = bytes / queue.r.secs / 1e6;
  double curl_rate = bytes / curl.r.secs / 1e6;
  double gib = static_cast<double>(file_size) / kGiB;
  auto print = [&](const std::string& name, double v, const char* unit) {
    if (Wants(s, name)) std::printf("bench: %s: %.3f %s\n", name.c_str(), v, unit);
  };
  std::string p = s.prefix + "_" + mode;
  print(p + "_upload", queue_rate, "MB/s");
  print(CurlName(s, mode), curl_rate, "MB/s");
  print(p + "_vs_curl", queue_rate / curl_rate, "ratio");
  print(p + "_peak_rss", queue.r.rss_mib, "MiB");
  if (s.cpu) {
    double floor_cpu = floor.r.cpu + curl.r.cpu;
    print(p + "_cpu", queue.r.cpu / gib, "core-s/GiB");
    print(p + "_floor_cpu", floor_cpu / gib, "core-s/GiB");
    print(p + "_cpu_vs_floor", queue.r.cpu / floor_cpu, "ratio");
    print(p + "_cpu_vs_floor_and_read", queue.r.cpu / (floor_cpu + floor.r.read_cpu), "ratio");
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  Settings s;
  std::vector<std::string> rest;
  for (const auto& a : args) {
    auto value = [&](const char* flag) -> const char* {
      size_t n = std::strlen(flag);
      return a.compare(0, n, flag) == 0 ? a.c_str() + n : nullptr;
    };
    if (const char* v = value("--only=")) {
      s.only = v;
    } else if (const char* v = value("--size=")) {
      file_size = std::atoll(v);
    } else if (const char* v = value("--size-mib=")) {
      file_size = std::atoll(v) << 20;
    } else if (const char* v = value("--rounds=")) {
      s.rounds = std::max(1, std::atoi(v));
    } else if (const char* v = value("--prefix=")) {
      s.prefix = v;
    } else if (const char* v = value("--listen=")) {
      s.listen = v;
    } else if (const char* v = value("--modes=")) {
      s.modes.clear();
      for (std::string m : {"blocks", "parts"})
        if (std::string(v).find(m) != std::string::npos) s.modes.push_back(m);
    } else if (const char* v = value("--client-netns=")) {
      s.client_netns = v;
    } else if (const char* v = value("--netns=")) {
      if (!EnterNetns(v)) {
        std::fprintf(stderr, "queue_bench: cannot enter network namespace %s\n", v);
        return 1;
      }
    } else {
      rest.push_back(a);
    }
  }
  if (file_size <= 0) {
    std::fprintf(stderr, "queue_bench: the file size must be above 0\n");
    return 2;
  }
  if (rest.size() == 4 && rest[0] == "--queue") return RunQueue(rest[1], rest[2], rest[3]);
  if (rest.size() == 3 && rest[0] == "--curl") return RunCurl(rest[1], rest[2] == "parts");
  if (rest.size() == 2 && rest[0] == "--floor") return RunFloor(rest[1]);
  if (rest.size() == 2 && rest[0] == "--box") {
    // The box that --curl uploads into, on a box server of someone else's.
    auto b = Client(rest[1])->CreateBox(Context::Background(), kBox, "bob@example.org",
                                        SystemNow() + std::chrono::hours(24));
    if (!b) std::fprintf(stderr, "queue_bench: %s\n", b.error().Text().c_str());
    return b ? 0 : 1;
  }
  if (!rest.empty()) {
    std::fprintf(stderr, "queue_bench: unknown arguments (see the top of queue_bench.cpp)\n");
    return 2;
  }
  if (!s.listen.empty()) {
    s.cpu = false;
    // A token nobody else knows, for this run's children only.
    setenv(kTokenEnv, ("bench-" + *NewID() + *NewID()).c_str(), 1);
  }

  std::vector<std::string> modes;
  for (const std::string& mode : s.modes) {
    for (const auto& name : FigureNames(s, mode))
      if (Wants(s, name)) {
        modes.push_back(mode);
        break;
      }
  }
  if (modes.empty()) return 0;

  // The file and storage on tmpfs, so that the disk measures neither side;
  // the job files on disk.
  std::string base = fs::exists("/dev/shm") ? "/dev/shm" : fs::temp_directory_path().string();
  std::string dir = base + "/kavelo-queue-bench-" + std::to_string(getpid());
  fs::create_directories(dir);
  std::string jobs = (fs::temp_directory_path() / ("kavelo-queue-bench-jobs-" + std::to_string(getpid()))).string();
  fs::create_directories(jobs);
  std::string file = dir + "/bench-file.bin";
  WriteRandomFile(file);

  int status = 0;
  for (const auto& mode : modes) status |= MeasureMode(s, mode, dir, jobs, file);
  platform::RemoveAll(dir).Ignore();
  platform::RemoveAll(jobs).Ignore();
  return status;
}
