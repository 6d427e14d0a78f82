// The socket calls of the hardened HTTP server (http_server.cpp), on POSIX
// (sockets.cpp) or Winsock (windows/sockets.cpp). Sockets are httplib's
// socket_t: a descriptor on POSIX, a SOCKET on Windows.
#pragma once

#include <httplib.h>

#include <chrono>
#include <string>

namespace kavelo::platform::sockets {

using Deadline = std::chrono::steady_clock::time_point;

// Wait until sock has bytes (or its end) to read, or can be written, or the
// deadline passes; false on the deadline or a failure.
bool AwaitReadable(socket_t sock, Deadline deadline);
bool AwaitWritable(socket_t sock, Deadline deadline);

// At most n bytes: how many, 0 at the peer's end, negative on a failure.
// Sending to a peer that has gone is a failure, never a signal.
ssize_t Receive(socket_t sock, char* buf, size_t n);
ssize_t Send(socket_t sock, const char* buf, size_t n);

void ShutdownWrite(socket_t sock);
void ShutdownBoth(socket_t sock);
void Close(socket_t sock);
// Shuts sock down so that its close sends a reset, as a crashed peer's does.
void Reset(socket_t sock);

// The peer's (peer) or the local address and port; ip stays empty when the
// system cannot tell.
void Address(socket_t sock, bool peer, std::string& ip, int& port);

// The options a listening socket gets before it binds: it may take its
// port while old connections of an earlier server linger, but no other
// socket may bind that port beside it.
void SetListenOptions(socket_t sock);
// Listens with the system's largest backlog.
void ListenWide(socket_t sock);

// Clears the thread's last socket error, so that a failure after it can be
// told apart; then whether the last failure was an address in use, and its
// text.
void ClearLastError();
bool LastErrorIsAddressInUse();
std::string LastErrorText();

}  // namespace kavelo::platform::sockets
