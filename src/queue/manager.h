// The upload queue: the jobs of the signed-in account on the current
// server, journalled in job files, at most three uploading at a time, with
// pause, resume and removal, and events for every change.
//
// Threads: every public operation takes the manager's lock for its whole
// run; Emit is called while it is held (the event sink must not call back
// into the manager), Gone after it has been released. Each run is a thread
// of its own, with one thread per chunk or part in flight.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.h"
#include "base/bytes.h"
#include "base/context.h"
#include "base/log.h"
#include "base/result.h"
#include "base/time.h"
#include "core/event.h"
#include "core/types.h"
#include "queue/header.h"
#include "queue/source.h"

namespace kavelo::queue {

// Registration, part addresses, storage puts and completion: the calls of
// the box server's client that an upload needs (the engine forwards them to
// the client of whatever server is current).
class Uploader {
 public:
  virtual ~Uploader() = default;
  virtual Result<api::Ticket> RegisterFile(const Context& ctx, std::string_view box_id, std::string_view file_id,
                                           int64_t chunks, int64_t cipher_size) = 0;
  virtual Result<api::PartURLs> PartURLs(const Context& ctx, std::string_view box_id, std::string_view file_id,
                                         std::span<const int64_t> parts) = 0;
  virtual Err PutBlock(const Context& ctx, std::string_view url_template, int64_t index, ByteView sealed) = 0;
  // As api::Client::PutPartStream.
  virtual Err PutPartStream(const Context& ctx, std::string_view part_url, http::BodyStream& chunks) = 0;
  virtual Err CompleteFile(const Context& ctx, std::string_view box_id, std::string_view file_id) = 0;
};

// An Uploader that forwards every call to one REST client.
std::shared_ptr<Uploader> ClientUploader(std::shared_ptr<api::Client> client);

// The engine's services to the upload worker.
class Host {
 public:
  virtual ~Host() = default;
  // The 32-byte key of the box; ErrBoxGone when the box is gone or no longer open.
  virtual Result<Bytes> BoxKey(const Context& ctx, const std::string& box_id) = 0;
  virtual Result<std::unique_ptr<Source>> OpenSource(const Context& ctx, const Header& h) = 0;
  // Starts the job again under a new file identifier (removing this one).
  virtual Err Restart(const Context& ctx, const Header& h) = 0;
};

struct Config {
  std::string dir;                                     // the job-file directory
  std::shared_ptr<Uploader> api;                       // kept alive by running uploads
  std::shared_ptr<Host> host;                          // likewise
  std::function<void(const core::Event&)> emit;        // default: nothing
  std::function<void(const Header&, bool done)> gone;  // a job left the queue
  Logger logger;                                       // default: the process's logger
  Clock now;                                           // default: the system clock
  Duration backoff{};                                  // default 500 ms
  Duration max_backoff{};                              // default 30 s
  Duration retry_interval{};                           // default 30 s: kicks jobs waiting for "offline"
  // Called after storage accepted a chunk.
  std::function<void(const std::string& file_id, int64_t index)> block_confirmed;
};

// The chunk buffers that bound the memory of all uploads together, made
// once: in blocks mode a chunk holds one of kBlockBuffers from its read to
// the end of its put (it is read, sealed and fingerprinted in it); in parts
// mode a part holds a room of kPartRoom of kPartChunks while it is sent.
// Storage puts in flight at once: kSends, in both modes; in parts mode a
// fourth part is sealed ahead so that it goes out the moment a put ends.
inline constexpr int kBlockBuffers = 10;
inline constexpr int kSends = 3;
inline constexpr int kPartChunks = 16;
inline constexpr int kPartRoom = kPartChunks / (kSends + 1);
inline constexpr int kMaxRunning = 3;

class Manager {
 public:
  // A running manager: defaults filled in, the slots made, the retry task started.
  static std::unique_ptr<Manager> New(Config cfg);
  // Closes the manager and waits for every task to end.
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Loads the jobs of this server and account from the job files; returns
  // how many are queued. ErrClosed after Close.
  Result<int> Load(const std::string& server, const std::string& account);
  // Drops every job from memory after stopping its run; the files stay.
  void Unload();
  // Adds a job (V is set to 1 first). ErrClosed, ErrJobExists, or an error
  // of creating the job file (ErrInvalidJob for an invalid header).
  Result<core::Job> Add(queue::Header h);

  std::vector<core::Job> Jobs() const;  // in queue order
  std::optional<core::Job> Job(const std::string& file_id) const;
  std::optional<queue::Header> Header(const std::string& file_id) const;
  std::vector<std::string> BoxJobs(const std::string& box_id) const;  // sorted
  size_t Len() const;

  bool Pause(const std::string& file_id);
  bool Resume(const std::string& file_id);
  void PauseAll();
  void ResumeAll();
  // Requeues the waiting jobs that wait for one of these reasons (all when none).
  void Kick(std::vector<core::WaitReason> reasons = {});
  bool Remove(const std::string& file_id);

  core::Totals Totals();

  // Stops every run and the retry task; waits for them at most until ctx ends.
  void Close(const Context& ctx);

  struct Impl;

 private:
  explicit Manager(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace kavelo::queue
