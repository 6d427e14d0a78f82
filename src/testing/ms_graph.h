// A fake of Microsoft Graph v1.0 under graph.microsoft.com, over TLS: the
// user's profile (/me), the application folder's key files under
// approot:/boxes (write, metadata with a download address, delete, children
// listing with paging), drive items with their download addresses on the
// fake SharePoint host, and sendMail. Failures are injected with Intercept.
//
// Like Graph, a key file's metadata answers only the members that its
// "select" (or "$select") query names, and the listing's pages hold at most
// "$top" entries; the Content-Type a key file and a mail were sent with is
// kept for the tests to check, since Graph takes any.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testing/ms_sharepoint.h"
#include "testing/test_server.h"

namespace kavelo::testing {

struct FakeDriveItem {
  std::string name;
  std::string content;  // a file's bytes (size is its length)
  bool folder = false;
  std::string ctag, etag, mime = "application/octet-stream";
  std::string modified = "2025-03-05T13:30:00Z";
};

struct SentMail {
  std::string authorization;
  std::string content_type;  // as sent
  std::string body;          // the JSON request as sent
};

class FakeGraph {
 public:
  static std::unique_ptr<FakeGraph> MustStart(FakeSharePoint* sharepoint);

  // Which bearer tokens Graph accepts (default: any non-empty one); others
  // get 401.
  void AcceptTokens(std::function<bool(const std::string& token)> accept);

  // The profile /me answers: members left empty are sent as null.
  void SetProfile(std::string display_name, std::string mail, std::string upn);

  // Key files in approot:/boxes. Without any file and without
  // SetBoxesFolder(true) the folder does not exist (404).
  void PutFile(const std::string& name, std::string content, std::string modified = "2025-03-05T13:30:00Z");
  std::optional<std::string> File(const std::string& name) const;
  // The Content-Type the key file was last written with (empty when PutFile
  // put it there, or when none was sent).
  std::string FileContentType(const std::string& name) const;
  std::vector<std::string> FileNames() const;
  void SetBoxesFolder(bool exists);
  void SetPageSize(size_t n);
  // A host the children listing's next page points at instead of Graph's.
  void SetNextLinkHost(std::string origin);

  // Drive items at /drives/{drive}/items/{item}. Putting an item again
  // publishes its new bytes under a new download address.
  void PutItem(const std::string& drive_id, const std::string& item_id, FakeDriveItem item);
  // The address the item's bytes are currently served at.
  std::string DownloadURL(const std::string& drive_id, const std::string& item_id) const;
  // A raw JSON answer for an item, instead of the one built from PutItem.
  void SetRawItem(const std::string& drive_id, const std::string& item_id, std::string json);

  std::vector<SentMail> Mails() const;

  // Consulted first for every request; returns true when it answered.
  void Intercept(std::function<bool(const httplib::Request&, httplib::Response&)> fn);

  // Requests by method and path ("GET /v1.0/me"), in order, with the query.
  std::vector<std::string> Log() const;
  int Count(const std::string& method, const std::string& path_prefix) const;
  void ClearLog();

  TestServer& server() { return *server_; }

 private:
  struct File_ {
    std::string content;
    std::string modified;
    std::string url;
    std::string content_type;
  };
  struct StoredItem {
    FakeDriveItem item;
    std::string url;
    std::optional<std::string> raw;
  };

  FakeGraph() = default;
  void Install();
  bool Begin(const httplib::Request& req, httplib::Response& res);

  FakeSharePoint* sp_ = nullptr;
  std::unique_ptr<TestServer> server_;
  mutable std::mutex mu_;
  std::function<bool(const std::string&)> accept_;
  std::function<bool(const httplib::Request&, httplib::Response&)> intercept_;
  std::string display_name_ = "Anna de Vries", mail_ = "anna@contoso.nl", upn_ = "anna@contoso.onmicrosoft.com";
  std::map<std::string, File_> files_;
  bool boxes_folder_ = false;
  size_t page_size_ = 200;
  std::string next_origin_ = "https://graph.microsoft.com";
  std::map<std::string, StoredItem> items_;
  std::vector<SentMail> mails_;
  std::vector<std::string> log_;
};

}  // namespace kavelo::testing
