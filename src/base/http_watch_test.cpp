/*
 * Checks the watch client against a fake inner client that picks its answer from the context and
 * the URL's path. The watched host and the list of marks are locals captured by reference, so the
 * test can change or clear them between requests to one client. A table of cases compares the
 * marks, then single requests check the returned results and an empty watched host.
 */
#include "base/http_watch.h"

#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace kavelo::http {
namespace {

// An inner client that answers from a function.
class FuncClient : public Client {
 public:
  explicit FuncClient(std::function<Result<Response>(const Context&, const Request&)> fn) : fn_(std::move(fn)) {}
  Result<Response> Do(const Context& ctx, const Request& req) override { return fn_(ctx, req); }

 private:
  std::function<Result<Response>(const Context&, const Request&)> fn_;
};

TEST(WatchClient, OnlyTheWatchedServerChangesTheOnlineState) {
  Err net = NewNetworkError("http: verzoek mislukt");
  auto inner = std::make_shared<FuncClient>([&](const Context& ctx, const Request& req) -> Result<Response> {
    // Comes before the path checks, so the expired case gets the context's error although its URL
    // contains /fail.
    if (Err e = ctx.Err()) return e;
    if (req.url.find("/fail") != std::string::npos) return net;
    Response r;
    r.status = req.url.find("/500") != std::string::npos ? 500 : 200;
    r.body = "b";
    return r;
  });
  std::string watched = "box.example:8443";
  std::vector<bool> marks;
  auto hc = NewWatchClient(inner, [&] { return watched; }, [&](bool online) { marks.push_back(online); });

  auto [cancelled, cancel] = WithCancel(Context::Background());
  cancel();
  auto [expired, c2] = WithTimeout(Context::Background(), std::chrono::nanoseconds(0));
  // Gives the zero timeout up to five seconds to end the context before the cases use it.
  expired.WaitFor(std::chrono::seconds(5));

  struct Case {
    const char* name;
    std::string url;
    Context ctx;
    // The expected callback values; an empty list means no call at all.
    std::vector<bool> want;
  };
  Context bg = Context::Background();
  // Hosts must match as whole strings: Box.Example:8443 has to leave HostOf as box.example:8443,
  // while the address without a port must not match.
  std::vector<Case> cases = {
      {"answer", "https://box.example:8443/api/v1/me", bg, {true}},
      {"error status is an answer", "https://Box.Example:8443/500", bg, {true}},
      {"failure", "https://box.example:8443/fail", bg, {false}},
      {"own context cancelled", "https://box.example:8443/x", cancelled, {}},
      {"own context expired", "https://box.example:8443/fail", expired, {}},
      {"other host fails", "https://login.microsoftonline.com/fail", bg, {}},
      {"other host answers", "https://storage.example/x", bg, {}},
      {"same host, other port", "https://box.example/fail", bg, {}},
  };
  for (auto& c : cases) {
    marks.clear();
    Request req;
    req.url = c.url;
    auto r = hc->Do(c.ctx, req);
    EXPECT_EQ(marks, c.want) << c.name;
  }

  // Results pass through unchanged.
  Request req;
  req.url = "https://box.example:8443/fail";
  auto r = hc->Do(bg, req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), net);
  req.url = "https://box.example:8443/500";
  r = hc->Do(bg, req);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body, "b");

  // Nothing watched: nothing marked.
  watched.clear();
  // The two requests above left false and true here, which would fail the emptiness check.
  marks.clear();
  req.url = "https://box.example:8443/fail";
  r = hc->Do(bg, req);
  EXPECT_TRUE(marks.empty());
}

}  // namespace
}  // namespace kavelo::http
