/*
 * Sends single HTTP requests for the Graph clients and works out the waits between attempts, but
 * leaves the retrying to its callers. call attaches a token and fetchPlain does not; both refuse
 * an address that Buildable rejects and report a failed send through SendFailure. A response of
 * any status is handed back, so the caller checks it and then passes the response to readJSON or
 * discard, which empty its body.
 */
#include "graph/request.h"

#include <cctype>
#include <limits>
#include <mutex>
#include <random>

#include <nlohmann/json.hpp>

#include "base/strings.h"

namespace kavelo::graph {
namespace {

bool HasControlOrSpace(std::string_view s) {
  // unsigned char matters: as a signed char, bytes from 0x80 up would be negative and count as
  // control characters.
  for (unsigned char c : s)
    if (c <= 0x20 || c == 0x7f) return true;
  return false;
}

// A request can be built for an http(s) address with a host and no spaces
// or control characters.
bool Buildable(std::string_view method, std::string_view address) {
  if (method.empty() || HasControlOrSpace(method) || HasControlOrSpace(address)) return false;
  size_t sep = address.find("://");
  if (sep == std::string_view::npos) return false;
  std::string scheme(address.substr(0, sep));
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "https" && scheme != "http") return false;
  std::string_view rest = address.substr(sep + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // The host starts after the last @, so an authority of just "user@" has no host and is refused.
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  return !authority.empty();
}

Err SendFailure(const Context& ctx) {
  // An ended context makes the send fail as well, so it is asked first; reported as KindTransient,
  // the failure would be retried.
  if (Err e = ctx.Err()) return e;
  return NewError(KindTransient, 0);
}

// The process-wide source of jitter.
int64_t Jitter(int64_t max_ns) {
  if (max_ns <= 0) return 0;
  // The engine is shared by all threads and is not synchronised itself, so each draw holds the
  // lock.
  static std::mutex mu;
  static std::mt19937_64 rng{std::random_device{}()};
  std::lock_guard lock(mu);
  return std::uniform_int_distribution<int64_t>(0, max_ns)(rng);
}

}  // namespace

std::shared_ptr<http::Client> client(std::shared_ptr<http::Client> given) {
  if (given) return given;
  // Created on the first call without a client and shared by the later ones.
  static std::shared_ptr<http::Client> fallback = http::NewDefaultClient();
  return fallback;
}

Result<Called> call(const Context& ctx, http::Client& hc, const TokenSource& tokens, std::string_view method,
                    std::string_view address, std::string_view content_type, std::string body) {
  // The token comes first, so a token failure is reported even when the address could not be built
  // either.
  auto token = tokens(ctx);
  if (!token) return token.error();
  if (!Buildable(method, address)) return NewError(KindUnexpected, 0);
  http::Request req;
  req.method = std::string(method);
  req.url = std::string(address);
  req.body = std::move(body);
  req.max_response_bytes = kJSONLimit;
  req.headers.Set("Authorization", "Bearer " + *token);
  req.headers.Set("Accept", "application/json");
  if (!content_type.empty()) req.headers.Set("Content-Type", std::string(content_type));
  auto resp = hc.Do(ctx, req);
  Wipe(req.body);  // may be a key (the key store's PUT)
  // Checked only after the Wipe, so the body is overwritten for failed sends too.
  if (!resp) return SendFailure(ctx);
  return Called{std::move(*resp), std::move(*token)};
}

Result<http::Response> fetchPlain(const Context& ctx, http::Client& hc, std::string_view address,
                                  std::string_view range, PlainBody body) {
  if (!Buildable("GET", address)) return NewError(KindUnexpected, 0);
  http::Request req;
  req.method = "GET";
  req.url = std::string(address);
  req.max_response_bytes = body.max_bytes;
  req.body_sink = std::move(body.sink);
  if (!range.empty()) req.headers.Set("Range", std::string(range));
  auto resp = hc.Do(ctx, req);
  if (!resp) return SendFailure(ctx);
  return std::move(*resp);
}

bool isDownloadURL(std::string_view t) {
  if (HasControlOrSpace(t)) return false;
  size_t sep = t.find("://");
  if (sep == std::string_view::npos || ToLower(t.substr(0, sep)) != "https") return false;
  std::string_view rest = t.substr(sep + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // In "name@host" the part before the @ is not the host, so it could show a familiar domain while
  // the request goes elsewhere.
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority;
  // Only the last colon is split off as a port; another colon left in the host fails the character
  // check below, as do IPv6 brackets.
  if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view port = host.substr(colon + 1);
    for (char c : port)
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    host = host.substr(0, colon);
  }
  for (char c : host)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_') return false;
  std::string suffix = "." + std::string(kSharePointDomain);
  std::string h = ToLower(host);
  // The leading dot and the strict size comparison demand a subdomain: "a.sharepoint.com" passes,
  // while "sharepoint.com" and "notsharepoint.com" do not.
  return h.size() > suffix.size() && h.ends_with(suffix);
}

void discard(http::Response& response) {
  // The swap hands the storage to a temporary that frees it at once; clear() could keep the
  // capacity.
  std::string().swap(response.body);
}

void discard(std::optional<http::Response>& response) {
  if (response) discard(*response);
}

std::optional<RawObject> readJSON(http::Response& response) {
  std::optional<RawObject> out;
  if (response.body.size() <= kJSONLimit) out = ParseRawObject(response.body);
  discard(response);
  return out;
}

std::string text(const RawObject& object, std::string_view name) {
  auto it = object.find(name);
  if (it == object.end()) return {};
  try {
    // Members are kept as raw JSON, so a string still has its quotes and escapes and must be
    // parsed. The caller cannot tell a missing member from an empty string.
    auto v = nlohmann::json::parse(it->second);
    if (v.is_string()) return v.get<std::string>();
  } catch (const std::exception&) {
  }
  return {};
}

Err sleep(const Context& ctx, Duration d) { return Sleep(ctx, d); }

Duration Tuning::wait(const http::Response* response, int attempt, Time now) const {
  if (response) {
    std::string ra(TrimSpace(response->headers.Get("Retry-After")));
    if (!ra.empty()) {
      // At most 18 characters keep stoll within int64_t. A longer value is not taken as seconds
      // and goes on to the date parser, then to the backoff.
      bool digits = ra.size() <= 18;
      size_t i = (ra[0] == '+') ? 1 : 0;
      if (i == ra.size()) digits = false;
      for (size_t j = i; j < ra.size() && digits; ++j)
        if (!std::isdigit(static_cast<unsigned char>(ra[j]))) digits = false;
      if (digits) {
        int64_t n = std::stoll(ra.substr(i));
        auto cap = std::chrono::duration_cast<std::chrono::seconds>(max_retry_after).count();
        // Compared in whole seconds first, because converting a huge n to Duration's finer unit
        // could overflow.
        if (n > cap) return max_retry_after;
        return std::min<Duration>(std::chrono::seconds(n), max_retry_after);
      }
      if (auto when = ParseHTTPDate(ra)) {
        Duration d = *when - now;
        // A date that has already passed means no wait.
        if (d < Duration::zero()) d = Duration::zero();
        return std::min(d, max_retry_after);
      }
    }
  }
  int shift = std::clamp(attempt, 0, 16);
  int64_t base = backoff.count();
  int64_t exp = 0;
  // Tests whether the shift would overflow before doing it. With defaultTuning, attempt 1 gives 1
  // s and attempt 4 gives 8 s; attempt 6 would give 32 s and is cut to 30 s.
  bool overflow = base > 0 && base > (std::numeric_limits<int64_t>::max() >> shift);
  if (!overflow) exp = base << shift;
  Duration d = (overflow || exp <= 0 || Duration(exp) > max_backoff) ? max_backoff : Duration(exp);
  // The jitter is added after the cap, so with defaultTuning the wait can reach 30.5 s.
  return d + Duration(Jitter(base));
}

// The values follow the order of Tuning's members, so reordering those members would silently
// change both settings.
const Tuning keyTuning{3, std::chrono::milliseconds(300), std::chrono::seconds(2), std::chrono::seconds(5),
                       Duration::zero()};
const Tuning defaultTuning{5, std::chrono::milliseconds(500), std::chrono::seconds(30), std::chrono::minutes(2),
                           std::chrono::minutes(45)};

// A slash is not among the kept characters, so a name that contains one stays a single path
// segment.
std::string escapeSegment(std::string_view segment) { return PercentEncode(segment, "$&+,:;=@"); }

}  // namespace kavelo::graph
