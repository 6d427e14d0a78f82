#include "base/http_winhttp.h"
#include "devserver/storage/storage_client.h"

namespace kavelo::devserver {

std::shared_ptr<http::Client> NewStorageClient() {
  http::WinHttpOptions c;
  c.resolve_timeout = std::chrono::seconds(5);
  c.connect_timeout = std::chrono::seconds(5);
  c.response_header_timeout = std::chrono::seconds(60);
  return http::NewWinHttpClient(c);
}

}  // namespace kavelo::devserver
