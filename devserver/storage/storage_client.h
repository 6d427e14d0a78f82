// The HTTP client with which the box server talks to object storage: the
// system's own client (libcurl on Linux, WinHTTP on Windows), with the short
// connect and answer limits that a server's requests to storage want.
#pragma once

#include <memory>

#include "base/http.h"

namespace kavelo::devserver {

std::shared_ptr<http::Client> NewStorageClient();

}  // namespace kavelo::devserver
