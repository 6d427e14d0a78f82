// The Windows stand-in for curl's name mapping in tests: a plain HTTP
// forward proxy on 127.0.0.1 through which WinHTTP reaches the in-process
// test servers under their production names.
//
// WinHTTP cannot map a host name onto an address, but it honours an
// explicit proxy, to which it sends every request in absolute form
// ("GET http://box.example.test/api/v1/config HTTP/1.1"). The proxy looks
// the request's host up (a name given to Map, or 127.0.0.1 / localhost with
// the URL's port), passes the request on in origin form over a connection
// of its own to that server, and relays the answer back byte for byte, so
// that whatever the server does on the wire (a cut answer, a stall, a
// closed connection) reaches the client as it was. A request for a host it
// does not know, or a server that does not answer, closes the client's
// connection without an answer: the client sees a network failure, as it
// would for a name that does not resolve or a port nobody listens on.
//
// One proxy serves the whole test process and is never stopped. It keeps
// the connections to the servers, which is also what lets a server end
// them when it stops (Disconnect): WinHTTP keeps an idle connection in its
// pool after its client is gone, and httplib does not end an idle
// kept-alive connection on stop().
#pragma once

#include <cstdint>
#include <string>

namespace kavelo::testing::name_proxy {

// "http://127.0.0.1:PORT", for WinHttpOptions::http_proxy; the proxy is
// started by the first call.
std::string URL();
// Requests for host name (compared without case; any port) go to
// 127.0.0.1:port from now on.
void Map(const std::string& name, uint16_t port);
// Forgets the names that lead to port and ends every relayed connection to
// it, the client's side too.
void Disconnect(uint16_t port);

}  // namespace kavelo::testing::name_proxy
