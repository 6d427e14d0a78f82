/*
 * Thin wrappers over the POSIX socket calls, with errno as the only state between them. A caller
 * waits with a deadline, then receives or sends, and ends with a shutdown and Close.
 */
#include "platform/sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kavelo::platform::sockets {

namespace {

// True means that poll reported something, which can also be an error or hang-up; the Receive or
// Send after it then tells which. An interrupted wait starts again with the time still left.
bool Await(int sock, short events, Deadline deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{sock, events, 0};
    // Keeps the value within an int: with 90 seconds left, poll waits up to 60, and the loop then
    // waits for the other 30.
    int r = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 60000)));
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

}  // namespace

bool AwaitReadable(socket_t sock, Deadline deadline) { return Await(sock, POLLIN, deadline); }
bool AwaitWritable(socket_t sock, Deadline deadline) { return Await(sock, POLLOUT, deadline); }

ssize_t Receive(socket_t sock, char* buf, size_t n) { return ::recv(sock, buf, n, 0); }
ssize_t Send(socket_t sock, const char* buf, size_t n) { return ::send(sock, buf, n, MSG_NOSIGNAL); }

void ShutdownWrite(socket_t sock) { ::shutdown(sock, SHUT_WR); }
void ShutdownBoth(socket_t sock) { ::shutdown(sock, SHUT_RDWR); }
void Close(socket_t sock) { ::close(sock); }

void Reset(socket_t sock) {
  // Lingering switched on with zero seconds makes close drop unsent data and send a reset, so this
  // must come before Close.
  linger lg{1, 0};
  setsockopt(sock, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  ::shutdown(sock, SHUT_RDWR);
}

void Address(socket_t sock, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  int r = peer ? getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len)
               : getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len);
  // On failure ip and port keep what the caller put in them.
  if (r != 0) return;
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&addr);
    inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    port = ntohs(a->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
    inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    port = ntohs(a->sin6_port);
  }
  // For a family other than IPv4 or IPv6, text is still empty and port is untouched.
  ip = text;
}

void SetListenOptions(socket_t sock) {
  // SO_REUSEADDR lets a restarted server take its port while old
  // connections linger; without SO_REUSEPORT, Linux refuses a second
  // listening socket on the same address.
  int yes = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

void ListenWide(socket_t sock) { ::listen(sock, SOMAXCONN); }

void ClearLastError() { errno = 0; }
bool LastErrorIsAddressInUse() { return errno == EADDRINUSE; }
std::string LastErrorText() { return errno != 0 ? std::string(std::strerror(errno)) : "onbekende fout"; }

}  // namespace kavelo::platform::sockets
