/*
 * Turns parsed JSON into the api records, one decoder per record. Each decoder opens an
 * ObjectReader on its value, copies the fields it knows and ends with Done, where a failure noted
 * on the way becomes the result. Nested records and lists go through the same decoders, and their
 * errors are handed to the enclosing reader with Fail, so a bad leaf fails the whole record around
 * it.
 */
#include "api/decode.h"

namespace kavelo::api {
namespace {

// The JSON null decodes like an empty object, as it leaves every field as
// it was.
const json::Value& Obj(const json::Value& v) {
  // Static because Obj returns a reference to it; a local value would be gone before the reader
  // used it.
  static const json::Value kEmpty = json::Value::object();
  return v.is_null() ? kEmpty : v;
}

// The array under key, or nullptr when absent or null; a value of another
// type fails the reader.
const json::Value* Array(json::ObjectReader& r, std::string_view key) {
  const json::Value* a = r.Raw(key);
  if (!a || a->is_null()) return nullptr;
  if (!a->is_array()) {
    r.Fail(errors::New("json: " + std::string(key) + ": verwacht een lijst"));
    return nullptr;
  }
  return a;
}

// An absent or null key gives an empty list. One element that ToInt64 refuses drops the numbers
// gathered so far and fails the reader, so no shortened list gets out.
std::vector<int64_t> Int64List(json::ObjectReader& r, std::string_view key) {
  std::vector<int64_t> out;
  const json::Value* a = Array(r, key);
  if (!a) return out;
  for (const auto& e : *a) {
    auto n = json::ToInt64(e);
    if (!n) {
      r.Fail(n.error());
      return {};
    }
    out.push_back(*n);
  }
  return out;
}

// T is deduced from the decoder: passing DecodePartURL yields a vector of PartURL. A null element
// is not skipped; through Obj it becomes a record with empty fields, so positions and count match
// the server's list.
template <class T>
std::vector<T> RecordList(json::ObjectReader& r, std::string_view key, Result<T> (*decode)(const json::Value&)) {
  std::vector<T> out;
  const json::Value* a = Array(r, key);
  if (!a) return out;
  for (const auto& e : *a) {
    auto item = decode(e);
    if (!item) {
      // Carries the error one level up. A bad part address goes from DecodePartURL to
      // DecodeUpload's reader, then to DecodeTicket's, and the ticket fails.
      r.Fail(item.error());
      return {};
    }
    out.push_back(std::move(*item));
  }
  return out;
}

Result<Entra> DecodeEntra(const json::Value& v) {
  json::ObjectReader r(Obj(v), "entra");
  Entra e;
  e.client_id = r.OptString("clientId");
  e.authority = r.OptString("authority");
  e.api_scope = r.OptString("apiScope");
  // Must come before the return: the reads above don't stop at a wrong type, so without this check
  // a half-filled record would pass as a good one.
  TRY(r.Done());
  return e;
}

Result<File> DecodeFile(const json::Value& v) {
  json::ObjectReader r(Obj(v), "file");
  File f;
  f.file_id = r.OptString("fileId");
  f.chunks = r.OptInt64("chunks");
  f.cipher_size = r.OptInt64("cipherSize");
  f.status = r.OptString("status");
  TRY(r.Done());
  return f;
}

Result<PartURL> DecodePartURL(const json::Value& v) {
  json::ObjectReader r(Obj(v), "partUrl");
  PartURL p;
  p.part = r.OptInt64("part");
  p.url = r.OptString("url");
  TRY(r.Done());
  return p;
}

Result<Upload> DecodeUpload(const json::Value& v) {
  json::ObjectReader r(Obj(v), "upload");
  Upload u;
  u.mode = r.OptString("mode");
  u.blocks_per_part = r.OptInt64("blocksPerPart");
  u.parts = r.OptInt64("parts");
  u.urls = RecordList(r, "urls", DecodePartURL);
  u.complete = r.OptBool("complete");
  TRY(r.Done());
  return u;
}

}  // namespace

Result<Config> DecodeConfig(const json::Value& v) {
  json::ObjectReader r(Obj(v), "config");
  Config c;
  c.auth_mode = r.OptString("authMode");
  if (const json::Value* e = r.Raw("entra")) {
    auto entra = DecodeEntra(*e);
    // On failure c.entra keeps its empty fields and reading goes on; Done below then refuses the
    // whole config.
    if (entra) c.entra = std::move(*entra);
    else r.Fail(entra.error());
  }
  c.chunk_size = r.OptInt64("chunkSize");
  c.max_file_bytes = r.OptInt64("maxFileBytes");
  c.max_box_bytes = r.OptInt64("maxBoxBytes");
  c.max_expiry_days = r.OptInt64("maxExpiryDays");
  TRY(r.Done());
  return c;
}

Result<Me> DecodeMe(const json::Value& v) {
  json::ObjectReader r(Obj(v), "me");
  Me m;
  m.email = r.OptString("email");
  m.name = r.OptString("name");
  m.tenant_id = r.OptString("tenantId");
  TRY(r.Done());
  return m;
}

Result<Box> DecodeBox(const json::Value& v) {
  json::ObjectReader r(Obj(v), "box");
  Box b;
  b.id = r.OptString("id");
  b.status = r.OptString("status");
  b.recipient_email = r.OptString("recipientEmail");
  // These two fields are plain times, so an absent one becomes Time{}. The two below stay
  // optional, because there absence has a meaning: not shared, not revoked.
  b.expires_at = r.OptTime("expiresAt").value_or(Time{});
  b.created_at = r.OptTime("createdAt").value_or(Time{});
  b.shared_at = r.OptTime("sharedAt");
  b.revoked_at = r.OptTime("revokedAt");
  b.file_count = r.OptInt64("fileCount");
  b.total_bytes = r.OptInt64("totalBytes");
  b.manifest_version = r.OptInt64("manifestVersion");
  b.files = RecordList(r, "files", DecodeFile);
  TRY(r.Done());
  return b;
}

// A null value or a missing "boxes" is an empty list, not an error, while a single bad box fails
// them all.
Result<std::vector<Box>> DecodeBoxList(const json::Value& v) {
  json::ObjectReader r(Obj(v), "boxes");
  auto boxes = RecordList(r, "boxes", DecodeBox);
  TRY(r.Done());
  return boxes;
}

Result<Ticket> DecodeTicket(const json::Value& v) {
  json::ObjectReader r(Obj(v), "ticket");
  Ticket t;
  t.url_template = r.OptString("urlTemplate");
  t.expires_at = r.OptTime("expiresAt");
  t.uploaded_chunks = Int64List(r, "uploadedChunks");
  // Without "upload" the ticket keeps a default Upload: empty mode, zero parts, no addresses.
  if (const json::Value* u = r.Raw("upload")) {
    auto upload = DecodeUpload(*u);
    if (upload) t.upload = std::move(*upload);
    else r.Fail(upload.error());
  }
  TRY(r.Done());
  return t;
}

Result<PartURLs> DecodePartURLs(const json::Value& v) {
  json::ObjectReader r(Obj(v), "partUrls");
  PartURLs p;
  p.urls = RecordList(r, "urls", DecodePartURL);
  p.expires_at = r.OptTime("expiresAt");
  TRY(r.Done());
  return p;
}

// A missing or null "version" gives 0, not an error.
Result<int64_t> DecodeVersion(const json::Value& v) {
  json::ObjectReader r(Obj(v), "manifest");
  int64_t version = r.OptInt64("version");
  TRY(r.Done());
  return version;
}

}  // namespace kavelo::api
