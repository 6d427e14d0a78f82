/*
 * Drives a devserver over HTTP in tests and supplies the directory, clock, options and sample data
 * it needs. Client wraps httplib and turns each result into a Reply, adding the bearer and cookie
 * held in its Impl. RawConnection works below that on bytes: both of its read methods share
 * pending_, so what one leaves over the other sees first.
 */
#include "devserver/test_client.h"

#include <httplib.h>

#include <chrono>
#include <cstring>
#include <random>

#include "base/http.h"
#include "platform/fs.h"

#include <fmt/format.h>

namespace kavelo::devserver::testing {

// Names match without regard to case, and the first match wins. A missing header and one with an
// empty value both give an empty string.
std::string Reply::Header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (http::EqualFold(k, name)) return v;
  return {};
}

json::Value Reply::JSON() const {
  auto v = json::Parse(body);
  return v ? *v : json::Value();
}

struct Client::Impl {
  std::string origin;
  std::string bearer;
  std::string cookie;
  // Mutable because httplib's request methods are not const, while those of Client are.
  mutable httplib::Client http;
  // o is copied into both members rather than moved, since it is needed twice.
  Impl(std::string o, std::string b) : origin(o), bearer(std::move(b)), http(o) {
    http.set_read_timeout(30);
    http.set_write_timeout(30);
  }
  httplib::Headers Headers() const {
    httplib::Headers h;
    if (!bearer.empty()) h.emplace("Authorization", "Bearer " + bearer);
    if (!cookie.empty()) h.emplace("Cookie", cookie);
    return h;
  }
};

namespace {
Reply From(const httplib::Result& r) {
  Reply out;
  // No response at all leaves status at 0, which a test can tell from any real HTTP status.
  if (!r) return out;
  out.status = r->status;
  out.body = r->body;
  for (const auto& [k, v] : r->headers) out.headers.emplace_back(k, v);
  return out;
}
}  // namespace

Client::Client(std::string origin, std::string bearer)
    : impl_(std::make_unique<Impl>(std::move(origin), std::move(bearer))) {}
Client::~Client() = default;

Reply Client::Get(const std::string& path) const { return From(impl_->http.Get(path, impl_->Headers())); }
Reply Client::Delete(const std::string& path) const { return From(impl_->http.Delete(path, impl_->Headers())); }
Reply Client::Post(const std::string& path, const json::Value& body) const {
  return From(impl_->http.Post(path, impl_->Headers(), json::Write(body), "application/json"));
}
Reply Client::PostEmpty(const std::string& path) const {
  return From(impl_->http.Post(path, impl_->Headers(), "", "application/octet-stream"));
}
Reply Client::Put(const std::string& path, const std::string& body,
                  const std::vector<std::pair<std::string, std::string>>& headers) const {
  httplib::Headers h = impl_->Headers();
  // httplib's Headers is a multimap, so a given header is added next to an existing one of the
  // same name and does not replace it.
  for (const auto& [k, v] : headers) h.emplace(k, v);
  return From(impl_->http.Put(path, h, body, "application/octet-stream"));
}
Reply Client::PutURL(const std::string& url, const std::string& body) const {
  // Storage takes no bearer token: the address grants access.
  return From(impl_->http.Put(PathOf(url), httplib::Headers{}, body, "application/octet-stream"));
}

void Client::SetCookie(std::string cookie) { impl_->cookie = std::move(cookie); }

// The prefix is 9 characters, so the code sits at offsets 9 to 11 and 12 bytes are needed:
// "HTTP/1.1 200" gives 200, while a stream cut off after "20" adds nothing.
std::vector<int> StatusLines(const std::string& bytes) {
  std::vector<int> out;
  for (size_t at = bytes.find("HTTP/1.1 "); at != std::string::npos; at = bytes.find("HTTP/1.1 ", at + 1)) {
    if (at + 12 <= bytes.size()) out.push_back(std::atoi(bytes.substr(at + 9, 3).c_str()));
  }
  return out;
}

TempDir::TempDir() {
  auto dir = platform::MakeTempDir("kavelo-devserver-test-");
  // Goes through u8string so the bytes are read as UTF-8 on every platform, not in the Windows
  // code page. If creation failed, path_ stays empty and the destructor removes nothing.
  if (dir) path_ = std::filesystem::path(std::u8string(dir->begin(), dir->end()));
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

// Starts at the current time cut to a whole second, so times survive being written with second
// precision.
TestClock::TestClock()
    : now_(std::chrono::duration_cast<Time::duration>(
               std::chrono::floor<std::chrono::seconds>(SystemNow()).time_since_epoch())
               .count()) {}

// The clock function points back at clock, which must therefore outlive the server built from
// these options.
Options TestOptions(const std::filesystem::path& dir, TestClock& clock, std::shared_ptr<MemoryLogHandler> log) {
  Options o;
  o.data_dir = dir;
  o.clock = clock.AsClock();
  o.logger = Logger(log ? std::shared_ptr<LogHandler>(log) : std::make_shared<MemoryLogHandler>());
  return o;
}

std::string NewTestID() { return *NewID(); }

// The fixed seed makes each run produce the same bytes, while successive calls on one thread go on
// through the sequence. For n = 20 it writes two blocks of 8 bytes, then 4 single ones.
std::string RandomBody(size_t n) {
  static thread_local std::mt19937_64 rng(12345);
  std::string s(n, '\0');
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t v = rng();
    std::memcpy(s.data() + i, &v, 8);
  }
  for (; i < n; ++i) s[i] = static_cast<char>(rng());
  return s;
}

// n must be at least 1, as the first byte is overwritten.
std::string FakeManifest(size_t n) {
  std::string s = RandomBody(n);
  s[0] = '\x01';
  return s;
}

std::string PathOf(const std::string& url) {
  size_t scheme = url.find("://");
  // Starts after "://" so that its slashes are not taken for the path: with "http" the marker is
  // at 4 and the search begins at 7. The query stays attached, and a URL without a path gives "/".
  size_t slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  return slash == std::string::npos ? "/" : url.substr(slash);
}

// The platform-free half of RawConnection: reading, over ReceiveSome.

RawConnection::Received RawConnection::ReadToClose(std::chrono::seconds limit) {
  Received r;
  // Takes over bytes that ReadAnswer had received past its answer, as they came first.
  r.bytes.swap(pending_);
  auto end = std::chrono::steady_clock::now() + limit;
  char buf[16384];
  while (fd_ >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    int n = ReceiveSome(buf, sizeof buf, static_cast<int>(left));
    // A timeout is not an end; the loop goes round and the remaining time decides.
    if (n < 0) continue;
    if (n == 0) {
      r.closed = true;
      break;
    }
    r.bytes.append(buf, static_cast<size_t>(n));
  }
  return r;
}

std::string RawConnection::ReadAnswer(std::chrono::seconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  char buf[16384];
  for (;;) {
    size_t head = pending_.find("\r\n\r\n");
    if (head != std::string::npos) {
      size_t length = 0;
      size_t at = pending_.find("Content-Length: ");
      // 16 is the length of "Content-Length: ". The match must lie before the blank line, so the
      // same text in a body does not count, and without the header the length is 0.
      if (at != std::string::npos && at < head) length = std::stoul(pending_.substr(at + 16));
      if (pending_.size() >= head + 4 + length) {
        std::string answer = pending_.substr(0, head + 4 + length);
        // Bytes beyond this answer stay for the next call. With 150 bytes pending, a head of 96,
        // its 4-byte blank line and a body of 20, 120 are returned and 30 remain.
        pending_.erase(0, answer.size());
        return answer;
      }
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (fd_ < 0 || left <= 0) return "";
    int n = ReceiveSome(buf, sizeof buf, static_cast<int>(left));
    if (n < 0) continue;
    if (n == 0) return "";
    pending_.append(buf, static_cast<size_t>(n));
  }
}


}  // namespace kavelo::devserver::testing
