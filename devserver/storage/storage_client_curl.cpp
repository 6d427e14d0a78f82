#include "base/http_curl.h"
#include "devserver/storage/storage_client.h"

namespace kavelo::devserver {

std::shared_ptr<http::Client> NewStorageClient() {
  http::CurlOptions c;
  c.connect_timeout = std::chrono::seconds(5);
  c.response_header_timeout = std::chrono::seconds(60);
  return http::NewCurlClient(c);
}

}  // namespace kavelo::devserver
