#include <gtest/gtest.h>

#include <string>

#include "base/json.h"
#include "host/assets.h"

namespace kavelo::host {
namespace {

const FileTree kTree(FileTree::Files{
    {"index.html", "<!doctype html>"},
    {"style.css", "body{}"},
    {"js/main.js", "import './app.js';"},
    {"brand/mark.svg", "<svg/>"},
    {"favicon.ico", "ico"},
});

std::string header(const AssetResponse& r, const std::string& name) {
  for (const auto& [k, v] : r.headers)
    if (k == name) return v;
  return "";
}

TEST(Serve, AnswersFilesRuntimeAndFailuresWithTheSecurityHeaders) {
  struct Case {
    std::string method, path;
    int status;
    std::string type;
    std::string body;
  } cases[] = {
      {"GET", "/", 200, "text/html; charset=utf-8", "<!doctype html>"},
      {"GET", "/index.html", 200, "text/html; charset=utf-8", "<!doctype html>"},
      {"GET", "/style.css", 200, "text/css; charset=utf-8", "body{}"},
      {"HEAD", "/js/main.js", 200, "text/javascript; charset=utf-8", "import './app.js';"},
      {"GET", "/brand/mark.svg", 200, "image/svg+xml", "<svg/>"},
      {"GET", "/brand/m%61rk.svg", 200, "image/svg+xml", "<svg/>"},
      {"GET", "/favicon.ico", 200, "image/x-icon", "ico"},
      {"GET", "/__kavelo/runtime.js", 200, "text/javascript; charset=utf-8", std::string(RuntimeScript())},
      {"GET", "/missing.js", 404, "text/plain; charset=utf-8", "niet gevonden\n"},
      {"GET", "/js/../index.html", 404, "text/plain; charset=utf-8", "niet gevonden\n"},
      {"GET", "/js/%2e%2e/index.html", 404, "text/plain; charset=utf-8", "niet gevonden\n"},
      {"GET", "/index.html%00", 404, "text/plain; charset=utf-8", "niet gevonden\n"},
      {"GET", "/bad%zz", 404, "text/plain; charset=utf-8", "niet gevonden\n"},
      {"GET", "/bad%4", 404, "text/plain; charset=utf-8", "niet gevonden\n"},
      {"POST", "/index.html", 405, "text/plain; charset=utf-8", "niet toegestaan\n"},
  };
  for (const Case& c : cases) {
    AssetResponse r = Serve(kTree, c.method, c.path);
    SCOPED_TRACE(c.method + " " + c.path);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.content_type, c.type);
    EXPECT_EQ(header(r, "Content-Type"), c.type) << "the header map carries the content type";
    EXPECT_EQ(std::string(r.body), c.body);
    EXPECT_EQ(header(r, "Content-Security-Policy"),
              "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
              "base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
    EXPECT_EQ(header(r, "X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(header(r, "Referrer-Policy"), "no-referrer");
    EXPECT_EQ(header(r, "Cache-Control"), "no-store");
  }
}

TEST(NotFound, CarriesTheHeaders) {
  AssetResponse r = NotFound();
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(header(r, "Cache-Control"), "no-store");
  EXPECT_EQ(header(r, "Content-Type"), "text/plain; charset=utf-8");
}

TEST(ContentTypeFor, KnowsThePagesTypesAndFallsBack) {
  EXPECT_EQ(ContentTypeFor("a/B.SVG"), "image/svg+xml");
  EXPECT_EQ(ContentTypeFor("x.png"), "image/png");
  EXPECT_EQ(ContentTypeFor("noext"), "application/octet-stream");
  EXPECT_EQ(ContentTypeFor("dir.js/file"), "application/octet-stream");
}

TEST(EmitScript, PastesOnlyCheckedJsonLiterals) {
  std::string s = EmitScript("kavelo:job", R"({"name":"a\u2028b</script>","n":1})");
  EXPECT_EQ(s, R"(window.__kavelo && window.__kavelo.emit("kavelo:job", {"name":"a\u2028b</script>","n":1});)");
  // A name cannot break out of its literal either.
  EXPECT_EQ(EmitScript("x\");alert(1);(\"", "{}"),
            R"(window.__kavelo && window.__kavelo.emit("x\");alert(1);(\"", {});)");
  EXPECT_EQ(EmitScript("kavelo:job", "{not json"), "");
}

TEST(RuntimeScript, DefinesCallAndEmitOnTheMessageHandler) {
  std::string_view s = RuntimeScript();
  EXPECT_NE(s.find("messageHandlers"), std::string_view::npos);
  EXPECT_NE(s.find(std::string(".") + kMessageHandler), std::string_view::npos);
  EXPECT_NE(s.find("__kavelo"), std::string_view::npos);
  EXPECT_NE(s.find("emit()"), std::string_view::npos);
}

TEST(ParseCall, ReadsIdMethodAndArgs) {
  struct Case {
    const char* text;
    uint64_t id;
    const char* method;  // empty: not a call
    const char* args;
  };
  const Case cases[] = {
      {R"({"id":7,"method":"ListBoxes","args":["a",1]})", 7, "ListBoxes", R"(["a",1])"},
      {R"({"id":1,"method":"Info"})", 1, "Info", "[]"},
      {R"({"id":9007199254740991,"method":"Info","args":[]})", kMaxCallID, "Info", "[]"},
      // An id the page cannot hold exactly, or none at all: nothing to answer.
      {R"({"id":9007199254740992,"method":"Info"})", 0, "Info", "[]"},
      {R"({"id":0,"method":"Info"})", 0, "Info", "[]"},
      {R"({"id":-3,"method":"Info"})", 0, "Info", "[]"},
      {R"({"id":"7","method":"Info"})", 0, "Info", "[]"},
      {R"({"method":"Info"})", 0, "Info", "[]"},
      // An id, but no call: answered as failed.
      {R"({"id":4,"method":""})", 4, "", "[]"},
      {R"({"id":4,"method":3})", 4, "", "[]"},
      {R"({"id":4,"method":"Info","args":{"a":1}})", 4, "", "[]"},
      {"[1,2]", 0, "", "[]"},
      {"{not json", 0, "", "[]"},
      {"", 0, "", "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    BridgeCall call = ParseCall(c.text);
    EXPECT_EQ(call.id, c.id);
    EXPECT_EQ(call.method, c.method);
    if (*c.method) {
      EXPECT_EQ(call.args, c.args);
    }
  }
}

TEST(AnswerScript, PastesTheAnswerAsACheckedStringLiteral) {
  EXPECT_EQ(AnswerScript(12, R"({"value":"a b</script>"})"),
            R"(window.__kavelo && window.__kavelo.answer(12, "{\"value\":\"a\u2028b</script>\"}");)");
  // Text that would end the literal stays inside it.
  EXPECT_EQ(AnswerScript(1, "\");alert(1);(\""), R"(window.__kavelo && window.__kavelo.answer(1, "\");alert(1);(\"");)");
  EXPECT_EQ(FailScript(3, "kavelo: ongeldig bericht"),
            R"(window.__kavelo && window.__kavelo.fail(3, "kavelo: ongeldig bericht");)");
}

}  // namespace
}  // namespace kavelo::host
