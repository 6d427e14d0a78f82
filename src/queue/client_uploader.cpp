/*
 * Adapts a shared api::Client to the queue's Uploader interface. ClientUploader wraps the client
 * in a Forward, whose overrides pass their arguments on and return the client's result as it is.
 * Nothing is retried or translated at this level, so the queue sees the client's own errors.
 */
#include "queue/manager.h"

namespace kavelo::queue {

namespace {

class Forward final : public Uploader {
 public:
  explicit Forward(std::shared_ptr<api::Client> c) : c_(std::move(c)) {}
  Result<api::Ticket> RegisterFile(const Context& ctx, std::string_view box_id, std::string_view file_id,
                                   int64_t chunks, int64_t cipher_size) override {
    return c_->RegisterFile(ctx, box_id, file_id, chunks, cipher_size);
  }
  Result<api::PartURLs> PartURLs(const Context& ctx, std::string_view box_id, std::string_view file_id,
                                 std::span<const int64_t> parts) override {
    return c_->PartURLs(ctx, box_id, file_id, parts);
  }
  Err PutBlock(const Context& ctx, std::string_view url_template, int64_t index, ByteView sealed) override {
    return c_->PutBlock(ctx, url_template, index, sealed);
  }
  Err PutPartStream(const Context& ctx, std::string_view part_url, http::BodyStream& chunks) override {
    return c_->PutPartStream(ctx, part_url, chunks);
  }
  Err CompleteFile(const Context& ctx, std::string_view box_id, std::string_view file_id) override {
    return c_->CompleteFile(ctx, box_id, file_id);
  }

 private:
  // Shared ownership: the client lives at least as long as this uploader. It must not be null, as
  // each call dereferences it unchecked.
  std::shared_ptr<api::Client> c_;
};

}  // namespace

std::shared_ptr<Uploader> ClientUploader(std::shared_ptr<api::Client> client) {
  return std::make_shared<Forward>(std::move(client));
}

}  // namespace kavelo::queue
