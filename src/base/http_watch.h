// The engine's response watcher: a client that wraps another one and tells
// whether the chosen box server answers. After every request to exactly the
// watched host (host with port, as http::HostOf writes it), an answer of any
// status marks the server online and a failure marks it offline; a request
// that failed because its own context was cancelled or ran out of time says
// nothing about the server and changes nothing. Requests to other hosts
// (Microsoft, storage) never change the state. Responses and errors pass
// through unchanged.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/http.h"

namespace kavelo::http {

// watched_host is read after every request (it may change at any time, so
// it should read an atomic holder); an empty text watches nothing.
std::shared_ptr<Client> NewWatchClient(std::shared_ptr<Client> inner, std::function<std::string()> watched_host,
                                       std::function<void(bool online)> set_online);

}  // namespace kavelo::http
