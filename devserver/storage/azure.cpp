// Azure Blob Storage in blocks mode. A file is one block blob named
// "<box id>/<file id>"; its chunks are the blob's blocks, with the client's
// block identifiers. The client gets the blob's Put Block address with a
// service SAS that may only write this blob until the ticket expires. What
// storage holds is its block list; completing commits the blocks in chunk
// order. The server's own requests carry short-lived SAS of their own.
#include <charconv>

#include <fmt/format.h>

#include "devserver/storage/backend.h"
#include "devserver/storage/signing.h"
#include "devserver/storage/storage_client.h"
#include "devserver/wire.h"

namespace kavelo::devserver {

namespace {

// How long the server's own signatures live: one request's worth.
constexpr auto kOwnSasLife = std::chrono::minutes(15);

// The texts between <tag> and </tag> within xml, in order.
std::vector<std::string_view> Elements(std::string_view xml, std::string_view tag) {
  std::vector<std::string_view> out;
  std::string open = fmt::format("<{}>", tag), close = fmt::format("</{}>", tag);
  size_t at = 0;
  while ((at = xml.find(open, at)) != std::string_view::npos) {
    at += open.size();
    size_t end = xml.find(close, at);
    if (end == std::string_view::npos) break;
    out.push_back(xml.substr(at, end - at));
    at = end + close.size();
  }
  return out;
}

// The blocks listed in one section of a block list.
Err AddBlocks(std::string_view xml, std::string_view section, StoredChunks& out) {
  for (std::string_view part : Elements(xml, section)) {
    for (std::string_view block : Elements(part, "Block")) {
      auto names = Elements(block, "Name");
      auto sizes = Elements(block, "Size");
      if (names.size() != 1 || sizes.size() != 1) return errors::New("opslag: onleesbare bloklijst");
      // Blocks with names of other clients or lengths are not this file's.
      auto index = ParseBlockID(names[0]);
      if (!index) continue;
      int64_t size = 0;
      auto [p, ec] = std::from_chars(sizes[0].data(), sizes[0].data() + sizes[0].size(), size);
      if (ec != std::errc()) return errors::New("opslag: onleesbare bloklijst");
      out[*index] = size;  // uncommitted blocks come last and are the newer ones
    }
  }
  return {};
}

class AzureBackend : public StorageBackend {
 public:
  AzureBackend(StorageOptions o, Bytes key) : o_(std::move(o)), key_(std::move(key)) {
    while (o_.azure_endpoint.ends_with('/')) o_.azure_endpoint.pop_back();
    http_ = NewStorageClient();
  }

  Err CreateContainer() {
    signing::AccountSAS sas{o_.azure_account, "c", "c", SystemNow() + kOwnSasLife, ""};
    http::Request req;
    req.method = "PUT";
    req.url = fmt::format("{}/{}?restype=container&{}", o_.azure_endpoint, o_.azure_container,
                          signing::AccountSASQuery(sas, key_));
    auto res = TRY(Send(req));
    if (res.status == 201 || res.status == 409) return {};  // 409: it is there already
    return Refused("container maken", res);
  }

  Err Begin(FileRecord&) override { return {}; }

  Result<std::string> BlockTemplate(const FileRecord& f, Time expires) override {
    return BlobURL(f, "w", expires) + "&comp=block&blockid={blockId}";
  }

  Result<std::string> PartURL(const FileRecord&, int64_t, Time) override {
    return errors::New("Azure-opslag kent alleen blokken");
  }

  Result<StoredChunks> Stored(const FileRecord& f) override {
    http::Request req;
    req.url = Own(f) + "&comp=blocklist&blocklisttype=all";
    req.headers.Set("x-ms-version", signing::kAzureVersion);
    auto res = TRY(Send(req));
    StoredChunks out;
    if (res.status == 404) return out;  // no block yet: the blob does not exist
    if (res.status != 200) return Refused("bloklijst lezen", res);
    TRY(AddBlocks(res.body, "CommittedBlocks", out));
    TRY(AddBlocks(res.body, "UncommittedBlocks", out));
    return out;
  }

  Result<int64_t> Complete(const FileRecord& f, const StoredChunks& chunks) override {
    std::string body = R"(<?xml version="1.0" encoding="utf-8"?><BlockList>)";
    for (const auto& [i, size] : chunks) body += fmt::format("<Latest>{}</Latest>", BlockID(i));
    body += "</BlockList>";
    http::Request put;
    put.method = "PUT";
    put.url = Own(f) + "&comp=blocklist";
    put.headers.Set("x-ms-version", signing::kAzureVersion);
    put.headers.Set("Content-Type", "application/xml");
    put.body = std::move(body);
    auto res = TRY(Send(put));
    if (res.status != 201) return Refused("bloklijst vastleggen", res);

    http::Request head;
    head.method = "HEAD";
    head.url = Own(f);
    head.headers.Set("x-ms-version", signing::kAzureVersion);
    auto props = TRY(Send(head));
    if (props.status != 200) return Refused("blob lezen", props);
    int64_t length = -1;
    std::string text = props.headers.Get("Content-Length");
    std::from_chars(text.data(), text.data() + text.size(), length);
    return length;
  }

  Result<std::optional<std::string>> ReadChunk(const FileRecord& f, int64_t index, int64_t size) override {
    int64_t first = index * kSealedChunkSize;
    http::Request req;
    req.url = Own(f);
    req.headers.Set("x-ms-version", signing::kAzureVersion);
    req.headers.Set("Range", fmt::format("bytes={}-{}", first, first + size - 1));
    req.max_response_bytes = static_cast<size_t>(size);
    auto res = TRY(Send(req));
    if (res.status == 404 || res.status == 416) return std::optional<std::string>();
    if (res.status != 206 && res.status != 200) return Refused("blok lezen", res);
    if (static_cast<int64_t>(res.body.size()) != size) return errors::New("opslag: blok met verkeerde lengte");
    return std::optional<std::string>(std::move(res.body));
  }

  Err Delete(const FileRecord& f) override {
    http::Request req;
    req.method = "DELETE";
    req.url = Own(f);
    req.headers.Set("x-ms-version", signing::kAzureVersion);
    auto res = TRY(Send(req));
    // 404: never committed. Azure drops uncommitted blocks of such a blob by itself.
    if (res.status == 202 || res.status == 404) return {};
    return Refused("blob verwijderen", res);
  }

 private:
  std::string BlobName(const FileRecord& f) const { return f.box_id + "/" + f.file_id; }

  // The blob's address with a SAS for permissions until expires.
  std::string BlobURL(const FileRecord& f, std::string permissions, Time expires) const {
    signing::BlobSAS sas;
    sas.account = o_.azure_account;
    sas.container = o_.azure_container;
    sas.blob = BlobName(f);
    sas.permissions = std::move(permissions);
    sas.expiry = expires;
    return fmt::format("{}/{}/{}?{}", o_.azure_endpoint, o_.azure_container, BlobName(f),
                       signing::BlobSASQuery(sas, key_));
  }
  // For the server's own requests on the blob.
  std::string Own(const FileRecord& f) const { return BlobURL(f, "rwd", SystemNow() + kOwnSasLife); }

  Result<http::Response> Send(const http::Request& req) {
    auto res = http_->Do(Context::Background(), req);
    if (!res) return Err(NewStorageUnavailable("Azure-opslag onbereikbaar: " + res.error().Text()));
    if (res->status >= 500) return Err(NewStorageUnavailable(fmt::format("Azure-opslag antwoordt {}", res->status)));
    return res;
  }

  // Storage's error code is in x-ms-error-code; the address (with its
  // signature) stays out of the error.
  static Err Refused(std::string_view what, const http::Response& res) {
    return errors::New(fmt::format("Azure-opslag: {} geweigerd: {} {}", what, res.status,
                                   res.headers.Get("x-ms-error-code")));
  }

  StorageOptions o_;
  Bytes key_;
  std::shared_ptr<http::Client> http_;
};

}  // namespace

Result<std::unique_ptr<StorageBackend>> NewAzureBackend(const StorageOptions& o) {
  if (o.azure_endpoint.empty() || o.azure_account.empty() || o.azure_key.empty())
    return errors::New("Azure-opslag vraagt een adres, een accountnaam en een sleutel");
  auto key = Base64Decode(o.azure_key);
  if (!key || key->empty()) return errors::New("de Azure-sleutel is geen base64");
  auto b = std::make_unique<AzureBackend>(o, std::move(*key));
  TRY(b->CreateContainer());
  return std::unique_ptr<StorageBackend>(std::move(b));
}

Err ParseAzureConnectionString(std::string_view text, StorageOptions& o) {
  std::string protocol = "https", suffix = "core.windows.net";
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find(';', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view field = text.substr(at, end - at);
    at = end + 1;
    if (field.empty()) continue;
    size_t eq = field.find('=');
    if (eq == std::string_view::npos) return errors::New("verbindingstekst: een veld zonder \"=\"");
    std::string_view name = field.substr(0, eq), value = field.substr(eq + 1);
    if (name == "AccountName") o.azure_account = std::string(value);
    else if (name == "AccountKey") o.azure_key = std::string(value);
    else if (name == "BlobEndpoint") o.azure_endpoint = std::string(value);
    else if (name == "DefaultEndpointsProtocol") protocol = std::string(value);
    else if (name == "EndpointSuffix") suffix = std::string(value);
  }
  if (o.azure_account.empty() || o.azure_key.empty())
    return errors::New("verbindingstekst: AccountName en AccountKey ontbreken");
  if (o.azure_endpoint.empty()) o.azure_endpoint = fmt::format("{}://{}.blob.{}", protocol, o.azure_account, suffix);
  return {};
}

}  // namespace kavelo::devserver
