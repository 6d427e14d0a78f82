/*
 * Passes a request to the inner client first, then compares the host of its URL with the watched
 * one and reports the outcome through a callback before returning the result.
 */
#include "base/http_watch.h"

namespace kavelo::http {
namespace {

class WatchClient : public Client {
 public:
  WatchClient(std::shared_ptr<Client> inner, std::function<std::string()> watched_host,
              std::function<void(bool)> set_online)
      : inner_(std::move(inner)), watched_host_(std::move(watched_host)), set_online_(std::move(set_online)) {}

  Result<Response> Do(const Context& ctx, const Request& req) override {
    Result<Response> r = inner_->Do(ctx, req);
    // Asked only once the inner call has ended, so a host changed meanwhile is judged by its new
    // value.
    std::string host = watched_host_ ? watched_host_() : std::string();
    if (host.empty() || host != HostOf(req.url) || !set_online_) return r;
    // The status is not looked at: a 500 is a value here and marks true.
    if (r.has_value()) {
      set_online_(true);
    } else if (!ctx.Done() && !errors::IsCancellation(r.error())) {
      set_online_(false);
    }
    return r;
  }

 private:
  std::shared_ptr<Client> inner_;
  std::function<std::string()> watched_host_;
  std::function<void(bool)> set_online_;
};

}  // namespace

std::shared_ptr<Client> NewWatchClient(std::shared_ptr<Client> inner, std::function<std::string()> watched_host,
                                       std::function<void(bool online)> set_online) {
  return std::make_shared<WatchClient>(std::move(inner), std::move(watched_host), std::move(set_online));
}

}  // namespace kavelo::http
