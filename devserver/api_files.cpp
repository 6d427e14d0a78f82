// File registration with upload tickets, part addresses, completion and
// removal of a file.
#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "devserver/app.h"

namespace kavelo::devserver {

namespace {

// Two captures: matches[1] is the box id and matches[2] the file id.
constexpr const char* kFile = R"(/api/v1/boxes/([^/]+)/files/([^/]+))";

using Reader = httplib::ContentReader;

// Returns the chunk numbers without their sizes, in ascending order because the map is sorted by
// key.
std::vector<int64_t> Indexes(const std::map<int64_t, int64_t>& chunks) {
  std::vector<int64_t> out;
  out.reserve(chunks.size());
  for (const auto& [i, size] : chunks) out.push_back(i);
  return out;
}

// A part counts as stored only when each of its chunks is in the map. The end of the range is
// exclusive: for a range from 4 to 8, chunks 4, 5, 6 and 7 are needed, and one gap makes the whole
// part count as not stored.
bool PartStored(const FileRecord& f, int64_t part, const std::map<int64_t, int64_t>& chunks) {
  PartRange r = PartChunks(f, part);
  for (int64_t i = r.first; i < r.end; ++i)
    if (!chunks.contains(i)) return false;
  return true;
}

// Only chunks of the length they must have count as held: a block of another
// length (a broken earlier upload) is sent again rather than trusted.
StoredChunks RightLength(const FileRecord& f, const StoredChunks& stored) {
  // Chunk numbers run from 0 to chunks - 1, so for a file of three chunks an entry numbered 3 is
  // dropped. The range is tested before SealedChunkLength is asked for a length.
  StoredChunks out;
  for (const auto& [i, size] : stored)
    if (i >= 0 && i < f.chunks && size == SealedChunkLength(f, i)) out.emplace(i, size);
  return out;
}

}  // namespace

// A file is registered first, which yields a ticket with upload addresses. Further part addresses
// can be fetched after that, and completion then checks what storage holds against the registered
// sizes. These handlers follow the same order as the box routes: authenticate, take in the body,
// lock, then check that the box belongs to the user.
void Server::Impl::FileRoutes() {
  http.Post(R"(/api/v1/boxes/([^/]+)/files)",
            [this](const httplib::Request& req, httplib::Response& res, const Reader& reader) {
              auto u = Authenticate(req, res);
              if (!u) return;
              auto body = JSONBody(req, reader, res);
              if (!body) return;
              json::ObjectReader r(*body, "file");
              std::string file_id = r.OptString("fileId");
              int64_t chunks = r.OptInt64("chunks");
              int64_t cipher_size = r.OptInt64("cipherSize");
              const json::Value* modes = r.Raw("uploadModes");
              if (!r.ok() || !ValidID(file_id)) return SendError(res, 400, "invalid_id");
              // An empty result means that the chunk count and the cipher size do not fit
              // together. The limits below are measured in this plain size, not in ciphertext
              // bytes.
              auto plain = PlainSize(chunks, cipher_size);
              if (!plain) return SendError(res, 400, "invalid_size");
              // A client that names no modes gets blocks, the mode every client knows.
              std::set<std::string> offered;
              // Entries that are not strings are skipped. A list without a usable name leaves the
              // set empty, which a new registration refuses further down. JSON null is treated
              // like a missing field.
              if (modes && modes->is_array()) {
                for (const auto& m : *modes)
                  if (m.is_string()) offered.insert(m.get<std::string>());
              } else if (modes && !modes->is_null()) {
                return SendError(res, 400, "invalid_upload_mode");
              } else {
                offered.insert("blocks");
              }

              auto lock = store->Lock();
              auto b = OwnBox(*u, req.matches[1], res);
              if (!b) return;
              Time now = Now();
              if (EffectiveStatus(*b, now) != "open") return SendError(res, 409, "box_not_open");
              auto found = store->FindFile(b->id, file_id);
              if (!found) return SendInternal(res, opts.logger, found.error());
              FileRecord f;
              // Registering a known file again is how a client resumes: it gets a fresh ticket,
              // and the mode chosen the first time stays. The sizes must be the same, so an id
              // registered with 4 chunks cannot come back with 5.
              if (*found) {
                f = **found;
                if (f.chunks != chunks || f.cipher_size != cipher_size) return SendError(res, 409, "file_conflict");
              } else {
                auto files = store->Files(b->id);
                if (!files) return SendInternal(res, opts.logger, files.error());
                if (opts.max_file_bytes > 0 && *plain > opts.max_file_bytes)
                  return SendError(res, 413, "limit_exceeded");
                // Counts the new file together with those already registered, finished or not.
                // With 30 bytes new and files of 50 and 40 present, the total is 120, which a
                // limit of 100 refuses.
                int64_t total = *plain;
                for (const auto& other : *files) total += PlainSize(other.chunks, other.cipher_size).value_or(0);
                if (opts.max_box_bytes > 0 && total > opts.max_box_bytes) return SendError(res, 413, "limit_exceeded");
                std::string mode = opts.upload_mode == UploadMode::kParts ? "parts" : "blocks";
                // The configured mode is used if the client offered it, otherwise blocks. A client
                // that offers only parts to a server set to blocks therefore gets the 400 below.
                if (!offered.contains(mode)) mode = "blocks";
                if (!offered.contains(mode)) return SendError(res, 400, "invalid_upload_mode");
                f.box_id = b->id;
                f.file_id = file_id;
                f.chunks = chunks;
                f.cipher_size = cipher_size;
                f.mode = mode;
                // Kept with the file, so its division into parts does not shift when the option
                // changes between two registrations.
                f.blocks_per_part = mode == "parts" ? opts.blocks_per_part : 0;
                f.created_at = now;
                // Storage is prepared before the record is inserted, so a failure here leaves no
                // registered file behind.
                if (Err e = storage->Begin(f)) return SendStorageFailure(res, opts.logger, e);
                if (Err e = store->InsertFile(f)) return SendInternal(res, opts.logger, e);
              }
              if (Err e = store->PurgeGrants(now)) return SendInternal(res, opts.logger, e);
              StoredChunks held;
              if (!f.complete) {
                auto stored = storage->Stored(f);
                if (!stored) return SendStorageFailure(res, opts.logger, stored.error());
                held = RightLength(f, *stored);
              }

              // Cut to whole seconds: 10:00:00.7 plus 15 minutes gives 10:15:00. The same value
              // goes to storage and into the ticket, so both work with one expiry.
              Time expires = std::chrono::time_point_cast<std::chrono::seconds>(now + opts.ticket_lifetime);
              json::Value ticket = json::Value::object();
              json::Value upload = json::Value::object();
              upload["mode"] = f.mode;
              if (f.mode == "blocks") {
                std::string tmpl;
                if (!f.complete) {
                  auto t = storage->BlockTemplate(f, expires);
                  if (!t) return SendStorageFailure(res, opts.logger, t.error());
                  tmpl = std::move(*t);
                }
                // An empty template tells the client that storage needs nothing more.
                ticket["urlTemplate"] = tmpl;
              } else {
                json::Value urls = json::Value::array();
                // The cap counts addresses handed out, not parts looked at. If it were 2, and
                // parts 0 and 2 of five were stored, the ticket would carry parts 1 and 3, and the
                // client would ask the parts route for 4. A complete file gets no addresses.
                for (int64_t p = 0; !f.complete && p < PartCount(f) && urls.size() < kTicketPartURLs; ++p) {
                  if (PartStored(f, p, held)) continue;
                  auto url = storage->PartURL(f, p, expires);
                  if (!url) return SendStorageFailure(res, opts.logger, url.error());
                  urls.push_back({{"part", p}, {"url", std::move(*url)}});
                }
                upload["blocksPerPart"] = f.blocks_per_part;
                upload["parts"] = PartCount(f);
                upload["urls"] = std::move(urls);
                upload["complete"] = f.complete;
              }
              ticket["expiresAt"] = FormatRFC3339(expires);
              // A complete file lists every chunk: storage holds them all.
              if (f.complete)
                for (int64_t i = 0; i < f.chunks; ++i) held.emplace(i, SealedChunkLength(f, i));
              ticket["uploadedChunks"] = Indexes(held);
              ticket["upload"] = std::move(upload);
              SendJSON(res, 200, ticket);
            });

  http.Post(std::string(kFile) + "/parts",
            [this](const httplib::Request& req, httplib::Response& res, const Reader& reader) {
              auto u = Authenticate(req, res);
              if (!u) return;
              auto body = JSONBody(req, reader, res);
              if (!body) return;
              const json::Value* parts = body->contains("parts") ? &(*body)["parts"] : nullptr;
              if (!parts || !parts->is_array() || parts->empty() || parts->size() > kMaxPartsPerRequest)
                return SendError(res, 400, "invalid_parts");
              // Repeats are dropped and the order of first mention is kept, so 3, 1, 3 becomes 3,
              // 1. The linear search stays cheap because the list length was capped above.
              std::vector<int64_t> wanted;
              for (const auto& p : *parts) {
                auto n = json::ToInt64(p);
                if (!n) return SendError(res, 400, "invalid_parts");
                if (std::find(wanted.begin(), wanted.end(), *n) == wanted.end()) wanted.push_back(*n);
              }

              auto lock = store->Lock();
              auto b = OwnBox(*u, req.matches[1], res);
              if (!b) return;
              Time now = Now();
              if (EffectiveStatus(*b, now) != "open") return SendError(res, 409, "box_not_open");
              auto f = store->FindFile(b->id, req.matches[2].str());
              if (!f) return SendInternal(res, opts.logger, f.error());
              if (!*f) return SendError(res, 404, "not_found");
              if ((*f)->mode != "parts") return SendError(res, 400, "invalid_upload_mode");
              if ((*f)->complete) return SendError(res, 409, "upload_closed");
              // The range can be checked only now that the file record is loaded. It is done for
              // the whole list before the first address is made, so one bad number fails the
              // request as a whole.
              for (int64_t p : wanted)
                if (p < 0 || p >= PartCount(**f)) return SendError(res, 400, "invalid_parts");
              Time expires = std::chrono::time_point_cast<std::chrono::seconds>(now + opts.ticket_lifetime);
              json::Value urls = json::Value::array();
              for (int64_t p : wanted) {
                auto url = storage->PartURL(**f, p, expires);
                if (!url) return SendStorageFailure(res, opts.logger, url.error());
                urls.push_back({{"part", p}, {"url", std::move(*url)}});
              }
              SendJSON(res, 200, {{"urls", std::move(urls)}, {"expiresAt", FormatRFC3339(expires)}});
            });

  http.Post(std::string(kFile) + "/complete",
            [this](const httplib::Request& req, httplib::Response& res, const Reader& reader) {
              auto u = Authenticate(req, res);
              if (!u) return;
              DrainBody(req, reader);
              auto lock = store->Lock();
              auto b = OwnBox(*u, req.matches[1], res);
              if (!b) return;
              auto f = store->FindFile(b->id, req.matches[2].str());
              if (!f) return SendInternal(res, opts.logger, f.error());
              if (!*f) return SendError(res, 404, "not_found");
              json::Value done = {{"fileId", (*f)->file_id}, {"status", "complete"}};
              // Completing again succeeds: the answer to the first may have been lost.
              if ((*f)->complete) return SendJSON(res, 200, done);
              // Comes after the test for a complete file, so a repeated completion still succeeds
              // once the box is no longer open.
              if (EffectiveStatus(*b, Now()) != "open") return SendError(res, 409, "box_not_open");
              // The unfiltered list is used here, unlike in registration, so a chunk of the wrong
              // length is reported as a size mismatch and not as missing.
              auto stored = storage->Stored(**f);
              if (!stored) return SendStorageFailure(res, opts.logger, stored.error());
              std::vector<int64_t> missing;
              int64_t total = 0;
              bool wrong_length = false;
              StoredChunks used;
              // Walks the expected numbers, so stray entries in storage are neither counted nor
              // passed on. With four chunks expected and 0, 1 and 3 stored, missing becomes 2.
              for (int64_t i = 0; i < (*f)->chunks; ++i) {
                auto it = stored->find(i);
                if (it == stored->end()) {
                  missing.push_back(i);
                  continue;
                }
                total += it->second;
                wrong_length |= it->second != SealedChunkLength(**f, i);
                used.insert(*it);
              }
              // Gaps are reported before wrong lengths, and the answer carries the missing numbers
              // so that the client can send just those.
              if (!missing.empty()) return SendError(res, 409, "incomplete", &missing);
              if (wrong_length || total != (*f)->cipher_size) return SendError(res, 409, "size_mismatch");
              auto length = storage->Complete(**f, used);
              if (!length) return SendStorageFailure(res, opts.logger, length.error());
              // The length that storage reports after completion must match the registered size as
              // well, before the file is marked.
              if (*length != (*f)->cipher_size) return SendError(res, 409, "size_mismatch");
              // Set last, because sharing relies on this mark to tell that a file is ready.
              if (Err e = store->MarkComplete(b->id, (*f)->file_id)) return SendInternal(res, opts.logger, e);
              SendJSON(res, 200, done);
            });

  http.Delete(kFile, [this](const httplib::Request& req, httplib::Response& res, const Reader& reader) {
    auto u = Authenticate(req, res);
    if (!u) return;
    DrainBody(req, reader);
    auto lock = store->Lock();
    auto b = OwnBox(*u, req.matches[1], res);
    if (!b) return;
    // Stricter than deleting a whole box, which works in every status: single files can be removed
    // only while the box is open.
    if (EffectiveStatus(*b, Now()) != "open") return SendError(res, 409, "box_not_open");
    auto f = store->FindFile(b->id, req.matches[2].str());
    if (!f) return SendInternal(res, opts.logger, f.error());
    if (!*f) return SendError(res, 404, "not_found");
    // As with a box, the ciphertext goes before the record, so after a failure the file is still
    // registered and the removal can be repeated.
    if (Err e = storage->Delete(**f)) return SendStorageFailure(res, opts.logger, e);
    if (Err e = store->RemoveFile(b->id, (*f)->file_id)) return SendInternal(res, opts.logger, e);
    res.status = 204;
  });
}

}  // namespace kavelo::devserver
