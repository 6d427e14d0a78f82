// Configuration, the signed-in user, boxes, manifests, sharing and revocation.
#include <fmt/format.h>

#include "devserver/app.h"

namespace kavelo::devserver {

namespace {

// The parentheses in the pattern capture the box id, which handlers read as req.matches[1]. The
// group takes one or more characters other than a slash, and httplib matches the whole path, so
// /api/v1/boxes/abc/manifest does not land on this pattern alone but on the route that appends its
// suffix.
constexpr const char* kBox = R"(/api/v1/boxes/([^/]+))";

using Reader = httplib::ContentReader;

}  // namespace

// Registers handlers that run later, once per request. They capture this, so the Impl must outlive
// the serving of requests. Apart from the configuration, each handler authenticates first and
// stops when that yields nothing. A request body is read or drained before the store lock is
// taken, so a slow sender does not hold up others. Where the lock is taken, it stays held until
// the handler returns, which keeps the checks and the write that relies on them together.
void Server::Impl::ApiRoutes() {
  // Answered without Authenticate, because a client needs the sign-in mode and its settings before
  // it can sign in.
  http.Get("/api/v1/config", [this](const httplib::Request&, httplib::Response& res) {
    json::Value v = json::Value::object();
    v["authMode"] = opts.auth_mode;
    if (opts.auth_mode == "entra") {
      v["entra"] = {{"clientId", opts.entra_client_id},
                    {"authority", opts.entra_authority},
                    {"apiScope", opts.entra_api_scope}};
    }
    v["chunkSize"] = kChunkSize;
    // The limits go out as configured. The handlers skip a limit of zero or less, so a client has
    // to read such a value as no limit, not as nothing allowed.
    v["maxFileBytes"] = opts.max_file_bytes;
    v["maxBoxBytes"] = opts.max_box_bytes;
    v["maxExpiryDays"] = opts.max_expiry_days;
    SendJSON(res, 200, v);
  });

  http.Get("/api/v1/me", [this](const httplib::Request& req, httplib::Response& res) {
    auto u = Authenticate(req, res);
    if (!u) return;
    SendJSON(res, 200, {{"email", u->email}, {"name", u->name}, {"tenantId", u->tenant_id}});
  });

  http.Post("/api/v1/boxes", [this](const httplib::Request& req, httplib::Response& res, const Reader& reader) {
    auto u = Authenticate(req, res);
    if (!u) return;
    auto body = JSONBody(req, reader, res);
    if (!body) return;
    json::ObjectReader r(*body, "box");
    std::string id = r.OptString("id");
    std::string recipient = r.OptString("recipientEmail");
    std::string expires_text = r.OptString("expiresAt");
    if (!r.ok() || !ValidID(id)) return SendError(res, 400, "invalid_id");
    // The normalized address is what gets stored. Sharing normalizes the address it is sent before
    // comparing, so both places must keep using the same function.
    std::string email = NormalizeEmail(recipient);
    if (email.empty()) return SendError(res, 400, "invalid_recipient");
    auto expires = ParseRFC3339(expires_text);
    Time now = Now();
    // The null test comes first, since the comparison dereferences the parsed time. An expiry
    // equal to now is refused too.
    if (!expires || *expires <= now) return SendError(res, 400, "invalid_expiry");
    // With a limit of 30, the latest accepted expiry is now plus 720 hours, that exact moment
    // included.
    if (opts.max_expiry_days > 0 && *expires > now + std::chrono::hours(24) * opts.max_expiry_days)
      return SendError(res, 400, "invalid_expiry");

    // Lookup and insert share one lock, so two requests with the same id cannot both find it free.
    auto lock = store->Lock();
    auto existing = store->FindBox(id);
    if (!existing) return SendInternal(res, opts.logger, existing.error());
    // The lookup goes by id alone, so an id that another owner uses is a conflict as well.
    if (*existing) return SendError(res, 409, "box_exists");
    BoxRecord b;
    b.id = id;
    b.owner = u->email;
    b.recipient = email;
    b.status = "open";
    b.expires_at = *expires;
    // Cut to whole milliseconds: .1239 seconds becomes .123.
    b.created_at = std::chrono::time_point_cast<std::chrono::milliseconds>(now);
    if (Err e = store->InsertBox(b)) return SendInternal(res, opts.logger, e);
    SendJSON(res, 201, BoxJSON(b, {}, now));
  });

  http.Get("/api/v1/boxes", [this](const httplib::Request& req, httplib::Response& res) {
    auto u = Authenticate(req, res);
    if (!u) return;
    auto lock = store->Lock();
    auto boxes = store->ListBoxes(u->email);
    if (!boxes) return SendInternal(res, opts.logger, boxes.error());
    // Starts as an array so that an owner without boxes gets an empty list and not null.
    json::Value list = json::Value::array();
    // Taken once, so that the whole list is judged at the same moment.
    Time now = Now();
    for (const auto& b : *boxes) {
      auto files = store->Files(b.id);
      if (!files) return SendInternal(res, opts.logger, files.error());
      list.push_back(BoxJSON(b, *files, now));
    }
    SendJSON(res, 200, {{"boxes", std::move(list)}});
  });

  http.Get(kBox, [this](const httplib::Request& req, httplib::Response& res) {
    auto u = Authenticate(req, res);
    if (!u) return;
    auto lock = store->Lock();
    auto b = OwnBox(*u, req.matches[1], res);
    if (!b) return;
    auto files = store->Files(b->id);
    if (!files) return SendInternal(res, opts.logger, files.error());
    SendJSON(res, 200, BoxJSON(*b, *files, Now()));
  });

  // Deleting is allowed in every status: it takes the box and its ciphertext away.
  http.Delete(kBox, [this](const httplib::Request& req, httplib::Response& res, const Reader& reader) {
    auto u = Authenticate(req, res);
    if (!u) return;
    DrainBody(req, reader);
    auto lock = store->Lock();
    auto b = OwnBox(*u, req.matches[1], res);
    if (!b) return;
    auto files = store->Files(b->id);
    if (!files) return SendInternal(res, opts.logger, files.error());
    // Ciphertext goes first and the record last. If the second of three deletions fails, DeleteBox
    // is not reached, so the box can still be found and the request repeated. The other order
    // could leave ciphertext that no record points to.
    for (const auto& f : *files)
      if (Err e = storage->Delete(f)) return SendStorageFailure(res, opts.logger, e);
    if (Err e = store->DeleteBox(b->id)) return SendInternal(res, opts.logger, e);
    res.status = 204;
  });

  http.Get(std::string(kBox) + "/manifest", [this](const httplib::Request& req, httplib::Response& res) {
    auto u = Authenticate(req, res);
    if (!u) return;
    auto lock = store->Lock();
    auto b = OwnBox(*u, req.matches[1], res);
    if (!b) return;
    auto m = store->FindManifest(b->id);
    // The result has two layers: the outer one is empty when the lookup failed, the inner one when
    // the box has no manifest yet.
    if (!m) return SendInternal(res, opts.logger, m.error());
    if (!*m) return SendError(res, 404, "not_found");
    res.status = 200;
    // The tag carries the version, and a client sends it back in If-Match when it writes the next
    // manifest.
    res.set_header("ETag", ETag((*m)->version));
    res.set_header("Cache-Control", "no-store");
    res.set_content(std::string(AsText((*m)->body)), "application/octet-stream");
  });

  http.Put(std::string(kBox) + "/manifest",
           [this](const httplib::Request& req, httplib::Response& res, const Reader& reader) {
             auto u = Authenticate(req, res);
             if (!u) return;
             std::string body;
             // One byte over the limit tells a body that is too large.
             BodyStatus st = ReadBody(req, reader, kMaxManifestBytes, body);
             if (st != BodyStatus::kOk) return SendBodyError(res, st);
             auto lock = store->Lock();
             auto b = OwnBox(*u, req.matches[1], res);
             if (!b) return;
             // Judged after the body has arrived, so a box that stopped being open during the
             // upload is refused.
             if (EffectiveStatus(*b, Now()) != "open") return SendError(res, 409, "box_not_open");
             if (body.size() < static_cast<size_t>(kMinManifestBytes) || static_cast<uint8_t>(body[0]) != 0x01)
               return SendError(res, 400, "invalid_manifest");
             auto m = store->FindManifest(b->id);
             if (!m) return SendInternal(res, opts.logger, m.error());
             // Zero stands for no manifest, so the first one written gets version 1.
             int64_t current = *m ? (*m)->version : 0;

             std::string if_none = req.get_header_value("If-None-Match");
             std::string if_match = req.get_header_value("If-Match");
             // The star form means create only, and it fails once a manifest exists. This header
             // is tested first, so If-Match is ignored when both are sent.
             if (req.has_header("If-None-Match")) {
               if (if_none != "*") return SendError(res, 400, "invalid_precondition");
               if (*m) return SendError(res, 412, "version_conflict");
             } else if (req.has_header("If-Match")) {
               // A star accepts whichever version is there, but there must be one.
               if (if_match == "*") {
                 if (!*m) return SendError(res, 412, "version_conflict");
               } else {
                 auto want = ParseETag(if_match);
                 if (!want) return SendError(res, 400, "invalid_precondition");
                 // With version 3 stored, a writer sending the tag for 3 stores 4, and a second
                 // writer still holding 3 gets 412. The test for a missing manifest is needed as
                 // well, because current is then 0 and a tag that parsed to 0 would match.
                 if (!*m || *want != current) return SendError(res, 412, "version_conflict");
               }
             } else {
               // Writing without a precondition would let one writer silently
               // undo another's change.
               return SendError(res, 428, "precondition_required");
             }
             int64_t next = current + 1;
             if (Err e = store->PutManifest(b->id, next, AsBytes(body))) return SendInternal(res, opts.logger, e);
             res.set_header("ETag", ETag(next));
             SendJSON(res, 200, {{"version", next}});
           });

  http.Post(std::string(kBox) + "/share",
            [this](const httplib::Request& req, httplib::Response& res, const Reader& reader) {
              auto u = Authenticate(req, res);
              if (!u) return;
              auto body = JSONBody(req, reader, res);
              if (!body) return;
              json::ObjectReader r(*body, "share");
              int64_t version = r.Int64("manifestVersion");
              int64_t file_count = r.OptInt64("fileCount");
              const json::Value* recipients = r.Raw("recipients");
              if (!r.ok()) return SendError(res, 400, "invalid_share");

              auto lock = store->Lock();
              auto b = OwnBox(*u, req.matches[1], res);
              if (!b) return;
              Time now = Now();
              if (EffectiveStatus(*b, now) != "open") return SendError(res, 409, "box_not_open");
              // The box goes to exactly its one recipient: a list naming anyone
              // else, or more than one address, shares nothing.
              bool same = recipients && recipients->is_array() && recipients->size() == 1 &&
                          (*recipients)[0].is_string() &&
                          NormalizeEmail((*recipients)[0].get<std::string>()) == b->recipient;
              if (!same) return SendError(res, 409, "recipients_changed");
              // The client names the manifest version it means to share, so a manifest replaced in
              // the meantime is not shared unnoticed.
              if (version != b->manifest_version) return SendError(res, 409, "version_conflict");
              auto files = store->Files(b->id);
              if (!files) return SendInternal(res, opts.logger, files.error());
              // The client's count must agree with the registered files: with three registered and
              // a count of 2, the box is not ready. An empty box is refused even when the count is
              // 0.
              bool ready = !files->empty() && static_cast<int64_t>(files->size()) == file_count;
              for (const auto& f : *files) ready = ready && f.complete;
              if (!ready) return SendError(res, 409, "not_ready");
              Time at = std::chrono::time_point_cast<std::chrono::milliseconds>(now);
              if (Err e = store->UpdateBoxStatus(b->id, "shared", at)) return SendInternal(res, opts.logger, e);
              // The loaded copy is brought in line with the stored change, so the answer shows the
              // new state without a second read.
              b->status = "shared";
              b->shared_at = at;
              SendJSON(res, 200, BoxJSON(*b, *files, now));
            });

  http.Post(std::string(kBox) + "/revoke",
            [this](const httplib::Request& req, httplib::Response& res, const Reader& reader) {
              auto u = Authenticate(req, res);
              if (!u) return;
              DrainBody(req, reader);
              auto lock = store->Lock();
              auto b = OwnBox(*u, req.matches[1], res);
              if (!b) return;
              Time now = Now();
              std::string status = EffectiveStatus(*b, now);
              // Revoking twice is answered like the first time, so a retry after
              // a lost answer does not fail.
              if (status == "open" || status == "shared") {
                // Reached on the first revocation only. A repeat skips the write and so keeps the
                // first revocation time.
                Time at = std::chrono::time_point_cast<std::chrono::milliseconds>(now);
                if (Err e = store->RevokeBox(b->id, at)) return SendInternal(res, opts.logger, e);
                b->status = "revoked";
                b->revoked_at = at;
              } else if (status != "revoked") {
                return SendError(res, 409, "box_not_open");
              }
              auto files = store->Files(b->id);
              if (!files) return SendInternal(res, opts.logger, files.error());
              SendJSON(res, 200, BoxJSON(*b, *files, now));
            });
}

}  // namespace kavelo::devserver
