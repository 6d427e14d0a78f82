// The request layer under every Graph client: attaching the token, sending
// plain downloads of pre-authorised storage addresses, bounded body reads,
// typed access to raw JSON members, and the waits between attempts.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/context.h"
#include "base/http.h"
#include "base/result.h"
#include "base/time.h"
#include "graph/error.h"
#include "graph/raw_json.h"

namespace kavelo::graph {

// Microsoft's published addresses.
inline constexpr std::string_view kGraphOrigin = "https://graph.microsoft.com";
inline constexpr std::string_view kGraphBase = "https://graph.microsoft.com/v1.0";
inline constexpr std::string_view kSharePointDomain = "sharepoint.com";

// Body bounds: what is thrown away, and what is decoded as JSON.
inline constexpr size_t kDiscardLimit = 64 * 1024;
inline constexpr size_t kJSONLimit = 1024 * 1024;

// Gives an access token for Graph (or the sign-in session's error).
using TokenSource = std::function<Result<std::string>(const Context&)>;

// The HTTP client every Graph client falls back to when it is given none.
std::shared_ptr<http::Client> client(std::shared_ptr<http::Client> given);

struct Called {
  http::Response response;
  std::string token;  // the token that was sent, so a caller can report it as rejected
};

// One authorised Graph request. The response of any status is returned; a
// token failure passes through unchanged, a request that cannot be built is
// KindUnexpected (status 0), a failed send is the context's error when the
// context ended and KindTransient (status 0) otherwise. The body is read up
// to kJSONLimit (plus one byte, so readJSON can refuse a cut body).
Result<Called> call(const Context& ctx, http::Client& hc, const TokenSource& tokens, std::string_view method,
                    std::string_view address, std::string_view content_type, std::string body);

// How fetchPlain reads the body: into Response::body up to max_bytes, or,
// with a sink, piece by piece (the sink returns false to stop).
struct PlainBody {
  size_t max_bytes = kDiscardLimit;
  std::function<bool(ByteView)> sink;
};

// A GET of an already authorised download address: no Authorization, no
// Accept; Range only when range is not empty. Failures as for call.
Result<http::Response> fetchPlain(const Context& ctx, http::Client& hc, std::string_view address,
                                  std::string_view range, PlainBody body = {});

// Whether text is an https address without user information on a host
// under the SharePoint Online domain (the only download addresses used).
bool isDownloadURL(std::string_view text);

// Throws the body away (it was read with a bound already).
void discard(http::Response& response);
void discard(std::optional<http::Response>& response);

// The body as one JSON object with raw member values; nullopt when it is
// longer than kJSONLimit, not an object, or null. Ends with discard.
std::optional<RawObject> readJSON(http::Response& response);

// The member's value when it is a JSON string, else empty.
std::string text(const RawObject& object, std::string_view name);

// Waits d or until ctx ends (then its error).
Err sleep(const Context& ctx, Duration d);

// The retry settings of one client.
struct Tuning {
  int attempts = 1;
  Duration backoff{};
  Duration max_backoff{};
  Duration max_retry_after{};
  Duration url_max_age{};

  // How long to wait before the attempt after `attempt` (counted from 1):
  // Retry-After when the response carries a readable one (capped, no
  // jitter), else backoff << min(attempt, 16) capped at max_backoff, plus a
  // jitter of 0 to backoff. now is the clock for Retry-After dates.
  Duration wait(const http::Response* response, int attempt, Time now = SystemNow()) const;
};

extern const Tuning keyTuning;      // 3 attempts, 300 ms, 2 s, 5 s
extern const Tuning defaultTuning;  // 5 attempts, 500 ms, 30 s, 2 min, 45 min

// Percent-escapes one path segment: everything but letters, digits and
// "-._~$&+,:;=@" (so "!" becomes %21).
std::string escapeSegment(std::string_view segment);

}  // namespace kavelo::graph
