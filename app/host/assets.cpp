/*
 * Answers the page's requests and writes the JavaScript that carries messages from host to page.
 * Serve decodes and checks a path, then picks the runtime script or a file of the tree; successes
 * and failures both pass through withHeaders. For calls, the runtime posts numbered text,
 * ParseCall reads it, and AnswerScript or FailScript builds the line that settles the promise
 * waiting under that number. Response bodies are views, so what they point into must outlive the
 * response.
 */
#include "host/assets.h"

#include <array>

#include "base/json.h"

namespace kavelo::host {

namespace {

// Percent-decodes path; false for a bad escape.
bool decodePath(std::string_view in, std::string& out) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  out.clear();
  for (size_t i = 0; i < in.size(); i++) {
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    // Both digits must lie inside the input: in "/bad%4" the % is at 4 and the length is 6, so the
    // second digit is missing.
    if (i + 2 >= in.size()) return false;
    int hi = hex(in[i + 1]), lo = hex(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    // %61 gives 6 * 16 + 1 = 97, the letter a.
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

// Whether any segment of path is "." or ".." or path holds a NUL or a
// backslash.
bool climbs(std::string_view path) {
  if (path.find('\0') != std::string_view::npos || path.find('\\') != std::string_view::npos) return true;
  size_t start = 0;
  // With <= an empty last segment, as after a closing slash, is still looked at; start then
  // becomes size + 1 and the loop ends.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view seg = path.substr(start, end - start);
    if (seg == "." || seg == "..") return true;
    start = end + 1;
  }
  return false;
}

AssetResponse withHeaders(AssetResponse r) {
  // Replaces the whole list, so a header set on r earlier would be lost; content_type must be set
  // by now.
  r.headers = SecurityHeaders();
  r.headers.emplace_back("Content-Type", r.content_type);
  return r;
}

AssetResponse failure(int status, std::string reason) {
  static constexpr std::string_view kNotFound = "niet gevonden\n";
  static constexpr std::string_view kNotAllowed = "niet toegestaan\n";
  AssetResponse r;
  r.status = status;
  r.reason = std::move(reason);
  r.content_type = "text/plain; charset=utf-8";
  // Any status but 405 gets the not-found text. Both texts are static, so the view in body stays
  // valid.
  r.body = status == 405 ? kNotAllowed : kNotFound;
  return withHeaders(std::move(r));
}

}  // namespace

AssetResponse NotFound() { return failure(404, "Not Found"); }

const Headers& SecurityHeaders() {
  static const Headers headers = {
      {"Content-Security-Policy",
       "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; base-uri "
       "'none'; form-action 'none'; frame-ancestors 'none'"},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"Cache-Control", "no-store"},
  };
  return headers;
}

std::string ContentTypeFor(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kTypes = {{
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
      {".webmanifest", "application/manifest+json"},
  }};
  // Only the part after the last slash counts, so that dir.js/file is not taken for a script.
  size_t slash = name.rfind('/');
  std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  size_t dot = base.rfind('.');
  if (dot != std::string_view::npos) {
    // Lowered in a copy, as the table holds lower case only: B.SVG is looked up as .svg.
    std::string ext(base.substr(dot));
    for (char& c : ext)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const auto& [e, type] : kTypes)
      if (e == ext) return std::string(type);
  }
  return "application/octet-stream";
}

AssetResponse Serve(const FileTree& tree, std::string_view method, std::string_view raw_path) {
  if (method != "GET" && method != "HEAD") return failure(405, "Method Not Allowed");
  std::string path;
  // Decoded first and checked after, so that %2e%2e is seen as the .. it stands for. Decoding
  // happens once: %252e becomes the text %2e and is looked up as such.
  if (!decodePath(raw_path, path) || climbs(path)) return failure(404, "Not Found");
  // Compared while the leading slash is still there; the runtime wins over a file of that name in
  // the tree.
  if (path == kRuntimePath) {
    AssetResponse r;
    r.content_type = ContentTypeFor(path);
    r.body = RuntimeScript();
    return withHeaders(std::move(r));
  }
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty() || path.back() == '/') path += "index.html";
  auto body = tree.Open(path);
  if (!body) return failure(404, "Not Found");
  AssetResponse r;
  r.content_type = ContentTypeFor(path);
  r.body = *body;
  return withHeaders(std::move(r));
}

std::string_view RuntimeScript() {
  // Each call carries an id; the host answers it later with a script of its
  // own (AnswerScript, FailScript), so the host never keeps a JavaScript
  // value of the page's messages beyond the moment it reads one.
  static constexpr std::string_view kScript = R"JS(// Kavelo host runtime: the page's calls go to the host's message handler.
(() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.kavelo;
  const pending = new Map();
  let lastId = 0;
  const settle = (id, fn) => {
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    fn(p);
  };
  const runtime = {
    call(method, args) {
      if (!handler) return Promise.reject(new Error('kavelo: geen host'));
      const id = ++lastId;
      const message = JSON.stringify({ id, method: String(method), args: Array.isArray(args) ? args : [] });
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        try {
          handler.postMessage(message);
        } catch (err) {
          pending.delete(id);
          reject(err);
        }
      });
    },
    answer(id, text) { settle(id, (p) => p.resolve(text)); },
    fail(id, message) { settle(id, (p) => p.reject(new Error(message))); },
    emit() {},
  };
  Object.defineProperty(window, '__kavelo', { value: runtime, writable: false, configurable: false });
})();
)JS";
  return kScript;
}

namespace {

// A JSON literal with every non-ASCII character escaped, so that nothing in
// the text can end the literal or the line it is pasted into.
std::string literal(const json::Value& v) { return v.dump(-1, ' ', true, json::Value::error_handler_t::replace); }

}  // namespace

std::string EmitScript(std::string_view name, std::string_view data_json) {
  // Parsed and written out again, so what reaches the script is the JSON library's own output. The
  // data goes in as a JavaScript value, where AnswerScript passes a string.
  auto data = json::Parse(data_json);
  if (!data) return "";
  return "window.__kavelo && window.__kavelo.emit(" + literal(json::Value(std::string(name))) + ", " + literal(*data) +
         ");";
}

BridgeCall ParseCall(std::string_view text) {
  BridgeCall call;
  auto v = json::Parse(text);
  if (!v || !v->is_object()) return call;
  auto id = v->find("id");
  // The runtime counts from 1; an id must come back exactly as a number the
  // page can hold.
  if (id != v->end() && id->is_number_unsigned() && id->get<uint64_t>() > 0 &&
      id->get<uint64_t>() <= kMaxCallID)
    call.id = id->get<uint64_t>();
  // The id is already stored, so a message that fails from here on can still be answered with
  // FailScript under its number.
  auto method = v->find("method");
  auto args = v->find("args");
  if (method == v->end() || !method->is_string() || method->get<std::string>().empty()) return call;
  if (args != v->end() && !args->is_array()) return call;
  // Set only once args has passed too, since an empty method is what marks a message as no call.
  call.method = method->get<std::string>();
  if (args != v->end()) call.args = args->dump();
  return call;
}

// The answer is not parsed here: it travels as a string literal with its quotes escaped. Bytes
// that are not valid UTF-8 are replaced, where the library would otherwise throw.
std::string AnswerScript(uint64_t id, std::string_view answer) {
  return "window.__kavelo && window.__kavelo.answer(" + std::to_string(id) + ", " +
         literal(json::Value(std::string(answer))) + ");";
}

std::string FailScript(uint64_t id, std::string_view message) {
  return "window.__kavelo && window.__kavelo.fail(" + std::to_string(id) + ", " +
         literal(json::Value(std::string(message))) + ");";
}

}  // namespace kavelo::host
