// A fake SharePoint Online download host: pre-authorised download addresses
// (as Graph hands them out) that serve a file's bytes, honouring a single
// Range, over TLS under a real tenant host name.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testing/test_server.h"

namespace kavelo::testing {

class FakeSharePoint {
 public:
  // host is the tenant's SharePoint host ("contoso.sharepoint.com").
  static std::unique_ptr<FakeSharePoint> MustStart(std::string host = "contoso.sharepoint.com");

  // Makes content downloadable under a new address and returns it.
  std::string Publish(std::string content);
  // Changes what an address serves (the file changed behind it).
  void Replace(const std::string& address, std::string content);
  // The address answers 403 from now on (it expired).
  void Expire(const std::string& address);

  // How the host misbehaves, for every address.
  struct Faults {
    bool ignore_range = false;         // answer 200 with the whole file
    std::string content_range_total;   // report this total instead of the real one
    bool omit_content_range = false;   // 206 without Content-Range
    size_t extra_bytes = 0;            // append this many bytes past the range
  };
  void SetFaults(Faults faults);
  // Consulted first for every request; returns true when it answered.
  void Intercept(std::function<bool(const httplib::Request&, httplib::Response&)> fn);

  // Requests that reached the host, and the Range headers they carried.
  int Requests() const;
  std::vector<std::string> Ranges() const;

  const std::string& host() const { return host_; }
  TestServer& server() { return *server_; }

 private:
  FakeSharePoint() = default;
  void Serve(const httplib::Request& req, httplib::Response& res);

  std::string host_;
  std::unique_ptr<TestServer> server_;
  mutable std::mutex mu_;
  std::map<std::string, std::string> files_;  // path -> content
  std::map<std::string, bool> expired_;
  Faults faults_;
  std::function<bool(const httplib::Request&, httplib::Response&)> intercept_;
  int next_ = 0;
  int requests_ = 0;
  std::vector<std::string> ranges_;
};

}  // namespace kavelo::testing
