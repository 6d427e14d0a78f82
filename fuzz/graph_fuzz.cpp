// Microsoft Graph's and SharePoint's answers as the Graph clients read them:
// a drive item, a ranged read of its content, the key folder's listing, one
// key, and the profile behind the share mail's sender name. The clients run
// for real over an HTTP client that plays back the input's answers in turn.
//
// Input: the first line names the operation ("item", "read OFFSET LENGTH
// SIZE TAG", "list", "get", "mail"); the answers follow, separated by lines
// "----". An answer is its status line ("200"), header lines, an empty line
// and the body. Requests beyond the answers get 404.
//
// What must hold: every failure is a graph failure of a known kind (or one
// of the module's named errors); an item is a folder with only a name or a
// file with a name, a size a JavaScript number holds and a version tag; a
// read that succeeds filled the buffer with the bytes storage sent; keys
// listed have valid box identifiers; a key read is 32 bytes; and no token
// goes anywhere but Graph. Each answer's body also goes through the raw
// member reader, which must agree with a full JSON parser.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/http.h"
#include "crypto/keys.h"
#include "graph/drive.h"
#include "graph/error.h"
#include "graph/keystore.h"
#include "graph/mail.h"
#include "graph/raw_json.h"
#include "graph/request.h"
#include "split.h"

namespace {

using namespace kavelo;
using namespace kavelo::graph;

constexpr std::string_view kToken = "graph-token-for-fuzzing";

struct Answer {
  int status = 404;
  http::Headers headers;
  std::string body;
};

Answer ReadAnswer(std::string_view text) {
  Answer a;
  size_t head_end = text.find("\n\n");
  std::string_view head = text.substr(0, head_end);
  if (head_end != std::string_view::npos) a.body = std::string(text.substr(head_end + 2));
  std::vector<std::string_view> lines = Split(head, "\n");
  int status = 0;
  for (char c : lines[0].substr(0, 3)) {
    if (c < '0' || c > '9') break;
    status = status * 10 + (c - '0');
  }
  a.status = status;
  for (size_t i = 1; i < lines.size(); ++i) {
    size_t colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = lines[i].substr(colon + 1);
    while (value.starts_with(' ')) value.remove_prefix(1);
    a.headers.Add(std::string(lines[i].substr(0, colon)), std::string(value));
  }
  return a;
}

// Plays back the answers in order, bounded and streamed the way the real
// client does it; status 0 stands for a request that got no answer.
class PlaybackClient : public http::Client {
 public:
  explicit PlaybackClient(std::vector<Answer> answers) : answers_(std::move(answers)) {}

  Result<http::Response> Do(const Context&, const http::Request& req) override {
    bool to_graph = req.url.starts_with(std::string(kGraphOrigin) + "/");
    std::string auth = req.headers.Get("Authorization");
    if (!to_graph && req.headers.Has("Authorization")) std::abort();
    if (!auth.empty() && auth.find(kToken) == std::string::npos) std::abort();
    Answer a;
    if (next_ < answers_.size()) a = answers_[next_];
    ++next_;
    if (a.status == 0) return http::NewNetworkError("playback: no answer");
    http::Response r;
    r.status = a.status;
    r.headers = a.headers;
    r.url = req.url;
    std::string body = a.body.substr(0, req.max_response_bytes + 1);
    if (req.body_sink) {
      // In two pieces, as a network would cut it.
      size_t half = body.size() / 2;
      if (half > 0 && !req.body_sink(AsBytes(std::string_view(body).substr(0, half)))) return r;
      if (half < body.size()) req.body_sink(AsBytes(std::string_view(body).substr(half)));
    } else {
      r.body = std::move(body);
    }
    last_body_ = a.body;
    return r;
  }

  const std::string& last_body() const { return last_body_; }

 private:
  std::vector<Answer> answers_;
  size_t next_ = 0;
  std::string last_body_;
};

// The raw member reader under every decoder takes a text exactly when a
// full JSON parser sees an object in it, with the same members and values.
void CheckRawObject(const std::string& text) {
  auto raw = ParseRawObject(text);
  nlohmann::json full = nlohmann::json::parse(text, nullptr, false);
  bool object = !full.is_discarded() && full.is_object();
  if (raw.has_value() != object) std::abort();
  if (!raw) return;
  if (raw->size() != full.size()) std::abort();
  for (const auto& [key, value] : *raw) {
    nlohmann::json v = nlohmann::json::parse(value, nullptr, false);
    if (v.is_discarded() || !full.contains(key) || v != full[key]) std::abort();
  }
}

void CheckFailure(const Err& err) {
  if (!err) std::abort();
  if (KindOf(err) != 0) return;
  for (const Err* named : {&ErrInvalidItemID, &ErrFileChanged, &ErrRangeIgnored, &ErrNoKey, &ErrKeyUnreadable}) {
    if (errors::Is(err, *named)) return;
  }
  std::abort();
}

constexpr const char* kDriveID = "b!drive-1";
constexpr const char* kItemID = "01ITEM";
constexpr const char* kBoxID = "0b5d3a7e-1c2f-4a6b-9d8e-7f6a5b4c3d2e";

int64_t Number(std::string_view s) {
  int64_t v = 0;
  for (char c : s.substr(0, 9)) {
    if (c < '0' || c > '9') break;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts = Split(input, "\n----\n");
  std::vector<std::string_view> op = Split(parts[0], " ");
  std::vector<Answer> answers;
  for (size_t i = 1; i < parts.size() && i <= 8; ++i) {
    answers.push_back(ReadAnswer(parts[i]));
    CheckRawObject(answers.back().body);
  }
  auto hc = std::make_shared<PlaybackClient>(std::move(answers));
  TokenSource tokens = [](const Context&) -> Result<std::string> { return std::string(kToken); };
  Context ctx = Context::Background();
  Tuning once;  // one attempt, no waits

  if (op[0] == "item") {
    auto item = NewDrive(tokens, hc, once)->Item(ctx, kDriveID, kItemID);
    if (!item) return CheckFailure(item.error()), 0;
    if (item->is_folder) {
      if (item->size != 0 || !item->tag.empty() || !item->type.empty()) std::abort();
    } else {
      if (item->name.empty() || item->size < 0 || item->size > (int64_t{1} << 53) - 1) std::abort();
      if (!item->tag.starts_with("c:") && !item->tag.starts_with("e:") && !item->tag.starts_with("m:")) std::abort();
    }
  } else if (op[0] == "read" && op.size() >= 5) {
    graph::Item expected{"file.bin", Number(op[3]), "", {}, false, std::string(op[4])};
    int64_t offset = Number(op[1]);
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(Number(op[2]), 1 << 16)));
    Err err = NewDrive(tokens, hc, once)->ReadAt(ctx, kDriveID, kItemID, expected, buffer, offset);
    if (err) return CheckFailure(err), 0;
    if (buffer.empty()) return 0;
    const std::string& sent = hc->last_body();
    if (sent.size() < buffer.size() || std::memcmp(sent.data(), buffer.data(), buffer.size()) != 0) std::abort();
  } else if (op[0] == "list") {
    auto keys = NewKeyStore(tokens, hc, once)->List(ctx);
    if (!keys) return CheckFailure(keys.error()), 0;
    for (const auto& k : *keys) {
      if (!kavelocrypto::ValidID(k.box_id)) std::abort();
    }
  } else if (op[0] == "get") {
    auto key = NewKeyStore(tokens, hc, once)->Get(ctx, kBoxID);
    if (!key) return CheckFailure(key.error()), 0;
    if (key->size() != 32) std::abort();
  } else if (op[0] == "mail") {
    ShareMail m{"rita@example.org", "https://box.example/d/abc#k=KEY", {}, ""};
    Err err = NewMailer(tokens, hc)->SendShareMail(ctx, m);
    if (err) CheckFailure(err);
  }
  return 0;
}
