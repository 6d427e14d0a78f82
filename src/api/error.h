// The one error of the box server's client: every failed request to the
// server or to storage becomes an api::Error, found with AsError (or
// errors::As<api::Error>) through any wrapping. Failures that concern the
// caller (its context ended, its token source failed) are never turned into
// one.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace kavelo::api {

class Error : public ErrorNode {
 public:
  Error(int status, std::string code, std::vector<int64_t> missing = {},
        std::chrono::nanoseconds retry_after = std::chrono::nanoseconds(0))
      : status(status), code(std::move(code)), missing(std::move(missing)), retry_after(retry_after) {}

  // "api: " and the code ("api: network").
  std::string Text() const override { return "api: " + code; }

  // The HTTP status; 0 when no answer came, or the request was refused
  // before it was sent.
  int status;
  // The server's own code from its error body, else one of the client's:
  // "network", "http_<status>", "bad_response", "upload_failed".
  std::string code;
  // The server's "missing" list (chunk indexes storage lacks), when given.
  std::vector<int64_t> missing;
  // How long the server asked to wait (Retry-After); 0 when it asked nothing.
  std::chrono::nanoseconds retry_after;
};

Err NewError(int status, std::string code, std::vector<int64_t> missing = {},
             std::chrono::nanoseconds retry_after = std::chrono::nanoseconds(0));

// The api::Error in err's chain, or nullptr.
const Error* AsError(const Err& err);

// Worth trying again later: no answer (status 0), 408, 429, or 500 and above.
bool Transient(const Error& e);

}  // namespace kavelo::api
