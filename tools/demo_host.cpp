/*
 * Serves the queue from memory and local disk: a key request compares the box identifier and
 * copies the key, a source is opened by the path in the job header, and a restart is answered with
 * an error.
 */
#include "demo_host.h"

#include "queue/errors.h"
#include "queue/local_source.h"

namespace kavelo::demo {

DemoHost::DemoHost(std::string box_id, ByteView box_key) : box_id_(std::move(box_id)), key_(box_key.begin(), box_key.end()) {}

DemoHost::~DemoHost() { Wipe(key_); }

Result<Bytes> DemoHost::BoxKey(const Context& ctx, const std::string& box_id) {
  TRY(ctx.Err());
  std::lock_guard lock(mu_);
  if (box_id != box_id_) return queue::ErrBoxGone;
  return key_;
}

Result<std::unique_ptr<queue::Source>> DemoHost::OpenSource(const Context& ctx, const queue::Header& h) {
  TRY(ctx.Err());
  return queue::LocalSource(h.path);
}

Err DemoHost::Restart(const Context&, const queue::Header&) {
  return errors::New("demo: een upload opnieuw beginnen kan de demo niet; start de demo opnieuw");
}

}  // namespace kavelo::demo
