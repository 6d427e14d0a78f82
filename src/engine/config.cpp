/*
 * Loads config.json into a DiskConfig and writes it back. parseConfig tells what is wrong with a
 * text; readConfig drops that detail and falls back to an empty DiskConfig, so a start never fails
 * on it. writeConfig builds the same keys and hands them to an atomic write.
 */
#include "engine/config.h"

#include "base/json.h"
#include "core/json.h"
#include "platform/fs.h"

namespace kavelo::engine {

namespace {

constexpr size_t kMaxConfigBytes = 1 << 20;

Result<DiskConfig> parseConfig(std::string_view text) {
  auto v = TRY(json::Parse(text));
  if (!v.is_object()) return errors::New("configuratie: geen object");
  json::ObjectReader r(v, "configuratie");
  DiskConfig c;
  // Overwrites the default of 1, so a file without v does not pass as version 1.
  c.v = r.Int64("v");
  c.server_url = r.OptString("serverUrl");
  if (const json::Value* a = r.Raw("account"); a != nullptr && !a->is_null()) {
    if (!a->is_object()) {
      r.Fail(errors::New("configuratie: account is geen object"));
    } else {
      json::ObjectReader ar(*a, "account");
      core::Account acc;
      acc.email = ar.OptString("email");
      acc.name = ar.OptString("name");
      acc.tenant_id = ar.OptString("tenantId");
      // An error inside account moves to the outer reader, so it rejects the whole file, serverUrl
      // included.
      r.Fail(ar.Done());
      c.account = std::move(acc);
    }
  }
  TRY(r.Done());
  return c;
}

}  // namespace

DiskConfig readConfig(const std::string& dir) {
  auto text = platform::ReadFile(dir + "/config.json", kMaxConfigBytes);
  if (!text) return {};
  auto c = parseConfig(*text);
  if (!c || c->v != 1) return {};
  return *c;
}

Err writeConfig(const std::string& dir, const std::string& server_url, const std::optional<core::Account>& account) {
  json::Value v = json::Value::object();
  v["v"] = 1;
  v["serverUrl"] = server_url;
  if (account) v["account"] = core::ToJSON(*account);
  // Writing replaces text that is not UTF-8, so encoding cannot fail here.
  std::string text = json::Write(v);
  Err err = platform::WriteFileAtomic(dir + "/config.json", AsBytes(text), ".config-", 0600);
  if (!err) return {};
  // An error of another type, or one from the write step itself, falls through to the "schrijven"
  // text.
  auto* ae = errors::As<platform::AtomicWriteError>(err);
  if (ae != nullptr && ae->step() != platform::WriteStep::kWrite) return errors::Wrap("configuratie plaatsen: %w", err);
  return errors::Wrap("configuratie schrijven: %w", err);
}

}  // namespace kavelo::engine
