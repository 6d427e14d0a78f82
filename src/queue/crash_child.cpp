// The upload that the crash test kills: adds one job for a local file and
// uploads it to the given box server until the given number of chunks has
// been confirmed by storage, then kills itself at once, in the middle
// of whatever the other chunks are doing.
//
//   queue_crash_child JOBDIR ORIGIN BOXID FILEID PATH KEYHEX KILLAFTER
//
// Exits 3 when the upload finished before the kill point, 2 on bad use.
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "api/client.h"
#include "base/http.h"
#include "crypto/chunk.h"
#include "platform/child.h"
#include "queue/local_source.h"
#include "queue/manager.h"

using namespace kavelo;

namespace {

class Host final : public queue::Host {
 public:
  explicit Host(Bytes key) : key_(std::move(key)) {}
  Result<Bytes> BoxKey(const Context&, const std::string&) override { return key_; }
  Result<std::unique_ptr<queue::Source>> OpenSource(const Context&, const queue::Header& h) override {
    return queue::LocalSource(h.path);
  }
  Err Restart(const Context&, const queue::Header&) override { return errors::New("restart is not expected here"); }

 private:
  Bytes key_;
};

Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: %s JOBDIR ORIGIN BOXID FILEID PATH KEYHEX KILLAFTER\n", argv[0]);
    return 2;
  }
  std::string dir = argv[1], origin = argv[2], box = argv[3], file_id = argv[4], path = argv[5];
  Bytes key = FromHex(argv[6]);
  int kill_after = std::stoi(argv[7]);

  auto client = api::New(
      origin, [](const Context&) -> Result<std::string> { return std::string("dev:ann@example.org"); },
      http::NewDefaultClient(), "Kavelo-Desktop/crash-test");
  if (!client) return 2;

  std::atomic<int> confirmed = 0;
  std::atomic<bool> finished = false;
  queue::Config c;
  c.dir = dir;
  c.api = queue::ClientUploader(*client);
  c.host = std::make_shared<Host>(key);
  c.logger = Logger(NewStderrLogHandler(LogLevel::Warn));
  c.backoff = std::chrono::milliseconds(5);
  c.max_backoff = std::chrono::milliseconds(50);
  c.block_confirmed = [&](const std::string&, int64_t) {
    if (++confirmed == kill_after) platform::KillThisProcess();
  };
  c.gone = [&](const queue::Header&, bool done) { finished = done; };
  auto m = queue::Manager::New(c);

  auto src = queue::LocalSource(path);
  if (!src) return 2;
  queue::SourceInfo info = (*src)->Info();
  (*src)->Close().Ignore();
  queue::Header h = queue::LocalHeader(info, path);
  h.file_id = file_id;
  h.box_id = box;
  h.server = origin;
  h.account = "tenant/ann@example.org";
  h.added_at = SystemNow();
  auto added = m->Add(h);
  if (!added) {
    std::fprintf(stderr, "add: %s\n", added.error().Text().c_str());
    return 2;
  }
  for (int i = 0; i < 60000 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return finished ? 3 : 4;
}
