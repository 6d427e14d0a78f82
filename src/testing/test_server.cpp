// The platform's parts (the TLS server, ending accepted connections, the
// client options) are in test_server_posix.cpp and test_server_windows.cpp.
#include "testing/test_server.h"

#include <cstdio>
#include <cstdlib>

namespace kavelo::testing {

// httplib hands every accepted connection to its task queue, so a queue of
// our own counts the connections; it gives each one a thread, so that any
// number of kept-alive connections can be served at once.
class TestServer::ConnectionQueue : public httplib::TaskQueue {
 public:
  explicit ConnectionQueue(TestServer* server) : server_(server) {}

  void enqueue(std::function<void()> fn) override {
    server_->connections_++;
    std::lock_guard lock(mu_);
    threads_.emplace_back(std::move(fn));
  }

  void shutdown() override {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }

 private:
  TestServer* server_;
  std::mutex mu_;
  std::vector<std::thread> threads_;
};

Result<std::unique_ptr<TestServer>> TestServer::Start(Options options) {
  std::unique_ptr<TestServer> s(new TestServer(std::move(options)));
  TRY(s->Init());
  return s;
}

std::unique_ptr<TestServer> TestServer::MustStart(Options options) {
  auto s = Start(std::move(options));
  if (!s) {
    std::fprintf(stderr, "test server: %s\n", s.error().Text().c_str());
    std::abort();
  }
  return std::move(*s);
}

Err TestServer::Init() {
  server_ = TRY(NewHttplibServer());
  server_->new_task_queue = [this] { return new ConnectionQueue(this); };
  // Headers and body go out in separate writes; without this each answer
  // waits for the client's delayed acknowledgement.
  server_->set_tcp_nodelay(true);
  server_->set_keep_alive_max_count(1000000);
  server_->set_keep_alive_timeout(options_.keep_alive.count());
  server_->set_read_timeout(30);
  server_->set_write_timeout(30);
  auto dispatch = [this](const httplib::Request& req, httplib::Response& res) { Dispatch(req, res); };
  server_->Get(".*", dispatch);
  server_->Post(".*", dispatch);
  server_->Put(".*", dispatch);
  server_->Patch(".*", dispatch);
  server_->Delete(".*", dispatch);
  server_->Options(".*", dispatch);

  int port = server_->bind_to_any_port("127.0.0.1");
  if (port <= 0) return errors::New("test server: geen vrije poort");
  port_ = static_cast<uint16_t>(port);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only reaches a server that is already listening.
  for (int i = 0; i < 5000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!server_->is_running()) return errors::New("test server: luistert niet");
  return Err();
}

TestServer::~TestServer() {
  {
    std::lock_guard lock(stop_mu_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  if (server_) server_->stop();
  EndAcceptedConnections();
  if (thread_.joinable()) thread_.join();
}

void TestServer::Handle(std::string method, std::string path_pattern, Handler handler) {
  std::lock_guard lock(routes_mu_);
  routes_.push_back(Route{std::move(method), std::regex(path_pattern), std::move(handler)});
}

void TestServer::Dispatch(const httplib::Request& req, httplib::Response& res) {
  Handler handler;
  std::smatch match;
  {
    std::lock_guard lock(routes_mu_);
    for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
      bool method_ok = it->method == "*" || it->method == req.method || (it->method == "GET" && req.method == "HEAD");
      if (method_ok && std::regex_match(req.path, match, it->pattern)) {
        handler = it->handler;
        break;
      }
    }
  }
  requests_++;
  if (!handler) {
    res.status = 404;
    return;
  }
  // httplib's Request is a non-const object of its own; the captures refer
  // to its path, which outlives the handler.
  const_cast<httplib::Request&>(req).matches = match;
  handler(req, res);
}

std::string TestServer::Origin() const {
  return std::string(options_.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::string TestServer::NamedOrigin() const {
  if (options_.host_names.empty()) return Origin();
  return std::string(options_.tls ? "https" : "http") + "://" + options_.host_names.front();
}

bool TestServer::WaitUntilStopped(std::chrono::milliseconds max) const {
  std::unique_lock lock(stop_mu_);
  return stop_cv_.wait_for(lock, max, [&] { return stopping_; });
}

void TestServer::Truncate(httplib::Response& res, std::string prefix, size_t declared_length) const {
  res.set_content_provider(declared_length, "application/octet-stream",
                           [prefix = std::move(prefix)](size_t offset, size_t, httplib::DataSink& sink) {
                             if (offset == 0 && !prefix.empty()) sink.write(prefix.data(), prefix.size());
                             return false;
                           });
}

void TestServer::Stall(httplib::Response& res, std::string prefix, size_t declared_length) const {
  res.set_content_provider(declared_length, "application/octet-stream",
                           [this, prefix = std::move(prefix)](size_t offset, size_t, httplib::DataSink& sink) {
                             if (offset == 0 && !prefix.empty()) sink.write(prefix.data(), prefix.size());
                             WaitUntilStopped(std::chrono::seconds(60));
                             return false;
                           });
}

}  // namespace kavelo::testing
