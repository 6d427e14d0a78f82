/*
 * Checks a job header and converts it to and from its JSON line. EncodeHeader and DecodeHeader
 * share one set of keys, so a field has to be added to both. Decoding checks only the form of the
 * line; whether the values fit together is for ValidHeader.
 */
#include "queue/header.h"

#include "base/json.h"
#include "crypto/chunk.h"
#include "crypto/keys.h"
#include "platform/path.h"

namespace kavelo::queue {

bool ValidHeader(const Header& h) {
  if (h.v != 1) return false;
  if (!kavelocrypto::ValidID(h.file_id) || !kavelocrypto::ValidID(h.box_id)) return false;
  // The negative test comes first, so ChunkCount never gets a size below zero. A 64 MiB file must
  // say 16 chunks.
  if (h.size < 0 || h.chunks != kavelocrypto::ChunkCount(h.size)) return false;
  if (h.name.empty() || h.server.empty() || h.account.empty()) return false;
  if (h.origin == "local") {
    return !h.path.empty() && platform::IsAbsolutePath(h.path) && !h.remote;
  }
  if (h.origin == "sharepoint") {
    // The tag may be empty; a path may not be present, just as a local job may not carry a remote.
    return h.remote && !h.remote->drive_id.empty() && !h.remote->item_id.empty() && h.path.empty();
  }
  return false;
}

std::string EncodeHeader(const Header& h) {
  json::Value v = json::Value::object();
  v["v"] = h.v;
  v["fileId"] = h.file_id;
  v["boxId"] = h.box_id;
  v["server"] = h.server;
  v["account"] = h.account;
  v["origin"] = h.origin;
  v["name"] = h.name;
  v["size"] = h.size;
  v["chunks"] = h.chunks;
  if (!h.type.empty()) v["type"] = h.type;
  v["modified"] = h.modified;
  v["addedAt"] = FormatRFC3339(h.added_at);
  if (!h.path.empty()) v["path"] = h.path;
  if (h.remote) {
    json::Value r = json::Value::object();
    r["d"] = h.remote->drive_id;
    r["i"] = h.remote->item_id;
    r["tag"] = h.remote->tag;
    v["remote"] = std::move(r);
  }
  return json::Write(v);
}

Result<Header> DecodeHeader(std::string_view line) {
  json::Value v = TRY(json::Parse(line));
  json::ObjectReader r(v, "header");
  // A key that EncodeHeader writes but this list lacks would make the queue's own job files
  // unreadable.
  r.OnlyKeys({"v", "fileId", "boxId", "server", "account", "origin", "name", "size", "chunks", "type", "modified",
              "addedAt", "path", "remote"});
  Header h;
  h.v = r.OptInt64("v");
  h.file_id = r.OptString("fileId");
  h.box_id = r.OptString("boxId");
  h.server = r.OptString("server");
  h.account = r.OptString("account");
  h.origin = r.OptString("origin");
  h.name = r.OptString("name");
  h.size = r.OptInt64("size");
  h.chunks = r.OptInt64("chunks");
  h.type = r.OptString("type");
  h.modified = r.OptInt64("modified");
  // A header without a time gets Time{}, which ValidHeader does not examine.
  h.added_at = r.OptTime("addedAt").value_or(Time{});
  h.path = r.OptString("path");
  // An explicit null counts as no remote at all.
  if (const json::Value* rv = r.Raw("remote"); rv && !rv->is_null()) {
    json::ObjectReader rr(*rv, "header.remote");
    rr.OnlyKeys({"d", "i", "tag"});
    Remote remote;
    remote.drive_id = rr.OptString("d");
    remote.item_id = rr.OptString("i");
    remote.tag = rr.OptString("tag");
    // Hands an error in the nested object to the outer reader, so that the single check of
    // r.Done() below covers both.
    r.Fail(rr.Done());
    h.remote = std::move(remote);
  }
  TRY(r.Done());
  return h;
}

}  // namespace kavelo::queue
