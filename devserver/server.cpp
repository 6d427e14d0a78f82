/*
 * Starts and stops the development server and holds the helpers its handlers share:
 * authentication, body reading and JSON replies. Start checks the options, opens the store, binds
 * the port, opens the storage with the resulting origin and then serves on a thread of its own,
 * which Stop ends and joins. The handlers work on one Impl, which holds the store, the storage,
 * the fault plan and the HTTP server. Authenticate, OwnBox and JSONBody have already written the
 * response when they return nullopt, so the caller only has to return.
 */
#include "devserver/server.h"

#include <fmt/format.h>

#include "base/bytes.h"
#include "devserver/app.h"
#include "platform/net.h"

namespace kavelo::devserver {

bool IsLoopbackHost(std::string_view host) { return host == "localhost" || platform::IsLoopbackLiteral(host); }

// Nothing in such a token is signed: whoever names an address is that user. That is why Start
// accepts this mode on loopback only. The text after "dev:" is the address, and the part before
// its @ becomes the second field of User.
TokenVerifier DevTokens() {
  return [](std::string_view token) -> Result<User> {
    if (!token.starts_with("dev:")) return errors::New("devserver: geen ontwikkeltoken");
    std::string email = NormalizeEmail(token.substr(4));
    if (email.empty() || email.find(':') != std::string::npos)
      return errors::New("devserver: ongeldig e-mailadres in het token");
    return User{email, email.substr(0, email.find('@')), "dev"};
  };
}

// ---- responses and bodies ----

void SendJSON(httplib::Response& res, int status, const json::Value& v) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(json::Write(v), "application/json");
}

void SendError(httplib::Response& res, int status, std::string_view code, const std::vector<int64_t>* missing) {
  SendJSON(res, status, ErrorJSON(code, missing));
}

void SendBusy(httplib::Response& res, int status, std::string_view code, int retry_after_seconds) {
  SendError(res, status, code);
  res.set_header("Retry-After", std::to_string(retry_after_seconds));
}

void SendInternal(httplib::Response& res, const Logger& log, const Err& err) {
  // The details go to the log only; the client sees just the code "internal".
  log.Error("interne fout", {{"err", err}});
  SendError(res, 500, "internal");
}

void SendStorageFailure(httplib::Response& res, const Logger& log, const Err& err) {
  // An unreachable storage is temporary, so the client gets a 503 and may retry after 1 second.
  // Other errors become a 500.
  if (errors::As<StorageUnavailable>(err) || http::IsNetworkError(err)) {
    log.Warn("opslag onbereikbaar", {{"err", err}});
    return SendBusy(res, 503, "storage_unavailable", 1);
  }
  SendInternal(res, log, err);
}

uint64_t ContentLength(const httplib::Request& req) {
  return req.get_header_value<uint64_t>("Content-Length");
}

bool HasBody(const httplib::Request& req) {
  // A chunked body announces no length, so it counts as a body even if it turns out to be empty.
  if (req.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos) return true;
  return req.has_header("Content-Length") && ContentLength(req) > 0;
}

// Works with two limits: cap is what the caller will keep, kReadAway what is read from the
// connection at most. A body over cap but within kReadAway is read to its end and gives kTooLarge,
// which leaves the connection usable; beyond kReadAway reading stops with kTooLargeCut.
BodyStatus ReadBody(const httplib::Request& req, const httplib::ContentReader& reader, size_t cap, std::string& out) {
  constexpr uint64_t kReadAway = kMaxBodyBytes;
  out.clear();
  if (!HasBody(req)) return BodyStatus::kOk;
  if (req.has_header("Content-Length") && ContentLength(req) > kReadAway) return BodyStatus::kTooLargeCut;
  uint64_t seen = 0;
  bool ok = reader([&](const char* data, size_t n) {
    seen += n;
    if (seen > kReadAway) return false;
    // seen already includes this piece, so the piece that crosses cap is dropped whole, as are
    // those after it. With a cap of 65536, pieces of 40000 and 30000 bytes keep only the first.
    if (seen <= cap) out.append(data, n);
    return true;
  });
  // Must come before the test of ok: the callback's own stop also makes the reader fail, and an
  // oversized body would then be reported as kFailed.
  if (seen > kReadAway) return BodyStatus::kTooLargeCut;
  if (!ok) return BodyStatus::kFailed;
  if (seen > cap) {
    out.clear();
    return BodyStatus::kTooLarge;
  }
  return BodyStatus::kOk;
}

// Reads a body nobody wants and throws it away, since unread bytes would stand in front of the
// next request on the same connection. It gives up at kMaxDrainedBytes, and at once when the
// announced length is larger.
void DrainBody(const httplib::Request& req, const httplib::ContentReader& reader) {
  if (!HasBody(req)) return;
  if (req.has_header("Content-Length") && ContentLength(req) > kMaxDrainedBytes) return;
  uint64_t seen = 0;
  (void)reader([&](const char*, size_t n) {
    seen += n;
    return seen <= kMaxDrainedBytes;
  });
}

void SendBodyError(httplib::Response& res, BodyStatus st) {
  if (st == BodyStatus::kTooLarge || st == BodyStatus::kTooLargeCut) SendError(res, 413, "limit_exceeded");
  else SendError(res, 400, "invalid_body");
  // Only kTooLarge means that the body was read to its end. After the other outcomes part of it
  // may still be under way, so the connection cannot be used again.
  if (st != BodyStatus::kTooLarge) res.set_header("Connection", "close");
}

std::optional<json::Value> JSONBody(const httplib::Request& req, const httplib::ContentReader& reader,
                                    httplib::Response& res) {
  std::string body;
  BodyStatus st = ReadBody(req, reader, 64 * 1024, body);
  if (st != BodyStatus::kOk) {
    SendBodyError(res, st);
    return std::nullopt;
  }
  auto v = json::Parse(body);
  // Valid JSON that is not an object, such as a list, is refused too, so callers can read fields
  // without checking the type.
  if (!v || !v->is_object()) {
    SendError(res, 400, "invalid_json");
    return std::nullopt;
  }
  return *v;
}

// ---- shared pieces of the handlers ----

bool Server::Impl::Wait(std::chrono::milliseconds d) {
  std::unique_lock lock(stop_mu);
  // wait_for returns the value of the condition, so Wait gives true after the full delay and false
  // as soon as the server is stopping, also when it already was.
  return !stop_cv.wait_for(lock, d, [&] { return stopping; });
}

std::optional<User> Server::Impl::Authenticate(const httplib::Request& req, httplib::Response& res) {
  std::string auth = req.get_header_value("Authorization");
  constexpr std::string_view kBearer = "Bearer ";
  // A header of just "Bearer " has exactly the prefix's length and is refused here, so the
  // verifier never gets an empty token. The scheme's case does not matter.
  if (auth.size() <= kBearer.size() || !http::EqualFold(std::string_view(auth).substr(0, kBearer.size()), kBearer)) {
    SendError(res, 401, "unauthorized");
    res.set_header("WWW-Authenticate", "Bearer");
    return std::nullopt;
  }
  auto user = opts.verifier(std::string_view(auth).substr(kBearer.size()));
  if (!user) {
    SendError(res, 401, "unauthorized");
    res.set_header("WWW-Authenticate", "Bearer error=\"invalid_token\"");
    return std::nullopt;
  }
  // Comes after the token check, so a bad token gets a 401 and never the simulated 429.
  if (faults->RateLimit()) {
    SendBusy(res, 429, "rate_limited", faults->config().retry_after_seconds);
    return std::nullopt;
  }
  return *user;
}

std::optional<BoxRecord> Server::Impl::OwnBox(const User& u, const std::string& id, httplib::Response& res) {
  if (!ValidID(id)) {
    SendError(res, 404, "not_found");
    return std::nullopt;
  }
  auto box = store->FindBox(id);
  // Two layers: a false box is a failing store and gives a 500, while an empty optional inside it
  // means that there is no such box.
  if (!box) {
    SendInternal(res, opts.logger, box.error());
    return std::nullopt;
  }
  // Another user's box is answered exactly like one that does not exist.
  if (!*box || (*box)->owner != u.email) {
    SendError(res, 404, "not_found");
    return std::nullopt;
  }
  return **box;
}

void Server::Impl::Routes() {
  ApiRoutes();
  FileRoutes();
  StorageRoutes();
  RecipientRoutes();
  RecipientCheckRoutes();
  http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    // A handler that wrote its own error body keeps it. This fills in the errors that come without
    // one, such as an unknown path; a 405 becomes "http_405".
    if (res.body.empty()) {
      if (res.status == 404) SendError(res, 404, "not_found");
      else if (res.status == 413) SendError(res, 413, "limit_exceeded");
      else if (res.status >= 400) SendError(res, res.status, fmt::format("http_{}", res.status));
    }
  });
  http.set_exception_handler([this](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
    std::string what = "onbekend";
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    SendInternal(res, opts.logger, errors::New("devserver: uitzondering: " + what));
  });
  http.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
    // The path only: storage addresses carry their token in the query.
    opts.logger.Info("verzoek", {{"method", req.method}, {"path", req.path}, {"status", res.status}});
  });
}

// ---- lifecycle ----

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { Stop(); }

Result<std::unique_ptr<Server>> Server::Start(Options o) {
  // All options are checked before anything is opened, so a refused configuration leaves no store
  // or port behind.
  if (o.data_dir.empty()) return errors::New("devserver: geen gegevensmap opgegeven");
  if (o.auth_mode != "dev" && o.auth_mode != "entra")
    return errors::New(fmt::format("devserver: onbekende aanmeldwijze {}", o.auth_mode));
  if (o.auth_mode == "entra" && !o.verifier)
    return errors::New("devserver: de aanmeldwijze entra vraagt een controle van tokens");
  if (o.auth_mode == "dev" && !IsLoopbackHost(o.host))
    return errors::New(fmt::format(
        "devserver: ontwikkelaanmelding vertrouwt elk e-mailadres; luisteren op {} geweigerd (alleen loopback)", o.host));
  if (o.port < 0 || o.port > 65535) return errors::New("devserver: ongeldige poort");
  if (o.upload_mode == UploadMode::kParts && (o.blocks_per_part < 2 || o.blocks_per_part > 8))
    return errors::New("devserver: blokken per deel moet 2 tot 8 zijn");
  if (o.head_timeout.count() < 1 || o.max_connections < 1 || o.max_connections_per_client < 1)
    return errors::New("devserver: ongeldige grenzen voor verbindingen");
  if (o.storage.kind == "azure" && o.upload_mode != UploadMode::kBlocks)
    return errors::New("devserver: Azure-opslag werkt met blokken, niet met delen");
  if (o.ticket_lifetime.count() < 1) return errors::New("devserver: ongeldige geldigheid van uploadadressen");
  // The condition is written as a negation so that NaN is refused too, as every comparison with it
  // is false.
  for (double p : {o.faults.refuse_503, o.faults.refuse_403, o.faults.drop, o.faults.delay, o.faults.api_429})
    if (!(p >= 0 && p <= 1)) return errors::New("devserver: een foutaandeel moet tussen 0 en 1 liggen");
  if (o.faults.refuse_503 + o.faults.refuse_403 + o.faults.drop > 1)
    return errors::New("devserver: de foutaandelen samen zijn meer dan 1");
  // An empty verifier can only mean mode dev here, because entra without one was refused above.
  if (!o.verifier) o.verifier = DevTokens();
  if (o.host == "localhost") o.host = "127.0.0.1";

  auto impl = std::make_unique<Impl>();
  impl->opts = std::move(o);
  impl->store = TRY(Store::Open(impl->opts.data_dir));
  impl->faults = std::make_unique<FaultPlan>(impl->opts.faults);
  // Without the option check stays null: RecipientPassed then lets every reader through and the
  // check's two POST routes answer 404.
  if (impl->opts.recipient_check) impl->check = std::make_unique<RecipientCheck>();

  auto& http = impl->http;
  platform::HttpLimits limits;
  limits.head_timeout = impl->opts.head_timeout;
  limits.max_connections = static_cast<size_t>(impl->opts.max_connections);
  limits.max_connections_per_address = static_cast<size_t>(impl->opts.max_connections_per_client);
  // The handlers read bodies themselves, with their own limits; a body
  // announced as larger than any of them is refused before it is read.
  limits.max_body_bytes = kMaxBodyBytes;
  http.SetLimits(limits);
  http.set_tcp_nodelay(true);
  impl->Routes();

  const std::string& host = impl->opts.host;
  // The colons of an IPv6 address would run into the port's, so the origin puts it in square
  // brackets.
  bool v6 = host.find(':') != std::string::npos;
  // Binding comes before the storage, which needs the origin: with port 0 the real port is known
  // only now.
  auto bound = http.Bind(host, impl->opts.port);
  if (!bound) return errors::Wrap("devserver: %w", bound.error());
  int port = *bound;
  impl->port = port;
  impl->origin = v6 ? fmt::format("http://[{}]:{}", host, port) : fmt::format("http://{}:{}", host, port);
  auto storage = OpenBackend(impl->opts.storage, *impl->store, impl->origin);
  if (!storage) return errors::Wrap("devserver: opslag: %w", storage.error());
  impl->storage = std::move(*storage);

  // impl is moved into the Server below, but the object it points to stays where it is, so the
  // thread may keep this pointer.
  Impl* raw = impl.get();
  // Shared with the thread, which writes it when Serve returns, usually long after Start and its
  // locals are gone.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  impl->thread = std::thread([raw, ended] {
    raw->http.Serve();
    ended->store(true);
  });
  // stop() does nothing until the server runs, so Stop must not come earlier.
  while (!raw->http.is_running() && !ended->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (ended->load()) {
    // A std::thread that is still joinable ends the process when destroyed, so it is joined before
    // impl goes.
    impl->thread.join();
    return errors::New(fmt::format("devserver: luisteren op {} mislukt", impl->origin));
  }
  raw->opts.logger.Info("devserver gestart", {{"origin", raw->origin},
                                                {"authMode", raw->opts.auth_mode},
                                                {"recipientCheck", raw->opts.recipient_check}});
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

std::string Server::Origin() const { return impl_->origin; }
int Server::Port() const { return impl_->port; }

void Server::Stop() {
  // After the first stop the thread is no longer joinable, so the destructor's call does nothing.
  if (!impl_ || !impl_->thread.joinable()) return;
  {
    // The flag is set under the mutex, or a handler in Wait could test it just before, go to sleep
    // just after and miss the wake-up.
    std::lock_guard lock(impl_->stop_mu);
    impl_->stopping = true;
  }
  impl_->stop_cv.notify_all();
  impl_->http.stop();
  // Kept-alive connections would hold their threads (and so this stop) for
  // up to the keep-alive time; they end now.
  impl_->http.CutConnections();
  // Once this returns the serving thread no longer uses Impl, so the destructor may free it.
  impl_->thread.join();
  impl_->opts.logger.Info("devserver gestopt", {{"origin", impl_->origin}});
}

}  // namespace kavelo::devserver
