// The recipient's side: the download page /d/<box id> with its script and
// style sheet, and the read-only endpoints it fetches the sealed manifest and
// chunks from. They serve only boxes that are shared and not yet expired, and
// only to a browser that passed the recipient's check (recipient_check.cpp);
// the page decrypts in the browser with the key from the link's fragment,
// which never reaches this server.
#include <charconv>
#include <fstream>

#include <fmt/format.h>

#include "devserver/app.h"
#include "devserver/assets.h"

namespace kavelo::devserver {

namespace {

constexpr const char* kCSP =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; worker-src 'self'; frame-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

void SecurityHeaders(httplib::Response& res) {
  res.set_header("Content-Security-Policy", kCSP);
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("Cache-Control", "no-store");
}

void ServeAsset(httplib::Response& res, std::string_view name, const char* type) {
  SecurityHeaders(res);
  const Asset* a = FindAsset(name);
  if (!a) {
    res.status = 404;
    res.set_content("niet gevonden", "text/plain; charset=utf-8");
    return;
  }
  res.status = 200;
  res.set_content(a->body.data(), a->body.size(), type);
}

}  // namespace

std::optional<BoxRecord> Server::Impl::SharedBox(const std::string& id, httplib::Response& res) {
  SecurityHeaders(res);
  if (!ValidID(id)) {
    SendError(res, 404, "not_found");
    return std::nullopt;
  }
  auto b = store->FindBox(id);
  if (!b) {
    SendInternal(res, opts.logger, b.error());
    return std::nullopt;
  }
  std::string status = *b ? EffectiveStatus(**b, Now()) : "";
  if (status == "expired" || status == "revoked") {
    SendError(res, 410, status);
    return std::nullopt;
  }
  if (status != "shared") {
    SendError(res, 404, "not_found");
    return std::nullopt;
  }
  return **b;
}

void Server::Impl::RecipientRoutes() {
  http.Get(R"(/d/([^/]+))", [](const httplib::Request& req, httplib::Response& res) {
    if (!ValidID(req.matches[1].str())) {
      SecurityHeaders(res);
      res.status = 404;
      res.set_content("Deze link is ongeldig.", "text/plain; charset=utf-8");
      return;
    }
    ServeAsset(res, "index.html", "text/html; charset=utf-8");
  });
  // The page's scripts, and the download worker (sw.js), which answers the
  // page's downloads under /recipient/dl/ with the decrypted stream.
  for (const char* script : {"download.js", "boxcrypto.js", "save.js", "body.js", "stream.js", "zip.js", "disposition.js",
                             "sw.js", "fetcher.js"}) {
    http.Get(std::string("/recipient/") + script, [script](const httplib::Request&, httplib::Response& res) {
      ServeAsset(res, script, "text/javascript; charset=utf-8");
    });
  }
  // A download address reaches the server only when the worker did not take
  // it up: "no content" leaves the page where it is, and the page then
  // saves the file itself.
  http.Get(R"(/recipient/dl/.*)", [](const httplib::Request&, httplib::Response& res) {
    SecurityHeaders(res);
    res.status = 204;
  });
  http.Get("/recipient/favicon.svg", [](const httplib::Request&, httplib::Response& res) {
    ServeAsset(res, "favicon.svg", "image/svg+xml");
  });
  http.Get("/recipient/check.js", [](const httplib::Request&, httplib::Response& res) {
    ServeAsset(res, "check.js", "text/javascript; charset=utf-8");
  });
  http.Get("/recipient/style.css", [](const httplib::Request&, httplib::Response& res) {
    ServeAsset(res, "style.css", "text/css; charset=utf-8");
  });

  // A shared box whose reader passed the recipient's check, or nullopt with
  // the response set. The box's state comes first, so that a revoked or
  // expired box says so with or without a session.
  auto shared_box = [this](const httplib::Request& req, httplib::Response& res) -> std::optional<BoxRecord> {
    auto b = SharedBox(req.matches[1], res);
    if (b && !RecipientPassed(req, *b, res)) return std::nullopt;
    return b;
  };

  http.Get(R"(/recipient/v1/boxes/([^/]+))", [this, shared_box](const httplib::Request& req, httplib::Response& res) {
    auto lock = store->Lock();
    auto b = shared_box(req, res);
    if (!b) return;
    auto files = store->Files(b->id);
    if (!files) return SendInternal(res, opts.logger, files.error());
    json::Value list = json::Value::array();
    for (const auto& f : *files) {
      if (!f.complete) continue;
      list.push_back({{"fileId", f.file_id}, {"chunks", f.chunks}, {"cipherSize", f.cipher_size}});
    }
    json::Value v = json::Value::object();
    v["id"] = b->id;
    v["expiresAt"] = FormatRFC3339(b->expires_at);
    v["sharedAt"] = json::FromTime(b->shared_at);
    v["manifestVersion"] = b->manifest_version;
    v["files"] = std::move(list);
    SendJSON(res, 200, v);
  });

  http.Get(R"(/recipient/v1/boxes/([^/]+)/manifest)",
           [this, shared_box](const httplib::Request& req, httplib::Response& res) {
             auto lock = store->Lock();
             auto b = shared_box(req, res);
             if (!b) return;
             auto m = store->FindManifest(b->id);
             if (!m) return SendInternal(res, opts.logger, m.error());
             if (!*m) return SendError(res, 404, "not_found");
             res.status = 200;
             res.set_header("ETag", ETag((*m)->version));
             res.set_content(std::string(AsText((*m)->body)), "application/octet-stream");
           });

  http.Get(R"(/recipient/v1/boxes/([^/]+)/files/([^/]+)/chunks/(\d{1,9}))",
           [this, shared_box](const httplib::Request& req, httplib::Response& res) {
             FileRecord file;
             int64_t index = 0;  // at most 9 digits: always fits
             {
               auto lock = store->Lock();
               auto b = shared_box(req, res);
               if (!b) return;
               std::string file_id = req.matches[2];
               std::string digits = req.matches[3];
               std::from_chars(digits.data(), digits.data() + digits.size(), index);
               auto f = store->FindFile(b->id, file_id);
               if (!f) return SendInternal(res, opts.logger, f.error());
               if (!*f || !(*f)->complete || index >= (*f)->chunks) return SendError(res, 404, "not_found");
               file = **f;
             }
             // Read outside the lock: storage may be another service. A
             // complete file's chunks have the lengths their file gives.
             auto body = storage->ReadChunk(file, index, SealedChunkLength(file, index));
             if (!body) return SendStorageFailure(res, opts.logger, body.error());
             if (!*body) return SendError(res, 404, "not_found");
             res.status = 200;
             res.set_content(std::move(**body), "application/octet-stream");
           });
}

}  // namespace kavelo::devserver
