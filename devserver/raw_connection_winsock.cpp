// RawConnection on Winsock (httplib, linked into the same test, starts it).
#include <winsock2.h>
#include <ws2tcpip.h>

#include "devserver/test_client.h"

namespace kavelo::devserver::testing {

namespace {
// fd_ is a signed intptr_t, so that -1 can mean "no connection"; Winsock's own handle type is
// unsigned.
SOCKET Sock(intptr_t fd) { return static_cast<SOCKET>(fd); }
}  // namespace

RawConnection::RawConnection(int port) {
  SOCKET sock = ::socket(AF_INET, SOCK_STREAM, 0);
  fd_ = sock == INVALID_SOCKET ? -1 : static_cast<intptr_t>(sock);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ >= 0 && ::connect(Sock(fd_), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::closesocket(Sock(fd_));
    fd_ = -1;
  }
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::closesocket(Sock(fd_));
}

// True once all bytes are handed over, also for an empty input on an open connection. Windows has
// no SIGPIPE, so send needs no flag against it.
bool RawConnection::Send(std::string_view bytes) {
  while (fd_ >= 0 && !bytes.empty()) {
    ssize_t n = ::send(Sock(fd_), bytes.data(), static_cast<int>(bytes.size()), 0);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return fd_ >= 0;
}

bool RawConnection::EndedByServer() {
  if (fd_ < 0) return true;
  // Only readable data is asked for; a hangup or error is reported in any case and also makes the
  // result positive.
  WSAPOLLFD p{Sock(fd_), POLLRDNORM, 0};
  return WSAPoll(&p, 1, 0) > 0;
}

// Gives -1 on a timeout or a failed poll, 0 when the connection ended or recv failed, and
// otherwise the byte count.
int RawConnection::ReceiveSome(char* buf, size_t size, int timeout_ms) {
  WSAPOLLFD p{Sock(fd_), POLLRDNORM, 0};
  if (WSAPoll(&p, 1, timeout_ms) <= 0) return -1;
  int n = ::recv(Sock(fd_), buf, static_cast<int>(size), 0);
  return n <= 0 ? 0 : n;
}

}  // namespace kavelo::devserver::testing
