// The upload that the crash test over the fake storage kills: adds one job
// for a local file and uploads it to a FakeServer that keeps what storage
// accepts on disk, until the given number of chunks has been confirmed,
// then ends at once, in the middle of whatever the other chunks are doing.
//
//   queue_fake_crash_child JOBDIR STORAGEDIR MODE PERPART FILEID PATH KILLAFTER
//
// MODE is "blocks" or "parts"; the box key is the fake host's own. Exits 3
// when the upload finished before the kill point, 2 on bad use.
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/child.h"
#include "queue/queue_fakes.h"

using namespace kavelo;
using namespace kavelo::queue::testing;

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: %s JOBDIR STORAGEDIR MODE PERPART FILEID PATH KILLAFTER\n", argv[0]);
    return 2;
  }
  std::string dir = argv[1], storage = argv[2], mode = argv[3], file_id = argv[5], path = argv[6];
  int per_part = std::stoi(argv[4]), kill_after = std::stoi(argv[7]);

  auto server = std::make_shared<FakeServer>();
  server->mode = mode;
  server->blocks_per_part = per_part;
  server->storage_dir = storage;
  if (platform::MakeDirs(storage)) return 2;
  auto host = std::make_shared<FakeHost>();

  std::atomic<int> confirmed = 0;
  std::atomic<bool> finished = false;
  queue::Config c;
  c.dir = dir;
  c.api = server;
  c.host = host;
  c.logger = Logger(NewStderrLogHandler(LogLevel::Warn));
  c.backoff = std::chrono::milliseconds(5);
  c.max_backoff = std::chrono::milliseconds(50);
  c.block_confirmed = [&](const std::string&, int64_t) {
    if (++confirmed == kill_after) platform::KillThisProcess();
  };
  c.gone = [&](const queue::Header&, bool done) { finished = done; };
  auto m = queue::Manager::New(c);
  host->manager = m.get();

  auto src = queue::LocalSource(path);
  if (!src) return 2;
  queue::SourceInfo info = (*src)->Info();
  (*src)->Close().Ignore();
  queue::Header h = queue::LocalHeader(info, path);
  h.file_id = file_id;
  h.box_id = kBox;
  h.server = kServer;
  h.account = kAccount;
  h.added_at = SystemNow();
  auto added = m->Add(h);
  if (!added) {
    std::fprintf(stderr, "add: %s\n", added.error().Text().c_str());
    return 2;
  }
  for (int i = 0; i < 60000 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return finished ? 3 : 4;
}
