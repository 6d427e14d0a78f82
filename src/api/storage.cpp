#include "api/request.h"
#include "api/storage.h"
#include "api/url.h"

namespace kavelo::api {
namespace {

constexpr std::string_view kPlaceholder = "{blockId}";

Err Refused() { return NewError(0, "upload_failed"); }

bool ValidChunk(ByteView c) { return c.size() >= kMinSealedChunk && c.size() <= kMaxSealedChunk; }

// Sends one storage request and reads its answer: 2xx is success; any other
// status "upload_failed" with the storage's status and Retry-After wait (its
// error body is not read for a code); no answer is "upload_failed" with
// status 0, or the context's error when it ended.
Err Put(const Requester& rq, const Context& ctx, http::Request req) {
  req.method = "PUT";
  req.max_response_bytes = kSmallBodyLimit;
  if (!rq.user_agent().empty()) req.headers.Set("User-Agent", rq.user_agent());
  Result<http::Response> resp = rq.hc().Do(ctx, req);
  if (!resp) {
    if (Err e = ctx.Err()) return e;
    return Refused();
  }
  drain(*resp);
  if (resp->status >= 200 && resp->status <= 299) return Err();
  return NewError(resp->status, "upload_failed", {}, retryAfter(resp->headers.Get("Retry-After"), SystemNow()));
}

}  // namespace

Err putBlock(const Requester& rq, const Context& ctx, std::string_view url_template, int64_t index, ByteView sealed) {
  if (!validTemplate(url_template) || index < 0 || index > kMaxBlockIndex || !ValidChunk(sealed)) return Refused();
  std::string url(url_template);
  url.replace(url.find(kPlaceholder), kPlaceholder.size(), QueryEscape(BlockID(index)));
  http::Request req;
  req.url = std::move(url);
  req.headers.Set("Content-Type", "application/octet-stream");
  req.body_parts.push_back(sealed);
  return Put(rq, ctx, std::move(req));
}

Err putPart(const Requester& rq, const Context& ctx, std::string_view part_url, std::span<const ByteView> chunks,
            bool server_is_http) {
  if (!validPartURL(part_url, server_is_http) || chunks.empty() || chunks.size() > kMaxChunksPerPart) return Refused();
  for (ByteView c : chunks)
    if (!ValidChunk(c)) return Refused();
  http::Request req;
  req.url = std::string(part_url);
  // The chunks go out one after another from their own buffers; the part is
  // never joined into one.
  req.body_parts.assign(chunks.begin(), chunks.end());
  return Put(rq, ctx, std::move(req));
}

Err putPartStream(const Requester& rq, const Context& ctx, std::string_view part_url, http::BodyStream& chunks,
                  bool server_is_http) {
  const std::vector<size_t>& sizes = chunks.Sizes();
  if (!validPartURL(part_url, server_is_http) || sizes.empty() || sizes.size() > kMaxChunksPerPart) return Refused();
  for (size_t n : sizes)
    if (n < kMinSealedChunk || n > kMaxSealedChunk) return Refused();
  http::Request req;
  req.url = std::string(part_url);
  req.body_stream = &chunks;
  return Put(rq, ctx, std::move(req));
}

}  // namespace kavelo::api
