// The HTTP server's socket calls on Winsock (httplib includes winsock2.h
// and ws2tcpip.h, and starts Winsock, before this file's code runs).
#include "platform/sockets.h"

#include <algorithm>
#include <mutex>
#include <set>

namespace kavelo::platform::sockets {

namespace {

// Linux wakes a thread that waits on a socket when another thread shuts the
// socket down; Winsock does not, so a server stopping (or giving a waiting
// connection's place to a new one) would wait for that thread's deadline,
// the keep-alive time or longer. The sockets shut down here are noted until
// they are closed, and the waits look at that note between short slices.
constexpr int64_t kSliceMs = 20;

std::mutex shut_mu;
std::set<socket_t> shut;

void NoteShut(socket_t sock) {
  std::lock_guard lock(shut_mu);
  shut.insert(sock);
}

bool WasShut(socket_t sock) {
  std::lock_guard lock(shut_mu);
  return shut.count(sock) > 0;
}

bool Await(socket_t sock, short events, Deadline deadline) {
  for (;;) {
    if (WasShut(sock)) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    WSAPOLLFD p{sock, events, 0};
    int r = WSAPoll(&p, 1, static_cast<int>(std::min<int64_t>(left, kSliceMs)));
    if (r > 0) return true;
    if (r < 0 && WSAGetLastError() != WSAEINTR) return false;
  }
}

int Clamp(size_t n) { return static_cast<int>(std::min<size_t>(n, 1 << 30)); }

}  // namespace

bool AwaitReadable(socket_t sock, Deadline deadline) { return Await(sock, POLLRDNORM, deadline); }
bool AwaitWritable(socket_t sock, Deadline deadline) { return Await(sock, POLLWRNORM, deadline); }

ssize_t Receive(socket_t sock, char* buf, size_t n) { return ::recv(sock, buf, Clamp(n), 0); }
// Winsock raises no signal for a peer that has gone.
ssize_t Send(socket_t sock, const char* buf, size_t n) { return ::send(sock, buf, Clamp(n), 0); }

void ShutdownWrite(socket_t sock) { ::shutdown(sock, SD_SEND); }

void ShutdownBoth(socket_t sock) {
  NoteShut(sock);
  ::shutdown(sock, SD_BOTH);
}

void Close(socket_t sock) {
  {
    // Before the close: the system may give the number to a new socket
    // as soon as this one is closed.
    std::lock_guard lock(shut_mu);
    shut.erase(sock);
  }
  ::closesocket(sock);
}

void Reset(socket_t sock) {
  linger lg{1, 0};
  setsockopt(sock, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&lg), sizeof lg);
  ShutdownBoth(sock);
}

void Address(socket_t sock, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  int len = sizeof addr;
  int r = peer ? getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len)
               : getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len);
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
  ip = text;
}

void SetListenOptions(socket_t sock) {
  // On Windows SO_REUSEADDR would let any other socket bind the same port
  // and take this server's connections; SO_EXCLUSIVEADDRUSE refuses that.
  BOOL yes = TRUE;
  setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
}

void ListenWide(socket_t sock) { ::listen(sock, SOMAXCONN); }

void ClearLastError() { WSASetLastError(0); }
bool LastErrorIsAddressInUse() { return WSAGetLastError() == WSAEADDRINUSE; }
std::string LastErrorText() {
  int e = WSAGetLastError();
  return e != 0 ? "Winsock-fout " + std::to_string(e) : "onbekende fout";
}

}  // namespace kavelo::platform::sockets
