/*
 * Turns the argument list into Options by looking up each flag in a table of setters, which parse
 * the value and write it straight into the result. Rules that involve several flags, or the final
 * value of one, wait until the loop is done, because flags may come in any order. For azure, the
 * environment then fills gaps left by the flags before the settings are checked for completeness.
 * The first error ends the parsing.
 */
#include "devserver/flags.h"

#include "devserver/storage/backend.h"

#include <charconv>
#include <functional>
#include <map>

#include <fmt/format.h>

namespace kavelo::devserver {

namespace {

Result<int64_t> Integer(std::string_view flag, std::string_view v, int64_t lo, int64_t hi) {
  int64_t n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // Reading must end exactly at the end of the text: "8x" parses as 8 but leaves p on the x, and
  // is refused. Empty text and numbers beyond int64_t set ec. Both bounds are inclusive.
  if (ec != std::errc() || p != v.data() + v.size() || n < lo || n > hi)
    return errors::New(fmt::format("{} wants a whole number from {} to {}, not \"{}\"", flag, lo, hi, v));
  return n;
}

Result<double> Share(std::string_view flag, std::string_view v) {
  double d = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
  // The range test is a negated "inside" rather than an "outside" test, so that it also refuses
  // NaN, which from_chars reads from "nan" and which compares false with everything.
  if (ec != std::errc() || p != v.data() + v.size() || !(d >= 0 && d <= 1))
    return errors::New(fmt::format("{} wants a share from 0 to 1 (such as 0.2), not \"{}\"", flag, v));
  return d;
}

// "127.0.0.1:8080", "localhost:0", "[::1]:8080".
Err Listen(std::string_view v, Options& o) {
  std::string_view host, port;
  if (v.starts_with("[")) {
    // Brackets let an IPv6 host keep its colons. For "[::1]:8080" close is 4, so the host is the 3
    // characters from 1 and the port starts at 6.
    size_t close = v.find("]:");
    if (close == std::string_view::npos) return errors::New("--listen wants HOST:PORT, such as 127.0.0.1:0");
    host = v.substr(1, close - 1);
    port = v.substr(close + 2);
  } else {
    // Without brackets there must be exactly one colon: first and last must coincide, so a bare
    // "::1:8080" is refused instead of split at its last colon.
    size_t colon = v.rfind(':');
    if (colon == std::string_view::npos || v.find(':') != colon)
      return errors::New("--listen wants HOST:PORT, such as 127.0.0.1:0");
    host = v.substr(0, colon);
    port = v.substr(colon + 1);
  }
  // Catches ":8080" as well as "[]:8080". An empty port is left to Integer, which refuses it.
  if (host.empty()) return errors::New("--listen wants HOST:PORT, such as 127.0.0.1:0");
  o.host = std::string(host);
  o.port = static_cast<int>(TRY(Integer("--listen port", port, 0, 65535)));
  return {};
}

}  // namespace

// The ranges and defaults in this text are typed by hand, so a changed bound in ParseFlags or a
// changed default must be carried over here.
std::string Usage() {
  return R"(kavelo-devserver: a local box server with storage and the recipient's page, for
development and tests. Sign-in is development mode: the bearer token "dev:" followed
by an e-mail address names the user, so it only listens on loopback addresses.

Usage: kavelo-devserver --data DIR [--listen 127.0.0.1:PORT] [options]

  --listen HOST:PORT        address to listen on (default 127.0.0.1:0; port 0 picks a
                            free port). The first line on standard output is then
                            "listening on http://HOST:PORT".
  --data DIR                data directory (SQLite metadata and the sealed chunks)
  --upload-mode MODE        blocks (default) or parts
  --blocks-per-part N       chunks per part in parts mode, 2 to 8 (default 4)
  --max-file-bytes N        largest file, in bytes (default 10 GiB; 0: no limit)
  --max-box-bytes N         largest total of one box (default 50 GiB; 0: no limit)
  --max-expiry-days N       longest time to expiry in days (default 30; 0: no limit)
  --ticket-lifetime SECS    how long storage addresses stay valid (default 3600)
  --recipient-check on|off  on (default): the recipient's page asks for the box's
                            recipient address and a six-digit one-time code before
                            it shows anything. Having no mail, the server writes
                            each code to its log (standard error), one line with
                            boxId= and code=. off: anyone with the link reads the box.

Fault injection on storage requests (shares from 0 to 1):
  --fault-503 P             refuse a share with 503 and Retry-After
  --fault-403 P             refuse a share with 403
  --fault-drop P            drop the connection halfway through the body
  --fault-delay P           hold a share back before reading it
  --fault-delay-ms MS       how long (default 500)
  --fault-retry-after SECS  the Retry-After of 429 and 503 answers (default 1)
  --fault-api-429 P         answer a share of signed-in API requests 429 rate_limited
  --fault-seed N            fixed seed: the same sequence of decisions every run

Storage (where the sealed chunks go; the REST interface and page stay the same):
  --storage KIND            local (default: the data directory) or azure (blocks mode)
  --azure-connection-string TEXT   AccountName=...;AccountKey=...;BlobEndpoint=...
                            (or AZURE_STORAGE_CONNECTION_STRING)
  --azure-endpoint URL      blob service address, e.g. http://127.0.0.1:10000/devstoreaccount1
  --azure-account NAME      account name
  --azure-key KEY           account key in base64 (or AZURE_STORAGE_KEY)
  --azure-container NAME    container, made when missing (default kavelo)

  --help                    this text
)";
}

Result<Flags> ParseFlags(const std::vector<std::string_view>& args, const EnvLookup& env) {
  Flags f;
  Options& o = f.options;
  StorageOptions& st = o.storage;
  // have_mode tells an explicit --upload-mode from the default, so that azure can refuse parts
  // mode when it was asked for.
  bool have_data = false, have_mode = false;
  using Setter = std::function<Err(std::string_view flag, std::string_view value)>;
  // The setters hold references to locals of this call, so the map must not outlive it. The keys
  // are views of string literals, which last as long as the program.
  const std::map<std::string_view, Setter> setters = {
      {"--listen", [&](auto, auto v) { return Listen(v, o); }},
      {"--data",
       [&](auto flag, auto v) -> Err {
         // Reached by "--data=" or an empty argument; a missing argument is caught in the loop
         // below.
         if (v.empty()) return errors::New(fmt::format("{} wants a directory", flag));
         o.data_dir = std::string(v);
         have_data = true;
         return {};
       }},
      {"--upload-mode",
       [&](auto flag, auto v) -> Err {
         have_mode = true;
         if (v == "blocks") o.upload_mode = UploadMode::kBlocks;
         else if (v == "parts") o.upload_mode = UploadMode::kParts;
         else return errors::New(fmt::format("{} wants blocks or parts, not \"{}\"", flag, v));
         return {};
       }},
      {"--blocks-per-part",
       [&](auto flag, auto v) -> Err {
         // TRY returns Integer's error from the setter, and the range check comes before the cast,
         // so the cast to int cannot cut anything off.
         o.blocks_per_part = static_cast<int>(TRY(Integer(flag, v, 2, 8)));
         return {};
       }},
      {"--max-file-bytes",
       [&](auto flag, auto v) -> Err {
         // With INT64_MAX on top, only negative numbers and text that is no int64_t are refused; 0
         // passes and stands for no limit.
         o.max_file_bytes = TRY(Integer(flag, v, 0, INT64_MAX));
         return {};
       }},
      {"--max-box-bytes",
       [&](auto flag, auto v) -> Err {
         o.max_box_bytes = TRY(Integer(flag, v, 0, INT64_MAX));
         return {};
       }},
      {"--max-expiry-days",
       [&](auto flag, auto v) -> Err {
         o.max_expiry_days = static_cast<int>(TRY(Integer(flag, v, 0, 36500)));
         return {};
       }},
      {"--ticket-lifetime",
       [&](auto flag, auto v) -> Err {
         // Unlike the size limits, 0 is refused here. The top is 86400 * 365 = 31536000 seconds.
         o.ticket_lifetime = std::chrono::seconds(TRY(Integer(flag, v, 1, 86400 * 365)));
         return {};
       }},
      {"--recipient-check",
       [&](auto flag, auto v) -> Err {
         if (v == "on") o.recipient_check = true;
         else if (v == "off") o.recipient_check = false;
         else return errors::New(fmt::format("{} wants on or off, not \"{}\"", flag, v));
         return {};
       }},
      {"--fault-503",
       [&](auto flag, auto v) -> Err {
         o.faults.refuse_503 = TRY(Share(flag, v));
         return {};
       }},
      {"--fault-403",
       [&](auto flag, auto v) -> Err {
         o.faults.refuse_403 = TRY(Share(flag, v));
         return {};
       }},
      {"--fault-drop",
       [&](auto flag, auto v) -> Err {
         o.faults.drop = TRY(Share(flag, v));
         return {};
       }},
      {"--fault-delay",
       [&](auto flag, auto v) -> Err {
         o.faults.delay = TRY(Share(flag, v));
         return {};
       }},
      {"--fault-delay-ms",
       [&](auto flag, auto v) -> Err {
         o.faults.delay_for = std::chrono::milliseconds(TRY(Integer(flag, v, 0, 600000)));
         return {};
       }},
      {"--fault-retry-after",
       [&](auto flag, auto v) -> Err {
         o.faults.retry_after_seconds = static_cast<int>(TRY(Integer(flag, v, 0, 3600)));
         return {};
       }},
      {"--fault-api-429",
       [&](auto flag, auto v) -> Err {
         o.faults.api_429 = TRY(Share(flag, v));
         return {};
       }},
      {"--fault-seed",
       [&](auto flag, auto v) -> Err {
         // 0 is a fixed seed like any other, as FaultPlan asks whether a seed is present and not
         // whether it is nonzero. Only the lower half of the uint64_t range can be given.
         o.faults.seed = static_cast<uint64_t>(TRY(Integer(flag, v, 0, INT64_MAX)));
         return {};
       }},
      // Storage: a compact block of plain texts.
      {"--storage",
       [&](auto flag, auto v) -> Err {
         if (v != "local" && v != "azure")
           return errors::New(fmt::format("{} wants local or azure, not \"{}\"", flag, v));
         st.kind = std::string(v);
         return {};
       }},
      {"--azure-connection-string", [&](auto, auto v) { return ParseAzureConnectionString(v, st); }},
      {"--azure-endpoint", [&](auto, auto v) -> Err { return st.azure_endpoint = std::string(v), Err{}; }},
      {"--azure-account", [&](auto, auto v) -> Err { return st.azure_account = std::string(v), Err{}; }},
      {"--azure-key", [&](auto, auto v) -> Err { return st.azure_key = std::string(v), Err{}; }},
      {"--azure-container", [&](auto, auto v) -> Err { return st.azure_container = std::string(v), Err{}; }},
  };

  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    // Returns before the checks after the loop, so --help works without --data. Arguments to its
    // left have been parsed by then, and an error in one of them comes first.
    if (a == "--help" || a == "-h") {
      f.help = true;
      return f;
    }
    std::string_view name = a, value;
    // Kept apart from value, because "--data=" gives an empty value that still must not take the
    // next argument.
    bool inline_value = false;
    // Splits at the first '=', so the value may hold more of them: "--azure-key=b3RoZXI=" gives
    // the value "b3RoZXI=".
    if (size_t eq = a.find('='); a.starts_with("--") && eq != std::string_view::npos) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
      inline_value = true;
    }
    auto it = setters.find(name);
    if (it == setters.end()) return errors::New(fmt::format("unknown argument \"{}\" (see --help)", a));
    if (!inline_value) {
      if (i + 1 >= args.size()) return errors::New(fmt::format("{} wants a value (see --help)", name));
      // Takes the next argument as it stands, even one that starts with a dash, and moves i past
      // it so that the loop does not read it as a flag.
      value = args[++i];
    }
    TRY(it->second(name, value));
  }
  if (!have_data) return errors::New("--data DIR is required (see --help)");
  // Secrets from the environment, so that they need not be on a command line.
  if (st.kind == "azure") {
    // Asked for only when the flags gave neither account nor key, so one half from the command
    // line is not paired with the other half of this string. env may be an empty function, hence
    // the test before the call.
    if (st.azure_account.empty() && st.azure_key.empty() && env)
      if (auto cs = env("AZURE_STORAGE_CONNECTION_STRING")) TRY(ParseAzureConnectionString(*cs, st));
    // Comes after the connection string, so a key from there or from a flag wins over this
    // variable.
    if (st.azure_key.empty() && env)
      if (auto v = env("AZURE_STORAGE_KEY")) st.azure_key = *v;
    // Has to follow both environment lookups, which may supply what the flags left empty.
    if (st.azure_endpoint.empty() || st.azure_account.empty() || st.azure_key.empty())
      return errors::New("--storage azure wants a connection string, or --azure-endpoint, --azure-account and a key");
    if (have_mode && o.upload_mode != UploadMode::kBlocks)
      return errors::New("--storage azure takes blocks: --upload-mode parts does not fit");
    o.upload_mode = UploadMode::kBlocks;
  }
  // FaultPlan::Storage lays these three shares end to end on one draw from 0 to 1, so a larger sum
  // would cut off the last ones: with 0.6 and 0.6, the 403 share would get only 0.4. The delay has
  // its own draw and does not count.
  if (o.faults.refuse_503 + o.faults.refuse_403 + o.faults.drop > 1)
    return errors::New("--fault-503, --fault-403 and --fault-drop together exceed 1");
  // Judges the host that remains after all flags, the default included. An IPv6 host has lost its
  // brackets by now.
  if (!IsLoopbackHost(o.host))
    return errors::New(fmt::format(
        "--listen {}: development sign-in trusts any e-mail address, so only loopback addresses "
        "(127.0.0.1, ::1, localhost) are allowed",
        o.host));
  return f;
}

}  // namespace kavelo::devserver
