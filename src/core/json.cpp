/*
 * Turns the engine's records into JSON objects and reads one record, NewBox, back. Overloads of
 * ToJSON build on each other: a record with nested records calls ToJSON for them, lists go through
 * the vector template in the header, and optional records go through OrNull. An event takes the
 * same path, since DataJSON picks the overload for whatever its variant holds. Enumerations are
 * written as their Name texts, so a changed text in the tables changes the output here too.
 */
#include "core/json.h"

namespace kavelo::core {

namespace {

// Keeps the key in the object when the value is absent, so a reader finds null and not a missing
// key. T needs a ToJSON overload of its own.
template <class T>
json::Value OrNull(const std::optional<T>& v) {
  if (!v) return nullptr;
  return ToJSON(*v);
}

// Writes the fields that Box and BoxDetail have in common into an object the caller has made. A
// field added here appears in both forms, and at the same level.
void PutBox(json::Value& o, const Box& b) {
  o["id"] = b.id;
  o["status"] = Name(b.status);
  o["recipientEmail"] = b.recipient_email;
  o["expiresAt"] = FormatRFC3339(b.expires_at);
  o["createdAt"] = FormatRFC3339(b.created_at);
  // The optional times go through json::FromTime, which can write null; the two times above are
  // plain values and are formatted directly.
  o["sharedAt"] = json::FromTime(b.shared_at);
  o["revokedAt"] = json::FromTime(b.revoked_at);
  o["fileCount"] = b.file_count;
  o["totalBytes"] = b.total_bytes;
  o["manifestVersion"] = b.manifest_version;
  o["key"] = Name(b.key);
}

}  // namespace

json::Value ToJSON(const ErrorView& e) {
  json::Value o = json::Value::object();
  o["code"] = CodeName(e.code);
  o["message"] = e.message;
  o["retryable"] = e.retryable;
  return o;
}

// Passing an Error picks the Outward overload that returns a plain ErrorView, so there is no
// optional to unwrap.
json::Value ToJSON(const Error& e) { return ToJSON(Outward(e)); }

json::Value ToJSON(const Account& a) {
  json::Value o = json::Value::object();
  o["email"] = a.email;
  o["name"] = a.name;
  o["tenantId"] = a.tenant_id;
  return o;
}

json::Value ToJSON(const Limits& l) {
  json::Value o = json::Value::object();
  o["chunkSize"] = l.chunk_size;
  o["maxFileBytes"] = l.max_file_bytes;
  o["maxBoxBytes"] = l.max_box_bytes;
  o["maxExpiryDays"] = l.max_expiry_days;
  return o;
}

json::Value ToJSON(const Status& s) {
  json::Value o = json::Value::object();
  o["version"] = s.version;
  o["serverUrl"] = s.server_url;
  o["serverLocked"] = s.server_locked;
  o["authMode"] = s.auth_mode;
  o["online"] = s.online;
  o["connectError"] = OrNull(s.connect_error);
  o["account"] = OrNull(s.account);
  o["savedAccount"] = OrNull(s.saved_account);
  o["graph"] = Name(s.graph);
  o["files"] = Name(s.files);
  o["limits"] = ToJSON(s.limits);
  return o;
}

json::Value ToJSON(const Box& b) {
  json::Value o = json::Value::object();
  PutBox(o, b);
  return o;
}

json::Value ToJSON(const BoxFile& f) {
  json::Value o = json::Value::object();
  o["fileId"] = f.file_id;
  o["name"] = f.name;
  o["size"] = f.size;
  o["source"] = f.source;
  o["modified"] = json::FromTime(f.modified);
  o["state"] = Name(f.state);
  // A plain string, so a file without a job has an empty text here and not null.
  o["jobId"] = f.job_id;
  return o;
}

json::Value ToJSON(const BoxDetail& d) {
  json::Value o = json::Value::object();
  // The detail is passed as its Box base, which places those fields beside the ones added below
  // and not in a nested object.
  PutBox(o, d);
  o["description"] = d.description;
  // An empty list becomes an empty array, not null, because the template starts from an array and
  // appends to it.
  o["files"] = ToJSON(d.files);
  o["readyToShare"] = d.ready_to_share;
  return o;
}

json::Value ToJSON(const NewBox& n) {
  json::Value o = json::Value::object();
  o["recipientEmail"] = n.recipient_email;
  o["expiresAt"] = FormatRFC3339(n.expires_at);
  o["description"] = n.description;
  return o;
}

json::Value ToJSON(const OfferItem& i) {
  json::Value o = json::Value::object();
  o["index"] = i.index;
  o["name"] = i.name;
  o["size"] = i.size;
  o["path"] = i.path;
  // An item that was not rejected has an empty text here, the text of RejectReason::kNone.
  o["reject"] = Name(i.reject);
  return o;
}

json::Value ToJSON(const Offer& f) {
  json::Value o = json::Value::object();
  o["id"] = f.id;
  o["kind"] = Name(f.kind);
  o["origin"] = Name(f.origin);
  o["described"] = f.described;
  o["items"] = ToJSON(f.items);
  o["receivedAt"] = FormatRFC3339(f.received_at);
  return o;
}

json::Value ToJSON(const Skipped& s) {
  json::Value o = json::Value::object();
  o["name"] = s.name;
  o["reason"] = s.reason;
  return o;
}

json::Value ToJSON(const Job& j) {
  json::Value o = json::Value::object();
  o["id"] = j.id;
  o["boxId"] = j.box_id;
  o["name"] = j.name;
  o["size"] = j.size;
  o["sentBytes"] = j.sent_bytes;
  o["source"] = j.source;
  o["path"] = j.path;
  o["state"] = Name(j.state);
  // A job that waits for nothing has an empty text here, while an absent error in the next line is
  // null.
  o["wait"] = Name(j.wait);
  o["error"] = OrNull(j.error);
  o["addedAt"] = FormatRFC3339(j.added_at);
  return o;
}

json::Value ToJSON(const AddResult& r) {
  json::Value o = json::Value::object();
  o["added"] = r.added;
  o["restarted"] = r.restarted;
  o["skipped"] = ToJSON(r.skipped);
  o["jobs"] = ToJSON(r.jobs);
  return o;
}

json::Value ToJSON(const Totals& t) {
  json::Value o = json::Value::object();
  o["active"] = t.active;
  o["waiting"] = t.waiting;
  o["paused"] = t.paused;
  o["failed"] = t.failed;
  o["sentBytes"] = t.sent_bytes;
  o["totalBytes"] = t.total_bytes;
  o["bytesPerSecond"] = t.bytes_per_second;
  return o;
}

json::Value ToJSON(const KeyCleanup& k) {
  json::Value o = json::Value::object();
  o["removed"] = k.removed;
  o["failed"] = k.failed;
  o["sharedWithKey"] = k.shared_with_key;
  return o;
}

json::Value ToJSON(const Notice& n) {
  json::Value o = json::Value::object();
  o["level"] = Name(n.level);
  // An absent code becomes an empty text, unlike the optional fields that go through OrNull. The
  // test has to come first, since reading an empty optional is undefined.
  o["code"] = n.code ? CodeName(*n.code) : "";
  o["message"] = n.message;
  return o;
}

json::Value ToJSON(const BoxChange& c) { return json::Value{{"boxId", c.box_id}}; }
json::Value ToJSON(const OfferGone& g) { return json::Value{{"id", g.id}}; }

json::Value ToJSON(const JobGone& g) {
  json::Value o = json::Value::object();
  o["id"] = g.id;
  o["boxId"] = g.box_id;
  o["done"] = g.done;
  return o;
}

json::Value ToJSON(const SignInProgress& p) {
  json::Value o = json::Value::object();
  o["phase"] = Name(p.phase);
  o["error"] = OrNull(p.error);
  return o;
}

json::Value DataJSON(const EventData& data) {
  // The overload is chosen at compile time for each alternative, so a type added to EventData
  // needs a ToJSON before this compiles. The event's type and time are not in the result.
  return std::visit([](const auto& d) { return ToJSON(d); }, data);
}

Result<NewBox> NewBoxFromJSON(const json::Value& v) {
  json::ObjectReader r(v, "pakket");
  NewBox n;
  n.recipient_email = r.OptString("recipientEmail");
  n.expires_at = r.TimeValue("expiresAt");
  n.description = r.OptString("description");
  // The reads above are not checked one by one. Done is the only step here that can report an
  // error, so it must follow the last read and come before n is returned.
  TRY(r.Done());
  return n;
}

}  // namespace kavelo::core
