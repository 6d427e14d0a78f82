#include "base/http_curl.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <curl/curl.h>

namespace kavelo::http {
namespace {

using Steady = std::chrono::steady_clock;

#ifndef CURL_WRITEFUNC_ERROR
#define CURL_WRITEFUNC_ERROR 0xFFFFFFFF
#endif

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view TrimLine(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// One request on its way. Do owns it; the worker thread it was handed to
// holds a pointer to it from the moment it is queued until Finish, and is
// the only one that touches the fields marked "worker" in between.
struct Transfer {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  curl_slist* connect_to = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};

  // Request body (worker): the request's stream, or one made of its body.
  std::unique_ptr<BodyStream> own_body;
  BodyStream* body = nullptr;
  size_t body_size = 0;
  size_t sent = 0;
  bool paused = false;              // waiting for the stream's next piece
  std::atomic<bool> resume{false};  // set by the stream's waker, on the producer's thread

  // Response (worker).
  Response resp;
  size_t limit = 0;  // bytes kept at most, plus one
  size_t received = 0;
  const std::function<bool(ByteView)>* sink = nullptr;
  bool stopped_by_limit = false;
  bool stopped_by_sink = false;
  int block_status = 0;  // status line of the header block being read
  std::vector<std::pair<std::string, std::string>> fields;  // of that block

  // Phases and clocks (worker).
  bool prereq = false;       // connection ready, request being sent
  bool body_done = false;    // whole body handed to curl
  bool headers_done = false; // final header block read
  Steady::time_point sent_at;
  Steady::time_point last_progress;
  std::string own_error;  // a limit of ours that ended the transfer

  // Set by the context's callback on any thread.
  std::atomic<bool> cancel{false};

  // Completion.
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  CURLcode code = CURLE_OK;
  bool aborted = false;  // removed before curl finished it (cancel, our limits, close)

  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
    curl_slist_free_all(connect_to);
  }
};

size_t ReadBody(char* buf, size_t size, size_t nitems, void* p) {
  auto* t = static_cast<Transfer*>(p);
  if (t->body == nullptr) return 0;
  bool waiting = false;
  size_t out = t->body->Read(std::span<uint8_t>(reinterpret_cast<uint8_t*>(buf), size * nitems), waiting);
  if (out == 0 && waiting) {
    // The worker continues the transfer once the stream's waker has run.
    t->paused = true;
    return CURL_READFUNC_PAUSE;
  }
  t->sent += out;
  auto now = Steady::now();
  if (out > 0) t->last_progress = now;
  if (t->sent >= t->body_size && !t->body_done) {
    t->body_done = true;
    t->sent_at = now;
  }
  return out;
}

// curl rewinds the body when it must send it again (a redirect, or a reused
// connection that turned out to be closed).
int SeekBody(void* p, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(p);
  if (origin != SEEK_SET || offset < 0 || static_cast<size_t>(offset) > t->body_size) return CURL_SEEKFUNC_FAIL;
  // A buffer handed back to the caller may hold other bytes by now.
  if (t->body == nullptr || !t->body->Seek(static_cast<size_t>(offset))) return CURL_SEEKFUNC_CANTSEEK;
  t->sent = static_cast<size_t>(offset);
  t->body_done = t->sent >= t->body_size;
  if (t->body_done) t->sent_at = Steady::now();
  return CURL_SEEKFUNC_OK;
}

size_t WriteBody(char* data, size_t size, size_t nmemb, void* p) {
  auto* t = static_cast<Transfer*>(p);
  size_t total = size * nmemb;
  t->last_progress = Steady::now();
  size_t room = t->limit - t->received;
  size_t take = std::min(total, room);
  if (t->sink && *t->sink) {
    if (take > 0 && !(*t->sink)(ByteView(reinterpret_cast<const uint8_t*>(data), take))) {
      t->stopped_by_sink = true;
      return CURL_WRITEFUNC_ERROR;
    }
  } else {
    t->resp.body.append(data, take);
  }
  t->received += take;
  if (take < total || t->received >= t->limit) {
    // The caller's limit plus one byte has been read: enough to tell that the
    // body is too large, so the rest is not fetched.
    t->stopped_by_limit = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return total;
}

size_t OnHeader(char* data, size_t size, size_t nitems, void* p) {
  auto* t = static_cast<Transfer*>(p);
  size_t total = size * nitems;
  t->last_progress = Steady::now();
  std::string_view raw(data, total);
  std::string_view line = TrimLine(raw);
  if (raw.starts_with("HTTP/")) {
    // A new header block: an interim 1xx answer, a redirect, or the final one.
    t->fields.clear();
    t->block_status = 0;
    t->headers_done = false;
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      int code = 0;
      for (size_t i = sp + 1; i < line.size() && i < sp + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') break;
        code = code * 10 + (line[i] - '0');
      }
      t->block_status = code;
    }
    return total;
  }
  if (line.empty()) {
    if (t->block_status >= 200) t->headers_done = true;
    return total;
  }
  if (t->headers_done) return total;  // trailers
  if (raw.front() == ' ' || raw.front() == '\t') {
    // An obsolete folded continuation line.
    if (!t->fields.empty()) {
      t->fields.back().second += ' ';
      t->fields.back().second += line;
    }
    return total;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return total;
  t->fields.emplace_back(std::string(TrimLine(line.substr(0, colon))), std::string(TrimLine(line.substr(colon + 1))));
  return total;
}

int OnPrereq(void* p, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(p);
  auto now = Steady::now();
  t->prereq = true;
  t->headers_done = false;
  t->last_progress = now;
  if (t->sent >= t->body_size) {
    t->body_done = true;
    t->sent_at = now;
  }
  return CURL_PREREQFUNC_OK;
}

// One multi handle with its connection cache, driven by a thread of its own.
// Transfers are handed in by Submit and finished (Finish wakes their Do) by
// the thread alone.
class Worker {
 public:
  Worker(const CurlOptions& opts, int workers) : opts_(opts) {
    multi_ = curl_multi_init();
    if (!multi_) return;
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, static_cast<long>(Share(opts_.max_idle_connections, workers)));
    curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS,
                      static_cast<long>(Share(opts_.max_connections_per_host, workers)));
    curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    long tick = static_cast<long>(std::min(opts_.stall_timeout, opts_.response_header_timeout).count() / 10);
    tick_ms_ = std::clamp(tick, 10L, 1000L);
    thread_ = std::thread([this] { Loop(); });
  }

  ~Worker() {
    if (!multi_) return;
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    curl_multi_wakeup(multi_);
    thread_.join();
    curl_multi_cleanup(multi_);
  }

  bool ok() const { return multi_ != nullptr; }
  // Transfers handed in and not finished yet.
  std::atomic<int> load{0};

  // Queues the transfer; false once the worker is stopping.
  bool Submit(Transfer* t) {
    {
      std::lock_guard lock(mu_);
      if (stopping_) return false;
      incoming_.push_back(t);
    }
    curl_multi_wakeup(multi_);
    return true;
  }
  void Wake() { curl_multi_wakeup(multi_); }

 private:
  // Each worker's part of a limit for the whole client (at least 1), so that
  // together they stay within it.
  static int Share(int total, int workers) { return std::max(1, total / workers); }

  void Loop() {
    std::vector<Transfer*> active;
    for (;;) {
      std::vector<Transfer*> fresh;
      bool stop;
      {
        std::lock_guard lock(mu_);
        fresh.swap(incoming_);
        stop = stopping_;
      }
      auto now = Steady::now();
      for (Transfer* t : fresh) {
        t->last_progress = now;
        if (curl_multi_add_handle(multi_, t->easy) != CURLM_OK) {
          t->own_error = "http: libcurl neemt het verzoek niet aan";
          Finish(t, false);
          continue;
        }
        active.push_back(t);
      }
      if (stop) {
        for (Transfer* t : active) {
          t->aborted = true;
          Finish(t, true);
        }
        return;
      }

      for (Transfer* t : active) {
        if (!t->resume.exchange(false)) continue;
        t->paused = false;
        t->last_progress = now;
        curl_easy_pause(t->easy, CURLPAUSE_CONT);
      }

      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        Transfer* t = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
        t->code = msg->data.result;
        std::erase(active, t);
        Finish(t, true);
      }

      now = Steady::now();
      std::erase_if(active, [&](Transfer* t) {
        if (t->cancel.load()) {
          t->aborted = true;
        } else if (t->prereq && t->body_done && !t->headers_done) {
          if (now - t->sent_at > opts_.response_header_timeout)
            t->own_error = "http: geen antwoord van de server binnen de tijd";
        } else if (t->prereq && !t->paused && now - t->last_progress > opts_.stall_timeout) {
          // Waiting for our own body's next piece is not the network standing still.
          t->own_error = "http: de overdracht staat stil";
        }
        if (!t->aborted && t->own_error.empty()) return false;
        t->aborted = true;
        Finish(t, true);
        return true;
      });

      curl_multi_poll(multi_, nullptr, 0, active.empty() ? 10000 : static_cast<int>(tick_ms_), nullptr);
    }
  }

  // Takes the transfer out of the multi handle, reads what the answer left
  // in the easy handle and wakes Do. The transfer may be gone right after.
  void Finish(Transfer* t, bool added) {
    if (added) curl_multi_remove_handle(multi_, t->easy);
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    t->resp.status = static_cast<int>(status);
    char* url = nullptr;
    if (curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) t->resp.url = url;
    for (auto& [name, value] : t->fields) t->resp.headers.Add(std::move(name), std::move(value));
    std::lock_guard lock(t->mu);
    t->done = true;
    t->cv.notify_one();
  }

  const CurlOptions& opts_;
  CURLM* multi_ = nullptr;
  long tick_ms_ = 1000;
  std::thread thread_;
  std::mutex mu_;
  std::vector<Transfer*> incoming_;
  bool stopping_ = false;
};

class CurlClient : public Client {
 public:
  explicit CurlClient(CurlOptions opts) : opts_(std::move(opts)) {
    GlobalInit();
    for (const auto& [host, port] : opts_.loopback_hosts) {
      std::string entry = host.find(':') == std::string::npos ? host + "::" : host + ":";
      entry += "127.0.0.1:" + std::to_string(port);
      connect_to_.push_back(std::move(entry));
    }
    int n = std::max(1, opts_.workers);
    for (int i = 0; i < n; ++i) {
      auto w = std::make_unique<Worker>(opts_, n);
      if (!w->ok()) {
        workers_.clear();
        return;
      }
      workers_.push_back(std::move(w));
    }
  }

  Result<Response> Do(const Context& ctx, const Request& req) override {
    if (Err e = ctx.Err()) return e;
    if (workers_.empty()) return NewNetworkError("http: libcurl kan niet starten");
    auto t = std::make_unique<Transfer>();
    if (Err e = Prepare(*t, req)) return e;

    // The worker with the fewest transfers, the first of those that tie: so
    // requests made one after another share one connection cache, and
    // transfers at the same time are copied and sent on different threads.
    // Chosen and counted under one lock: two calls at the same moment would
    // otherwise both see the same idle worker and both take it.
    Worker* w = nullptr;
    {
      std::lock_guard lock(pick_mu_);
      w = workers_.front().get();
      for (const auto& candidate : workers_)
        if (candidate->load.load() < w->load.load()) w = candidate.get();
      w->load.fetch_add(1);
    }
    struct Unload {
      Worker* w;
      ~Unload() { w->load.fetch_sub(1); }
    } unload{w};

    // Abort at once when the context ends: the worker sees the flag as soon
    // as curl_multi_poll wakes.
    auto reg = ctx.OnDone([w, tp = t.get()] {
      tp->cancel.store(true);
      w->Wake();
    });
    if (req.body_stream != nullptr) {
      req.body_stream->SetWaker([w, tp = t.get()] {
        tp->resume.store(true);
        w->Wake();
      });
    }
    if (!w->Submit(t.get())) {
      if (req.body_stream != nullptr) req.body_stream->SetWaker({});
      return NewNetworkError("http: de client is gesloten");
    }
    {
      std::unique_lock lock(t->mu);
      t->cv.wait(lock, [&] { return t->done; });
    }
    reg.Stop();
    // After this the producer's Put no longer reaches the transfer.
    if (req.body_stream != nullptr) req.body_stream->SetWaker({});

    if (Err e = ctx.Err(); e && (t->aborted || t->code != CURLE_OK)) return e;
    if (!t->own_error.empty()) return NewNetworkError(t->own_error);
    if (t->aborted) return NewNetworkError("http: de client is gesloten");
    if (t->code == CURLE_OK || (t->code == CURLE_WRITE_ERROR && (t->stopped_by_limit || t->stopped_by_sink))) {
      return std::move(t->resp);
    }
    std::string detail = t->errbuf[0] ? std::string(t->errbuf) : std::string(curl_easy_strerror(t->code));
    return NewNetworkError("http: verzoek mislukt: " + detail);
  }

 private:
  Err Prepare(Transfer& t, const Request& req) {
    t.easy = curl_easy_init();
    if (!t.easy) return NewNetworkError("http: libcurl kan geen verzoek maken");
    CURL* e = t.easy;
    if (curl_easy_setopt(e, CURLOPT_URL, req.url.c_str()) != CURLE_OK)
      return NewNetworkError("http: ongeldig adres");
    curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errbuf);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, req.follow_redirects ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>((opts_.connect_timeout + opts_.tls_timeout).count()));
    curl_easy_setopt(e, CURLOPT_EXPECT_100_TIMEOUT_MS, static_cast<long>(opts_.expect_continue_timeout.count()));
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(opts_.idle_connection_time.count()));
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, static_cast<long>(opts_.tcp_keepalive.count()));
    curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, static_cast<long>(opts_.tcp_keepalive.count()));
    // A proxy's answer to CONNECT is not the server's answer.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, OnPrereq);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);

    for (const auto& entry : connect_to_) t.connect_to = curl_slist_append(t.connect_to, entry.c_str());
    if (t.connect_to) curl_easy_setopt(e, CURLOPT_CONNECT_TO, t.connect_to);
    if (!opts_.extra_ca_pem.empty()) {
      curl_blob blob{const_cast<char*>(opts_.extra_ca_pem.data()), opts_.extra_ca_pem.size(), CURL_BLOB_NOCOPY};
      curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
    }

    // The body is streamed from the caller's buffers as they are.
    if (req.body_stream != nullptr) {
      t.body = req.body_stream;
    } else {
      std::vector<ByteView> pieces = req.body_parts;
      if (pieces.empty() && !req.body.empty()) pieces.push_back(AsBytes(req.body));
      std::vector<size_t> sizes;
      for (ByteView piece : pieces) sizes.push_back(piece.size());
      t.own_body = std::make_unique<BodyStream>(std::move(sizes));
      for (size_t i = 0; i < pieces.size(); ++i) t.own_body->Put(i, pieces[i]);
      t.body = t.own_body.get();
    }
    t.body_size = t.body->Size();
    bool has_body = t.body_size > 0 || req.body_stream != nullptr;
    const std::string& m = req.method;
    auto size = static_cast<curl_off_t>(t.body_size);
    if (m == "HEAD" && !has_body) {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (m == "GET" && !has_body) {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (m == "POST") {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, size);
    } else if (m == "PUT" || has_body) {
      curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, size);
      if (m != "PUT") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
    } else {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
    }
    curl_easy_setopt(e, CURLOPT_READFUNCTION, ReadBody);
    curl_easy_setopt(e, CURLOPT_READDATA, &t);
    curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, SeekBody);
    curl_easy_setopt(e, CURLOPT_SEEKDATA, &t);

    bool has_type = false, has_accept = false, has_expect = false;
    for (const auto& [name, value] : req.headers) {
      // The length comes from the body itself.
      if (EqualFold(name, "Content-Length")) continue;
      if (name.empty() || name.find_first_of(":\r\n") != std::string::npos ||
          value.find_first_of("\r\n") != std::string::npos)
        return NewNetworkError("http: ongeldig kopveld in het verzoek");
      if (EqualFold(name, "Content-Type")) has_type = true;
      if (EqualFold(name, "Accept")) has_accept = true;
      if (EqualFold(name, "Expect")) has_expect = true;
      // "Name;" is curl's way to send a field with an empty value.
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      t.headers = curl_slist_append(t.headers, line.c_str());
    }
    // curl would otherwise label a POST body as a form.
    if (m == "POST" && !has_type) t.headers = curl_slist_append(t.headers, "Content-Type:");
    // Only the fields the caller gave are sent: no "Accept: */*" of curl's own,
    // and no "Expect: 100-continue", which would cost every large upload a
    // round trip before its body goes out; a caller that wants it sets it.
    if (!has_accept) t.headers = curl_slist_append(t.headers, "Accept:");
    if (!has_expect) t.headers = curl_slist_append(t.headers, "Expect:");
    if (t.headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers);

    size_t max = req.max_response_bytes;
    t.limit = max == SIZE_MAX ? SIZE_MAX : max + 1;
    if (req.body_sink) t.sink = &req.body_sink;
    t.resp.url = req.url;
    return Err();
  }

  CurlOptions opts_;
  std::vector<std::string> connect_to_;
  std::mutex pick_mu_;  // makes choosing a worker and counting it on one step
  std::vector<std::unique_ptr<Worker>> workers_;  // stopped (and joined) before opts_ goes
};

}  // namespace

std::shared_ptr<Client> NewCurlClient(CurlOptions options) {
  return std::make_shared<CurlClient>(std::move(options));
}

std::shared_ptr<Client> NewDefaultClient() { return NewCurlClient(); }

}  // namespace kavelo::http
