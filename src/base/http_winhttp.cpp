#include "base/http_winhttp.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "base/thread.h"

namespace kavelo::http {

namespace {

std::wstring Wide(std::string_view s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(std::max(n, 0)), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(std::max(n, 0)), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string EnvVar(const wchar_t* lower, const wchar_t* upper) {
  const wchar_t* v = _wgetenv(lower);
  if ((v == nullptr || *v == 0) && upper != nullptr) v = _wgetenv(upper);
  return v == nullptr ? std::string() : Narrow(v);
}

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

int Millis(std::chrono::milliseconds d) {
  return static_cast<int>(std::clamp<int64_t>(d.count(), 1, INT32_MAX));
}

// "http://proxy:3128/" as WinHTTP takes it: "proxy:3128".
std::string ProxyServer(std::string url) {
  if (size_t p = url.find("://"); p != std::string::npos) url.erase(0, p + 3);
  if (size_t at = url.rfind('@'); at != std::string::npos) url.erase(0, at + 1);
  if (size_t slash = url.find('/'); slash != std::string::npos) url.erase(slash);
  return url;
}

// no_proxy as WinHTTP's bypass list, as curl reads the variable: "*"
// exempts every host; an entry exempts itself and its subdomains, with or
// without a leading dot; a port is ignored. "*" comes back as "*".
std::string BypassList(const std::string& no_proxy) {
  std::string out;
  size_t start = 0;
  while (start <= no_proxy.size()) {
    size_t end = no_proxy.find(',', start);
    if (end == std::string::npos) end = no_proxy.size();
    std::string entry = Lower(no_proxy.substr(start, end - start));
    start = end + 1;
    entry.erase(0, entry.find_first_not_of(" \t"));
    entry.erase(entry.find_last_not_of(" \t") + 1);
    if (entry == "*") return "*";
    if (size_t colon = entry.rfind(':'); colon != std::string::npos && entry.find(':') == colon) entry.erase(colon);
    if (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
    if (entry.empty()) continue;
    if (!out.empty()) out += ";";
    out += entry + ";*." + entry;
  }
  return out;
}

class Handle {
 public:
  Handle() = default;
  explicit Handle(HINTERNET h) : h_(h) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HINTERNET get() const { return h_.load(); }
  void Reset(HINTERNET h) {
    Close();
    h_.store(h);
  }
  // Safe to call from another thread while a WinHTTP call on the handle is
  // blocked: that call then fails with ERROR_WINHTTP_OPERATION_CANCELLED.
  void Close() {
    HINTERNET h = h_.exchange(nullptr);
    if (h != nullptr) WinHttpCloseHandle(h);
  }

 private:
  std::atomic<HINTERNET> h_{nullptr};
};

class WinHttpClient final : public Client {
 public:
  explicit WinHttpClient(WinHttpOptions o) : opts_(std::move(o)) {
    if (!opts_.proxy_from_options) {
      opts_.https_proxy = EnvVar(L"https_proxy", L"HTTPS_PROXY");
      // Like curl, only the lower-case http_proxy (a CGI server sets
      // HTTP_PROXY from a request's Proxy header).
      opts_.http_proxy = EnvVar(L"http_proxy", nullptr);
      opts_.no_proxy = EnvVar(L"no_proxy", L"NO_PROXY");
    }
    // Any of the three variables (or options given by a test) means the
    // environment decides; only without any is the system asked.
    env_proxy_ = opts_.proxy_from_options || !opts_.https_proxy.empty() || !opts_.http_proxy.empty() ||
                 !opts_.no_proxy.empty();
    HINTERNET s = nullptr;
    if (env_proxy_) {
      // The environment's proxies as one named-proxy setting of the
      // session: "http=host:port;https=host:port", and no_proxy as the
      // bypass list (each name and its subdomains); "*" means no proxy.
      std::string servers;
      // One proxy for both schemes is written plainly (the form every
      // WinHTTP reads, Wine's included).
      if (!opts_.http_proxy.empty() && ProxyServer(opts_.http_proxy) == ProxyServer(opts_.https_proxy))
        servers = ProxyServer(opts_.http_proxy);
      else if (!opts_.http_proxy.empty()) servers += "http=" + ProxyServer(opts_.http_proxy);
      if (!opts_.https_proxy.empty() && (servers.empty() || servers.starts_with("http=")))
        servers += (servers.empty() ? "" : ";") + ("https=" + ProxyServer(opts_.https_proxy));
      std::string bypass = BypassList(opts_.no_proxy);
      if (servers.empty() || bypass == "*") {
        s = WinHttpOpen(L"Kavelo", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
      } else {
        std::wstring wservers = Wide(servers), wbypass = Wide(bypass);
        s = WinHttpOpen(L"Kavelo", WINHTTP_ACCESS_TYPE_NAMED_PROXY, wservers.c_str(),
                        bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : wbypass.c_str(), 0);
      }
    } else {
      // The system's proxy settings (automatic configuration included);
      // older systems have only the static ones.
      s = WinHttpOpen(L"Kavelo", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                      WINHTTP_NO_PROXY_BYPASS, 0);
      if (s == nullptr)
        s = WinHttpOpen(L"Kavelo", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                        WINHTTP_NO_PROXY_BYPASS, 0);
    }
    if (s == nullptr) {
      start_error_ = GetLastError();
      return;
    }
    session_ = std::make_shared<Handle>(s);
    DWORD protocols = WINHTTP_PROTOCOL_FLAG_HTTP2;
    // Systems without HTTP/2 in WinHTTP refuse the option: HTTP/1.1 then.
    WinHttpSetOption(s, WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, &protocols, sizeof protocols);
    WinHttpSetTimeouts(s, Millis(opts_.resolve_timeout), Millis(opts_.connect_timeout), Millis(opts_.stall_timeout),
                       Millis(opts_.response_header_timeout));
  }

  Result<Response> Do(const Context& ctx, const Request& req) override;

 private:
  WinHttpOptions opts_;
  bool env_proxy_ = false;
  std::shared_ptr<Handle> session_;
  DWORD start_error_ = 0;
};

// One request's run. WinHTTP's synchronous calls do not all return when
// their handle is closed from another thread (Wine's do not), so the
// request runs on a thread of its own and Do waits for it or for the
// context, whichever ends first. The caller's memory (body buffers, the
// stream, the sink) is touched only under mu while abandoned is false; once
// Do has returned, the thread finishes on what it owns and closes its
// handles.
struct Exchange {
  Exchange(const Context& c, const Request& r) : ctx(c), req(&r) {}

  // The failure of a WinHTTP call: the context's error when the context
  // ended (the handle was closed for that), else a network error.
  Err Failed(const char* call, DWORD code) {
    if (Err e = ctx.Err()) return e;
    return NewNetworkError(fmt::format("WinHTTP {}: fout {}", call, code));
  }
  Err Failed(const char* call) { return Failed(call, GetLastError()); }

  Context ctx;
  std::shared_ptr<Handle> session;
  Handle connection;
  Handle request;
  std::mutex mu;
  std::condition_variable cv;
  const Request* req;      // the caller's; read only under mu while !abandoned
  bool abandoned = false;  // Do has returned: req is gone
  // The body stream has more to read. Set by the stream's waker, which runs
  // under the stream's lock and so cannot take mu (the reader takes mu, then
  // the stream's lock); the reader's wait therefore also looks again every
  // few milliseconds, so that a wake-up between its check and its wait is
  // not lost.
  std::atomic<bool> woken{false};
  bool done = false;
  Result<Response> result{Response{}};
  std::wstring redirected_to;  // the last redirect's target, if any
};

// Records where WinHTTP follows a redirect (the answer's final address).
void CALLBACK OnStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  if (status != WINHTTP_CALLBACK_STATUS_REDIRECT || context == 0 || info == nullptr) return;
  auto* x = reinterpret_cast<Exchange*>(context);
  const auto* url = static_cast<const wchar_t*>(info);
  x->redirected_to.assign(url, length > 0 ? length : wcslen(url));
  while (!x->redirected_to.empty() && x->redirected_to.back() == L'\0') x->redirected_to.pop_back();
}

// url resolved against base for the forms a Location header takes here:
// absolute, or a path on the same server.
std::string Resolve(const std::string& base, const std::string& url) {
  if (url.find("://") != std::string::npos) return url;
  size_t scheme = base.find("://");
  if (scheme == std::string::npos) return url;
  size_t path = base.find('/', scheme + 3);
  std::string origin = base.substr(0, path);
  if (url.starts_with("/")) return origin + url;
  std::string dir = path == std::string::npos ? origin + "/" : base.substr(0, base.rfind('/') + 1);
  return dir + url;
}

constexpr size_t kWritePiece = 256 * 1024;

// Writes bytes from the caller's memory: each piece is copied into this
// thread's buffer under the lock (the caller's buffer may be gone once Do
// has returned), then sent.
Err WriteAll(Exchange& x, std::vector<uint8_t>& buf, const uint8_t* data, size_t size) {
  size_t at = 0;
  while (at < size) {
    size_t n = std::min(size - at, kWritePiece);
    {
      std::lock_guard lock(x.mu);
      if (x.abandoned) return x.ctx.Err() ? x.ctx.Err() : errors::Canceled;
      std::memcpy(buf.data(), data + at, n);
    }
    DWORD written = 0;
    if (!WinHttpWriteData(x.request.get(), buf.data(), static_cast<DWORD>(n), &written)) return x.Failed("WinHttpWriteData");
    at += written;
  }
  return {};
}

// Sends a streamed body as its pieces arrive: read what is ready, write it,
// and wait (for the producer or the context) where the next piece is not
// there yet.
Err WriteStream(Exchange& x, std::vector<uint8_t>& buf, BodyStream& stream) {
  for (;;) {
    size_t n = 0;
    {
      std::unique_lock lock(x.mu);
      for (;;) {
        if (x.abandoned) return x.ctx.Err() ? x.ctx.Err() : errors::Canceled;
        bool waiting = false;
        n = stream.Read(std::span<uint8_t>(buf.data(), kWritePiece), waiting);
        if (n > 0 || !waiting) break;
        x.cv.wait_for(lock, std::chrono::milliseconds(10), [&] { return x.woken.load() || x.abandoned; });
        x.woken = false;
      }
    }
    if (n == 0) return {};
    DWORD written = 0;
    if (!WinHttpWriteData(x.request.get(), buf.data(), static_cast<DWORD>(n), &written) || written != n)
      return x.Failed("WinHttpWriteData");
  }
}

// Which form the body has (a stream, parts, or one string) is read under
// the lock too: the context may have ended while the request was sent, and
// then the caller's Request is gone.
Err SendBody(Exchange& x) {
  BodyStream* stream = nullptr;
  std::vector<ByteView> parts;
  {
    std::lock_guard lock(x.mu);
    if (x.abandoned) return x.ctx.Err() ? x.ctx.Err() : errors::Canceled;
    stream = x.req->body_stream;
    if (!x.req->body_parts.empty()) parts = x.req->body_parts;
    else parts.emplace_back(reinterpret_cast<const uint8_t*>(x.req->body.data()), x.req->body.size());
  }
  std::vector<uint8_t> buf(kWritePiece);
  if (stream != nullptr) return WriteStream(x, buf, *stream);
  for (ByteView part : parts) TRY(WriteAll(x, buf, part.data(), part.size()));
  return {};
}

Headers ParseHeaders(const std::string& raw) {
  Headers out;
  size_t pos = raw.find("\r\n");  // the status line comes first
  while (pos != std::string::npos && pos + 2 < raw.size()) {
    size_t start = pos + 2;
    size_t end = raw.find("\r\n", start);
    std::string line = raw.substr(start, end == std::string::npos ? std::string::npos : end - start);
    pos = end;
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t") + 1);
    out.Add(line.substr(0, colon), std::move(value));
  }
  return out;
}

// Whether an answer whose body ended after received bytes declared more.
// WinHTTP (Wine's at least) ends the body without an error when the
// connection closes early, so a server that died mid-answer would pass for
// a short answer. WinHTTP does not decompress here (no
// WINHTTP_OPTION_DECOMPRESSION), so the declared length is what arrives.
bool CutShort(const std::string& method, const Response& resp, size_t received) {
  if (method == "HEAD" || resp.status < 200 || resp.status == 204 || resp.status == 304) return false;
  std::string length = resp.headers.Get("Content-Length");
  if (length.empty() || length.find_first_not_of("0123456789") != std::string::npos || length.size() > 19) return false;
  return received < std::stoull(length);
}

// The request's fields that the thread keeps a copy of.
struct Plan {
  std::string method;
  std::string url;
  std::wstring headers;
  size_t body_size = 0;
  size_t max_response_bytes = 0;
  bool follow_redirects = true;
  bool sink = false;
};

Result<Response> Run(Exchange& x, const Plan& p, const WinHttpOptions& opts) {
  std::wstring url = Wide(p.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = DWORD(-1);
  if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts) || parts.dwHostNameLength == 0)
    return NewNetworkError("ongeldig adres: " + p.url);
  bool https = parts.nScheme == INTERNET_SCHEME_HTTPS;
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";

  x.connection.Reset(WinHttpConnect(x.session->get(), host.c_str(), parts.nPort, 0));
  if (x.connection.get() == nullptr) return x.Failed("WinHttpConnect");
  x.request.Reset(WinHttpOpenRequest(x.connection.get(), Wide(p.method).c_str(), path.c_str(), nullptr,
                                     WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, https ? WINHTTP_FLAG_SECURE : 0));
  if (x.request.get() == nullptr) return x.Failed("WinHttpOpenRequest");
  WinHttpSetTimeouts(x.request.get(), Millis(opts.resolve_timeout), Millis(opts.connect_timeout),
                     Millis(opts.stall_timeout), Millis(opts.stall_timeout));
  // The wait for the answer's headers has an option of its own.
  DWORD header_wait = static_cast<DWORD>(Millis(opts.response_header_timeout));
  WinHttpSetOption(x.request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &header_wait, sizeof header_wait);

  DWORD_PTR self = reinterpret_cast<DWORD_PTR>(&x);
  WinHttpSetOption(x.request.get(), WINHTTP_OPTION_CONTEXT_VALUE, &self, sizeof self);
  WinHttpSetStatusCallback(x.request.get(), OnStatus, WINHTTP_CALLBACK_FLAG_REDIRECT, 0);
  if (!p.follow_redirects) {
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(x.request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
  }

  if (!WinHttpSendRequest(x.request.get(), p.headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : p.headers.c_str(),
                          p.headers.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0,
                          static_cast<DWORD>(p.body_size), 0))
    return x.Failed("WinHttpSendRequest");
  TRY(SendBody(x));  // touches the caller's request only under x.mu
  if (!WinHttpReceiveResponse(x.request.get(), nullptr)) return x.Failed("WinHttpReceiveResponse");

  Response resp;
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(x.request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    return x.Failed("WinHttpQueryHeaders");
  resp.status = static_cast<int>(status);
  size = 0;
  WinHttpQueryHeaders(x.request.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (size > 0) {
    std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
    if (WinHttpQueryHeaders(x.request.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                            raw.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
      raw.resize(size / sizeof(wchar_t));
      resp.headers = ParseHeaders(Narrow(raw));
    }
  }
  resp.url = p.url;
  if (!x.redirected_to.empty()) resp.url = Resolve(p.url, Narrow(x.redirected_to));

  // At most one byte beyond the limit is read, so that the caller can tell
  // an oversized body.
  const size_t cap = p.max_response_bytes + 1;
  size_t received = 0;
  std::vector<uint8_t> buf(64 * 1024);
  for (;;) {
    size_t want = std::min(buf.size(), cap - received);
    if (want == 0) break;
    DWORD n = 0;
    if (!WinHttpReadData(x.request.get(), buf.data(), static_cast<DWORD>(want), &n)) return x.Failed("WinHttpReadData");
    if (n == 0) break;
    received += n;
    if (p.sink) {
      std::lock_guard lock(x.mu);
      if (x.abandoned) return errors::Canceled;
      if (!x.req->body_sink(ByteView(buf.data(), n))) return NewNetworkError("ontvangst afgebroken");
    } else {
      resp.body.append(reinterpret_cast<const char*>(buf.data()), n);
    }
  }
  if (received < cap && CutShort(p.method, resp, received)) return NewNetworkError("antwoord afgebroken");
  return resp;
}

Result<Response> WinHttpClient::Do(const Context& ctx, const Request& req) {
  if (Err e = ctx.Err()) return e;
  if (!session_) return NewNetworkError(fmt::format("WinHTTP kon niet starten: fout {}", start_error_));
  if (req.BodySize() > UINT32_MAX) return NewNetworkError("verzoek te groot");

  Plan plan{req.method, req.url, {}, req.BodySize(), req.max_response_bytes, req.follow_redirects,
            static_cast<bool>(req.body_sink)};
  for (const auto& [name, value] : req.headers) {
    if (EqualFold(name, "Content-Length")) continue;  // set from the body
    plan.headers += Wide(name) + L": " + Wide(value) + L"\r\n";
  }

  auto x = std::make_shared<Exchange>(ctx, req);
  x->session = session_;
  if (req.body_stream != nullptr) {
    req.body_stream->SetWaker([weak = std::weak_ptr<Exchange>(x)] {
      if (auto ex = weak.lock()) {
        ex->woken = true;
        ex->cv.notify_all();
      }
    });
  }
  // A request that fails at once (a malformed address) may end its thread
  // before a std::thread could be detached, which MinGW's thread library
  // does not survive (base/thread.h); this one starts detached.
  StartDetachedThread([x, plan = std::move(plan), opts = opts_] {
    Result<Response> r = Run(*x, plan, opts);
    x->request.Close();
    x->connection.Close();
    std::lock_guard lock(x->mu);
    x->result = std::move(r);
    x->done = true;
    x->cv.notify_all();
  });

  auto on_done = ctx.OnDone([&x] {
    std::lock_guard lock(x->mu);
    x->cv.notify_all();
  });
  Result<Response> out{Response{}};
  {
    std::unique_lock lock(x->mu);
    x->cv.wait(lock, [&] { return x->done || ctx.Err(); });
    if (x->done) {
      out = std::move(x->result);
    } else {
      // Leave the thread to finish alone; closing the request handle ends
      // it as soon as WinHTTP lets go.
      x->abandoned = true;
      x->cv.notify_all();
      out = ctx.Err();
    }
  }
  if (req.body_stream != nullptr) req.body_stream->SetWaker({});
  on_done.Stop();
  if (!x->done) x->request.Close();
  return out;
}

}  // namespace

std::shared_ptr<Client> NewWinHttpClient(WinHttpOptions options) {
  return std::make_shared<WinHttpClient>(std::move(options));
}

std::shared_ptr<Client> NewDefaultClient() { return NewWinHttpClient(); }

}  // namespace kavelo::http
