// What the page's scheme answers: the embedded files, the host's runtime
// script, and the security headers on every response.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/filetree.h"

namespace kavelo::host {

// The scheme and the one host name the page is served from; the page's root.
inline constexpr const char* kScheme = "kavelo";
inline constexpr const char* kPageHost = "app";
inline constexpr const char* kPageURL = "kavelo://app/";
// Where the page finds the host's runtime (frontend/js/bridge.js).
inline constexpr const char* kRuntimePath = "/__kavelo/runtime.js";
// The name of the script message handler the runtime posts calls to.
inline constexpr const char* kMessageHandler = "kavelo";

using Headers = std::vector<std::pair<std::string, std::string>>;

// The headers set on every response for the page.
const Headers& SecurityHeaders();

struct AssetResponse {
  int status = 200;
  std::string reason = "OK";
  std::string content_type;
  std::string_view body;  // points into the tree or static text
  Headers headers;        // the security headers and Content-Type
};

// The answer to a request for path (as it stands in the address, possibly
// percent-encoded) with the HTTP method: the runtime at kRuntimePath,
// index.html for the root or a directory, a file of the tree, else 404.
// Paths that climb out ("..") or hold a NUL are refused; methods other
// than GET and HEAD get 405.
AssetResponse Serve(const FileTree& tree, std::string_view method, std::string_view path);

// The 404 answer, with the security headers.
AssetResponse NotFound();

// The content type for a file name, by its extension.
std::string ContentTypeFor(std::string_view name);

// The host's runtime script: defines window.__kavelo with call(method,
// args), posting {id, method, args} as JSON text to the message handler and
// resolving with the answer's JSON text once the host runs AnswerScript for
// that id (rejecting on FailScript), and a no-op emit.
std::string_view RuntimeScript();

// The JavaScript that hands one window event to the page; empty when
// data_json is not JSON (nothing is pasted into the page unchecked).
std::string EmitScript(std::string_view name, std::string_view data_json);

// The largest call id: the largest integer a JavaScript number holds exactly.
inline constexpr uint64_t kMaxCallID = (uint64_t{1} << 53) - 1;

// One call from the page, read from its message text.
struct BridgeCall {
  uint64_t id = 0;     // 0: no usable id, so nothing can be answered
  std::string method;  // empty: not a call (answered with FailScript)
  std::string args = "[]";
};
BridgeCall ParseCall(std::string_view text);

// The JavaScript that settles call id: with the service's answer (JSON
// text, handed to the page as a string), or as failed with a message.
std::string AnswerScript(uint64_t id, std::string_view answer);
std::string FailScript(uint64_t id, std::string_view message);

}  // namespace kavelo::host
