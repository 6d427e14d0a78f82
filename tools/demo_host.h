// The queue's host for the demo: one open box whose key the demo holds, and
// local files as sources. It stands where the engine will stand.
#pragma once

#include <mutex>
#include <string>

#include "base/bytes.h"
#include "queue/manager.h"

namespace kavelo::demo {

class DemoHost final : public queue::Host {
 public:
  // Keeps a copy of the key of box_id; the copy is wiped on destruction.
  DemoHost(std::string box_id, ByteView box_key);
  ~DemoHost() override;

  // A copy of the key for the demo's box (the worker wipes it); ErrBoxGone
  // for any other box.
  Result<Bytes> BoxKey(const Context& ctx, const std::string& box_id) override;
  Result<std::unique_ptr<queue::Source>> OpenSource(const Context& ctx, const queue::Header& h) override;
  // The demo does not start uploads over: the job ends with this error.
  Err Restart(const Context& ctx, const queue::Header& h) override;

 private:
  std::mutex mu_;
  std::string box_id_;
  Bytes key_;
};

}  // namespace kavelo::demo
