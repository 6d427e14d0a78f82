// The box server's handlers on whatever a client sends: each input is a short
// conversation of requests, run through the server's own routing with an
// in-memory connection. The store is real (SQLite and chunk files in a
// temporary folder), so a box created by one request is there for the next.
//
// Input: an optional first line "#parts" (storage in parts mode, two
// chunks a part), then requests separated by a line "====". A request is its request line
// without the version ("PUT /api/v1/boxes/ID/manifest"), header lines, an
// empty line and the body. Content-Length is set from the body (framing is
// not what this target is about). "@SIG@" in a request line stands for the
// last storage signature the server handed out, which no input could guess.
//
// What must hold: every answer is an HTTP status the server means to give
// (never 500: a healthy store fails nothing, so bad input must get a 4xx),
// JSON answers are JSON with an "error" member exactly when they fail, and
// a box one user created is never shown to another.
#include <httplib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/time.h"
#include "devserver/app.h"
#include "platform/fs.h"
#include "split.h"

namespace {

using namespace kavelo;
using namespace kavelo::devserver;

// One connection's bytes: the request comes from in, the answer goes to out.
class MemoryStream : public httplib::Stream {
 public:
  explicit MemoryStream(std::string in) : in_(std::move(in)) {}
  bool is_readable() const override { return pos_ < in_.size(); }
  bool is_writable() const override { return true; }
  ssize_t read(char* ptr, size_t size) override {
    size_t n = std::min(size, in_.size() - pos_);
    std::memcpy(ptr, in_.data() + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    out_.append(ptr, size);
    return static_cast<ssize_t>(size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 40000;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 8080;
  }
  socket_t socket() const override { return INVALID_SOCKET; }

 private:
  std::string in_;
  size_t pos_ = 0;
  std::string out_;
};

struct Answer {
  bool seen = false;
  std::string path;
  int status = 0;
  std::string content_type;
  std::string body;
};

// The fixed moment every input runs at, so that expiry dates in the seeds
// stay in the future.
Time Now() { return *ParseRFC3339("2026-01-01T00:00:00Z"); }

struct Harness {
  std::string dir;
  std::unique_ptr<Server::Impl> impl;
  std::set<std::string> users;  // every user a token named in this input
  Answer last;

  explicit Harness(UploadMode mode) {
    dir = *platform::MakeTempDir("fuzz-devserver-");
    impl = std::make_unique<Server::Impl>();
    Options& o = impl->opts;
    o.data_dir = dir;
    o.clock = [] { return Now(); };
    o.upload_mode = mode;
    o.blocks_per_part = 2;
    o.max_file_bytes = 64 << 20;
    o.max_box_bytes = 128 << 20;
    // Every log line stays one JSON object whatever the request held.
    o.logger = Logger(NewJSONLogHandler([](std::string_view line) {
      if (!line.ends_with('\n') || !json::Parse(line.substr(0, line.size() - 1))) std::abort();
    }));
    TokenVerifier dev = DevTokens();
    o.verifier = [this, dev](std::string_view token) -> Result<User> {
      auto u = dev(token);
      if (u) users.insert(u->email);
      return u;
    };
    auto store = Store::Open(dir);
    if (!store) std::abort();
    impl->store = std::move(*store);
    impl->faults = std::make_unique<FaultPlan>(o.faults);
    impl->origin = "http://127.0.0.1:8080";
    impl->port = 8080;
    impl->Routes();
    // After Routes: the answer is looked at here instead of being logged.
    impl->http.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
      last.seen = true;
      last.path = req.path;
      last.status = res.status;
      last.content_type = res.get_header_value("Content-Type");
      last.body = res.body;
    });
  }

  // Every box of every user of the input goes, so that inputs do not depend
  // on the ones before them.
  void Reset() {
    auto lock = impl->store->Lock();
    for (const auto& u : users) {
      auto boxes = impl->store->ListBoxes(u);
      if (!boxes) std::abort();
      for (const auto& b : *boxes) {
        if (impl->store->DeleteBox(b.id)) std::abort();
      }
    }
    users.clear();
  }
};

// One server in each upload mode; an input that begins with the line
// "#parts" talks to the one in parts mode.
Harness& H(UploadMode mode) {
  static Harness* blocks = new Harness(UploadMode::kBlocks);
  static Harness* parts = new Harness(UploadMode::kParts);
  return mode == UploadMode::kParts ? *parts : *blocks;
}

bool HeaderSafe(std::string_view s) {
  for (char c : s) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

// The raw HTTP request for one part of the input, or empty when the part
// cannot be one (no request line).
std::string BuildRequest(std::string_view part, const std::string& sig) {
  size_t head_end = part.find("\n\n");
  std::string_view head = part.substr(0, head_end);
  std::string_view body = head_end == std::string_view::npos ? std::string_view() : part.substr(head_end + 2);
  std::vector<std::string_view> lines = Split(head, "\n");
  std::string line(lines[0]);
  if (size_t at = line.find("@SIG@"); at != std::string::npos) line.replace(at, 5, sig);
  size_t space = line.find(' ');
  if (space == std::string::npos || !HeaderSafe(line)) return {};
  std::string out = line + " HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n";
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string_view h = lines[i];
    if (!HeaderSafe(h) || h.find(':') == std::string_view::npos) continue;
    std::string lower;
    for (char c : h.substr(0, h.find(':'))) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "content-length" || lower == "transfer-encoding" || lower == "host" || lower == "expect") continue;
    out.append(h);
    out += "\r\n";
  }
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  out.append(body);
  return out;
}

// The last "sig=" value in an answer, if any.
void TakeSig(const std::string& body, std::string& sig) {
  size_t at = body.rfind("sig=");
  if (at == std::string::npos) return;
  size_t end = at + 4;
  while (end < body.size() && (std::isalnum(static_cast<unsigned char>(body[end])) || body[end] == '-' ||
                               body[end] == '_'))
    ++end;
  sig = body.substr(at + 4, end - at - 4);
}

void Check(const Answer& a) {
  if (a.status < 200 || a.status > 599) std::abort();
  if (a.status >= 500) std::abort();  // nothing a client sends may break the server
  if (a.content_type.starts_with("application/json")) {
    auto v = json::Parse(a.body);
    if (!v) std::abort();
    bool failed = a.status >= 400;
    if (v->is_object() && v->contains("error") != failed) std::abort();
  }
}

}  // namespace

// Runs one request, checks its answer and returns it.
Answer Serve(Harness& h, std::string raw) {
  h.last = Answer{};
  MemoryStream strm(std::move(raw));
  h.impl->http.ServeOne(strm);
  if (h.last.seen) Check(h.last);
  return h.last;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  constexpr std::string_view kParts = "#parts\n";
  bool parts = input.starts_with(kParts);
  if (parts) input.remove_prefix(kParts.size());
  Harness& h = H(parts ? UploadMode::kParts : UploadMode::kBlocks);
  std::string sig = "none";
  int n = 0;
  for (std::string_view part : Split(input, "\n====\n")) {
    if (++n > 12) break;
    std::string raw = BuildRequest(part, sig);
    if (raw.empty()) continue;
    Answer a = Serve(h, std::move(raw));
    // KAVELO_FUZZ_TRACE=1 shows what each request got, for writing seeds.
    static const bool trace = std::getenv("KAVELO_FUZZ_TRACE") != nullptr;
    if (trace) std::fprintf(stderr, "%d %s %.200s\n", a.status, a.path.c_str(), a.body.c_str());
    TakeSig(a.body, sig);
  }
  // Every box the input left behind is its owner's alone: another user gets
  // exactly what a box that does not exist gets.
  std::vector<std::pair<std::string, std::string>> boxes;  // id, owner
  {
    auto lock = h.impl->store->Lock();
    for (const auto& u : h.users) {
      auto list = h.impl->store->ListBoxes(u);
      if (!list) std::abort();
      for (const auto& b : *list) boxes.emplace_back(b.id, b.owner);
    }
  }
  for (const auto& [id, owner] : boxes) {
    if (Serve(h, BuildRequest("GET /api/v1/boxes/" + id + "\nAuthorization: Bearer dev:" + owner, sig)).status != 200)
      std::abort();
    // Someone else: an address that differs from the owner's whatever it is.
    Answer other = Serve(h, BuildRequest("GET /api/v1/boxes/" + id + "\nAuthorization: Bearer dev:x" + owner, sig));
    if (other.status != 404) std::abort();
  }
  h.Reset();
  return 0;
}
