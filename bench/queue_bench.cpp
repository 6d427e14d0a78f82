// The upload queue end to end against the local box server, beside plain
// libcurl putting the same number of bytes to the same storage endpoint with
// 3 transfers in parallel, in the same run. One 1 GiB file of random bytes on
// tmpfs goes through the whole queue: job file, reading, sealing,
// fingerprinting, journalling, storage puts and completion. The job files
// live on disk (the system's temporary directory, unless that is tmpfs too),
// as a user's do, so that every journal record pays for its flush.
//
// Each measurement runs in a child process of its own, so that its peak
// memory (getrusage) is its own; the box server runs in this process.
//
//   queue_bench [--only=TEXT]
//
// prints, for MODE blocks and parts (8 chunks per part):
//   bench: queue_MODE_upload: N MB/s
//   bench: curl_MODE_upload: N MB/s
//   bench: queue_MODE_vs_curl: R ratio
//   bench: queue_MODE_peak_rss: N MiB
#include <curl/curl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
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

constexpr int64_t kFileSize = int64_t{1} << 30;
constexpr int kPerPart = 8;
constexpr const char* kBox = "b0b0b0b0-1111-4222-8333-444455556666";
constexpr const char* kToken = "dev:bench@example.org";
constexpr int kRounds = 7;  // each side is measured this often, alternately; the best counts

std::shared_ptr<api::Client> Client(const std::string& origin) {
  auto c = api::New(
      origin, [](const Context&) -> Result<std::string> { return std::string(kToken); }, http::NewCurlClient(),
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
  std::printf("%.6f %.1f %s\n", secs, PeakRSSMiB(), h.file_id.c_str());
  return 0;
}

// ---- child: plain libcurl ----------------------------------------------------

// The storage addresses of a freshly registered file of the same size.
std::vector<std::pair<std::string, size_t>> Targets(api::Client& client, const std::string& file_id, bool parts) {
  auto ctx = Context::Background();
  int64_t chunks = kavelocrypto::ChunkCount(kFileSize);
  auto t = client.RegisterFile(ctx, kBox, file_id, chunks, kavelocrypto::CipherSize(kFileSize));
  if (!t) {
    std::fprintf(stderr, "queue_bench: %s\n", t.error().Text().c_str());
    std::exit(1);
  }
  std::vector<std::pair<std::string, size_t>> out;
  auto chunk_len = [&](int64_t i) {
    return static_cast<size_t>(std::min<int64_t>(kFileSize - i * kavelocrypto::kChunkSize, kavelocrypto::kChunkSize)) +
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
  uint64_t bytes = 0;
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
    bytes += targets[next].second;
    ++next;
    ++running_count;
  };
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
  curl_slist_free_all(headers);
  curl_multi_cleanup(multi);
  if (failures > 0) {
    std::fprintf(stderr, "queue_bench: %d storage puts failed\n", failures);
    return 1;
  }
  std::printf("%.6f %.1f %s\n", secs, PeakRSSMiB(), file_id.c_str());
  (void)bytes;
  return 0;
}

// ---- parent ---------------------------------------------------------------------

struct ChildResult {
  double secs = 0;
  double rss_mib = 0;
  std::string file_id;
};

// Runs this program with args; what it printed on its last line.
bool RunChild(const std::vector<std::string>& args, ChildResult& out) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
  posix_spawn_file_actions_addclose(&fa, pipefd[0]);
  std::vector<std::string> all = {"/proc/self/exe"};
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
  if (std::sscanf(text.c_str(), "%lf %lf %63s", &out.secs, &out.rss_mib, id) != 3) return false;
  out.file_id = id;
  return true;
}

void WriteRandomFile(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  std::vector<uint64_t> buf((4 << 20) / 8);
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (int64_t done = 0; done < kFileSize; done += static_cast<int64_t>(buf.size() * 8)) {
    for (auto& w : buf) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      w = x;
    }
    out.write(reinterpret_cast<const char*>(buf.data()), static_cast<std::streamsize>(buf.size() * 8));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "--queue") return RunQueue(args[1], args[2], args[3]);
  if (args.size() == 3 && args[0] == "--curl") return RunCurl(args[1], args[2] == "parts");
  std::string only;
  for (const auto& a : args)
    if (a.starts_with("--only=")) only = a.substr(7);

  auto wanted = [&](const std::string& mode) {
    for (std::string f : {"queue_" + mode + "_upload", "curl_" + mode + "_upload", "queue_" + mode + "_vs_curl",
                          "queue_" + mode + "_peak_rss"})
      if (only.empty() || f.find(only) != std::string::npos) return true;
    return false;
  };
  if (!wanted("blocks") && !wanted("parts")) return 0;

  // The file and storage on tmpfs, so that the disk measures neither side;
  // the job files on disk.
  std::string base = fs::exists("/dev/shm") ? "/dev/shm" : fs::temp_directory_path().string();
  std::string dir = base + "/kavelo-queue-bench-" + std::to_string(getpid());
  fs::create_directories(dir);
  std::string jobs = (fs::temp_directory_path() / ("kavelo-queue-bench-jobs-" + std::to_string(getpid()))).string();
  fs::create_directories(jobs);
  std::string file = dir + "/bench-1gib.bin";
  WriteRandomFile(file);

  int status = 0;
  for (std::string mode : {"blocks", "parts"}) {
    std::string prefix = "queue_" + mode;
    if (!wanted(mode)) continue;

    devserver::Options o;
    o.data_dir = dir + "/server-" + mode;
    o.upload_mode = mode == "parts" ? devserver::UploadMode::kParts : devserver::UploadMode::kBlocks;
    o.blocks_per_part = kPerPart;
    o.max_file_bytes = 0;
    o.max_box_bytes = 0;
    o.logger = Logger(NewStderrLogHandler(LogLevel::Warn));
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

    ChildResult best_queue, best_curl;
    bool ok = true;
    for (int round = 0; round < kRounds && ok; ++round) {
      ChildResult q, c;
      std::string job_dir = jobs + "/queue-" + mode + "-" + std::to_string(round);
      ok = RunChild({"--queue", origin, file, job_dir}, q) && RunChild({"--curl", origin, mode}, c);
      if (!ok) break;
      if (best_queue.secs == 0 || q.secs < best_queue.secs) best_queue.secs = q.secs;
      best_queue.rss_mib = std::max(best_queue.rss_mib, q.rss_mib);
      if (best_curl.secs == 0 || c.secs < best_curl.secs) best_curl = c;
      // Storage keeps nothing between rounds.
      for (const auto& id : {q.file_id, c.file_id}) client->DeleteFile(ctx, kBox, id).Ignore();
    }
    (*srv)->Stop();
    if (!ok) {
      std::fprintf(stderr, "queue_bench: the %s measurement failed\n", mode.c_str());
      status = 1;
      continue;
    }
    // The same bytes on both sides: every sealed chunk of the file.
    double bytes = static_cast<double>(kavelocrypto::CipherSize(kFileSize));
    double queue_rate = bytes / best_queue.secs / 1e6;
    double curl_rate = bytes / best_curl.secs / 1e6;
    auto print = [&](const std::string& name, double v, const char* unit) {
      if (only.empty() || name.find(only) != std::string::npos)
        std::printf("bench: %s: %.2f %s\n", name.c_str(), v, unit);
    };
    print(prefix + "_upload", queue_rate, "MB/s");
    print("curl_" + mode + "_upload", curl_rate, "MB/s");
    print(prefix + "_vs_curl", queue_rate / curl_rate, "ratio");
    print(prefix + "_peak_rss", best_queue.rss_mib, "MiB");
    std::fflush(stdout);
  }
  platform::RemoveAll(dir).Ignore();
  platform::RemoveAll(jobs).Ignore();
  return status;
}
