// The box server's REST client. One Client talks to one server origin under
// "/api/v1" with a bearer token, and puts sealed chunks straight into the
// storage addresses the server hands out. It makes exactly one attempt per
// call: every failure concerning the server, storage or the network is an
// api::Error (error.h) that tells the caller whether and when to retry
// (Transient, retry_after); the caller's own failures (its context ended, its
// token source failed) come back as they are. Safe for any number of threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/error.h"
#include "api/records.h"
#include "base/context.h"
#include "base/http.h"
#include "base/result.h"

namespace kavelo::api {

// Gives the access token for the server; asked once before every
// authenticated request.
using TokenSource = std::function<Result<std::string>(const Context&)>;

class Client {
 public:
  virtual ~Client() = default;

  // GET /config without a token; authMode must be "entra" or "dev" and
  // chunkSize 4194304.
  virtual Result<api::Config> Config(const Context& ctx) = 0;
  // GET /me; the e-mail address must not be empty.
  virtual Result<api::Me> Me(const Context& ctx) = 0;
  // POST /boxes; the expiry is sent in UTC with whole seconds.
  virtual Result<api::Box> CreateBox(const Context& ctx, std::string_view box_id, std::string_view recipient_email,
                                     Time expires_at) = 0;
  // GET /boxes: the list under "boxes", not checked one by one.
  virtual Result<std::vector<api::Box>> ListBoxes(const Context& ctx) = 0;
  virtual Result<api::Box> Box(const Context& ctx, std::string_view box_id) = 0;
  virtual Err DeleteBox(const Context& ctx, std::string_view box_id) = 0;
  // GET /boxes/{id}/manifest. A box without a manifest (404 with code
  // "not_found" or none) gives exists = false and no error.
  virtual Result<api::StoredManifest> Manifest(const Context& ctx, std::string_view box_id) = 0;
  // PUT /boxes/{id}/manifest, replacing version (If-Match), or creating it
  // when version is 0 or less (If-None-Match: *). Returns the new version.
  virtual Result<int64_t> PutManifest(const Context& ctx, std::string_view box_id, ByteView sealed,
                                      int64_t version) = 0;
  // POST /boxes/{boxId}/files: registers a file of chunks sealed chunks,
  // cipher_size bytes in all, and returns the checked upload ticket.
  virtual Result<api::Ticket> RegisterFile(const Context& ctx, std::string_view box_id, std::string_view file_id,
                                           int64_t chunks, int64_t cipher_size) = 0;
  // POST /boxes/{boxId}/files/{fileId}/parts for 1 to 64 part numbers.
  virtual Result<api::PartURLs> PartURLs(const Context& ctx, std::string_view box_id, std::string_view file_id,
                                         std::span<const int64_t> parts) = 0;
  virtual Err CompleteFile(const Context& ctx, std::string_view box_id, std::string_view file_id) = 0;
  virtual Err DeleteFile(const Context& ctx, std::string_view box_id, std::string_view file_id) = 0;
  virtual Result<api::Box> Share(const Context& ctx, std::string_view box_id, int64_t manifest_version,
                                 int64_t file_count, std::span<const std::string> recipients) = 0;
  virtual Result<api::Box> Revoke(const Context& ctx, std::string_view box_id) = 0;

  // Storage (no token: the address grants access). PutBlock puts one sealed
  // chunk (16 to 4194320 bytes) at the template's address for chunk index;
  // PutPart puts 1 to 8 sealed chunks as one body, streamed from the given
  // buffers (the caller keeps them alive until it returns).
  virtual Err PutBlock(const Context& ctx, std::string_view url_template, int64_t index, ByteView sealed) = 0;
  virtual Err PutPart(const Context& ctx, std::string_view part_url, std::span<const ByteView> chunks) = 0;
  // PutPart with the chunks as the pieces of a stream (1 to 8, each a
  // sealed chunk's size): the put starts before the later chunks are sealed,
  // and each chunk's buffer goes back to the caller once it has been read.
  virtual Err PutPartStream(const Context& ctx, std::string_view part_url, http::BodyStream& chunks) = 0;
};

// A client of the server at origin (normalised with Origin; a bad address
// gives ErrInvalidOrigin). tokens is required ("api: geen bron voor tokens");
// without an HTTP client a default one is made. user_agent is sent as
// User-Agent when not empty.
Result<std::shared_ptr<Client>> New(std::string_view origin, TokenSource tokens, std::shared_ptr<http::Client> hc,
                                    std::string user_agent);

extern const Err ErrNoTokenSource;

}  // namespace kavelo::api
