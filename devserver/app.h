// The inside of the server: options, store, fault plan and the request
// handlers, split by area over api_boxes.cpp, api_files.cpp, storage.cpp and
// recipient.cpp. Only the devserver's own sources include this header.
#pragma once

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/http.h"
#include "base/json.h"
#include "platform/http_server.h"
#include "devserver/check.h"
#include "devserver/faults.h"
#include "devserver/server.h"
#include "devserver/storage/backend.h"
#include "devserver/store.h"
#include "devserver/wire.h"

namespace kavelo::devserver {

// httplib's server under the limits of platform/http_server.h: a thread per
// connection, a deadline for every request head, framing checks.
using HttpServer = platform::HttpServer;

struct Server::Impl {
  Options opts;
  std::unique_ptr<Store> store;
  // Where chunks go; made once the origin is known, before serving starts.
  std::unique_ptr<StorageBackend> storage;
  std::unique_ptr<FaultPlan> faults;
  std::unique_ptr<RecipientCheck> check;  // null with the recipient's check off
  HttpServer http;
  std::thread thread;
  std::string origin;
  int port = 0;

  std::mutex stop_mu;
  std::condition_variable stop_cv;
  bool stopping = false;

  Time Now() const { return opts.clock ? opts.clock() : SystemNow(); }
  // Waits d or until the server stops; false when it stops.
  bool Wait(std::chrono::milliseconds d);

  void Routes();

  // Areas.
  void ApiRoutes();
  void FileRoutes();
  void StorageRoutes();
  void RecipientRoutes();
  void RecipientCheckRoutes();

  // The user behind the request's bearer token; on failure the response is
  // already set (401, or 429 from fault injection).
  std::optional<User> Authenticate(const httplib::Request& req, httplib::Response& res);

  // A box of this user in the store; on failure the response is set (404).
  // The caller holds the store's lock.
  std::optional<BoxRecord> OwnBox(const User& u, const std::string& id, httplib::Response& res);

  // A box as the recipient's side may see it, or nullopt with the response
  // set: 404 for a box that does not exist or is not shared, 410 once it
  // expired or was revoked. The caller holds the store's lock.
  std::optional<BoxRecord> SharedBox(const std::string& id, httplib::Response& res);
  // Whether this request carries a session of the recipient's check for box
  // b (always, with the check off); otherwise the response is set (401).
  bool RecipientPassed(const httplib::Request& req, const BoxRecord& b, httplib::Response& res);
};

// Responses.
// A failure of the storage backend: 503 with Retry-After when storage could
// not be reached (the client waits and tries again), 500 otherwise.
void SendStorageFailure(httplib::Response& res, const Logger& log, const Err& err);
void SendJSON(httplib::Response& res, int status, const json::Value& v);
void SendError(httplib::Response& res, int status, std::string_view code,
               const std::vector<int64_t>* missing = nullptr);
// A 429 or 503 with Retry-After.
void SendBusy(httplib::Response& res, int status, std::string_view code, int retry_after_seconds);
// 500 for a failure of the store itself; the cause goes to the log.
void SendInternal(httplib::Response& res, const Logger& log, const Err& err);

// The longest body a request may announce; a longer one is answered 413
// before it is read, and its connection closes.
constexpr uint64_t kMaxBodyBytes = uint64_t{64} << 20;
// The longest body that is read away after a refusal, so that the connection
// can carry the next request: the largest part and some.
constexpr uint64_t kMaxDrainedBytes = 8 * kSealedChunkSize + (1 << 20);

// Request bodies. A request without Content-Length and without chunked
// transfer has no body (httplib would wait for the connection to close).
bool HasBody(const httplib::Request& req);
// The Content-Length header's value, 0 when there is none.
uint64_t ContentLength(const httplib::Request& req);
enum class BodyStatus { kOk, kTooLarge, kTooLargeCut, kFailed };
// Reads the whole body into out, keeping at most cap bytes. A larger body is
// read away up to a bound, so that the client gets the answer (kTooLarge);
// beyond that bound it is left unread and the connection is closed after the
// answer (kTooLargeCut).
BodyStatus ReadBody(const httplib::Request& req, const httplib::ContentReader& reader, size_t cap, std::string& out);
// Reads and throws away a body of at most kMaxDrainedBytes, so that the
// connection stays usable; a longer one is left, and the connection closes
// after the answer.
void DrainBody(const httplib::Request& req, const httplib::ContentReader& reader);
// Answers a body that could not be taken: 413 or 400.
void SendBodyError(httplib::Response& res, BodyStatus st);
// A JSON object body of at most 64 KiB, or nullopt with the response set.
std::optional<json::Value> JSONBody(const httplib::Request& req, const httplib::ContentReader& reader,
                                    httplib::Response& res);

}  // namespace kavelo::devserver
