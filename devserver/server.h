// kavelo-devserver as a library: a local stand-in for the box server and its
// storage, with the recipient's download page. Start it in-process on a free
// loopback port, talk to Origin(), Stop() it (the destructor stops too).
//
//   devserver::Options o;
//   o.data_dir = tmp / "devserver";
//   auto srv = TRY(devserver::Server::Start(std::move(o)));
//   api client on srv->Origin() with the bearer token "dev:ann@example.org"
//
// The server stores ciphertext only: it never sees a key and never decrypts.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/log.h"
#include "base/result.h"
#include "base/time.h"

namespace kavelo::devserver {

// The signed-in user as the server sees them (GET /me). Boxes belong to the
// user's e-mail address.
struct User {
  std::string email;
  std::string name;
  std::string tenant_id;
};

// Turns a bearer token (the text after "Bearer ") into a user, or refuses it
// with any error (the request then gets 401).
using TokenVerifier = std::function<Result<User>(std::string_view token)>;

// Development sign-in: the token "dev:" followed by an e-mail address names
// that user (lower case); nothing is checked beyond the address's form.
TokenVerifier DevTokens();

enum class UploadMode { kBlocks, kParts };

// Fault injection on storage requests (and, with api_429, on the REST API).
// Shares are fractions from 0 to 1 of the requests; one draw per request
// decides between 503, 403 and a dropped connection, in that order.
struct Faults {
  double refuse_503 = 0;  // answered 503 with Retry-After
  double refuse_403 = 0;  // answered 403
  double drop = 0;        // connection closed after about half the body
  double delay = 0;       // share of storage requests held back before they are read
  std::chrono::milliseconds delay_for{500};
  int retry_after_seconds = 1;
  double api_429 = 0;            // authenticated API requests answered 429 rate_limited
  std::optional<uint64_t> seed;  // a fixed seed makes the sequence of decisions repeatable

  bool Any() const { return refuse_503 > 0 || refuse_403 > 0 || drop > 0 || delay > 0 || api_429 > 0; }
};

// Where the sealed chunks are kept. Local storage is the devserver's own
// disk; azure puts them in an object store the devserver signs addresses
// for (the client then uploads there directly).
struct StorageOptions {
  std::string kind = "local";  // "local" or "azure"

  // Azure Blob Storage, blocks mode: the blob service's address with the
  // account in its path for the emulator ("http://127.0.0.1:10000/devstoreaccount1"),
  // the account name, its key (base64) and the container (made when missing).
  std::string azure_endpoint;
  std::string azure_account;
  std::string azure_key;
  std::string azure_container = "kavelo";
};

struct Options {
  // An IP address literal (or "localhost"); development sign-in listens on
  // loopback addresses only.
  std::string host = "127.0.0.1";
  int port = 0;  // 0 picks a free port
  std::filesystem::path data_dir;

  UploadMode upload_mode = UploadMode::kBlocks;
  int blocks_per_part = 4;                      // parts mode: 2 to 8
  int64_t max_file_bytes = int64_t{10} << 30;   // 0 or less: no limit
  int64_t max_box_bytes = int64_t{50} << 30;    // 0 or less: no limit
  int max_expiry_days = 30;                     // 0 or less: no limit
  std::chrono::seconds ticket_lifetime{3600};   // storage addresses expire after this

  // "dev" (DevTokens unless verifier is set) or "entra" (verifier required).
  std::string auth_mode = "dev";
  TokenVerifier verifier;
  // Answered in /config in entra mode.
  std::string entra_client_id;
  std::string entra_authority;
  std::string entra_api_scope;

  // Clients that are slow or stuck: a request's line and headers must
  // arrive within head_timeout; at most max_connections are served at once,
  // max_connections_per_client from one address (a new connection then
  // replaces the oldest one still waiting for its request).
  std::chrono::milliseconds head_timeout{10000};
  int max_connections = 256;
  int max_connections_per_client = 128;

  // The recipient's check: the page reads a shared box only after a
  // one-time code sent to the box's recipient (written to the log here).
  // Off: anyone with the link reads it, as tests of other parts may want.
  bool recipient_check = true;

  StorageOptions storage;
  Faults faults;
  Clock clock;    // default: the system clock
  Logger logger;  // one line per request: method, path, status
};

class Server {
 public:
  // Opens the data directory, binds and starts serving on a thread of its
  // own. Fails on bad options, a data directory in use, or a port that
  // cannot be bound (platform::ErrPortInUse when another socket holds it).
  static Result<std::unique_ptr<Server>> Start(Options options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // "http://127.0.0.1:PORT" (IPv6 hosts in brackets).
  std::string Origin() const;
  int Port() const;

  // Stops listening, ends the open connections and waits for the serving
  // thread. Safe to call more than once.
  void Stop();

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Whether host is a loopback address literal (127.0.0.0/8, ::1) or "localhost".
bool IsLoopbackHost(std::string_view host);

}  // namespace kavelo::devserver
