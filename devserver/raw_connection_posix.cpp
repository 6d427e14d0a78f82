// RawConnection on POSIX sockets.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "devserver/test_client.h"

namespace kavelo::devserver::testing {

// A failure is not reported here but leaves fd_ at -1: Send then returns false and EndedByServer
// returns true.
RawConnection::RawConnection(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ >= 0 && ::connect(static_cast<int>(fd_), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(static_cast<int>(fd_));
    fd_ = -1;
  }
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(static_cast<int>(fd_));
}

bool RawConnection::Send(std::string_view bytes) {
  while (fd_ >= 0 && !bytes.empty()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a connection closed
    // by the server into an error instead of a SIGPIPE that would end the test process.
    ssize_t n = ::send(static_cast<int>(fd_), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return fd_ >= 0;
}

bool RawConnection::EndedByServer() {
  if (fd_ < 0) return true;
  pollfd p{static_cast<int>(fd_), POLLIN, 0};
  // Looks without waiting. Unread data counts as well as a close, so read the expected reply
  // first.
  return ::poll(&p, 1, 0) > 0;
}

// Returns -1 when nothing came in time, 0 when the connection ended or failed, and otherwise the
// number of bytes.
int RawConnection::ReceiveSome(char* buf, size_t size, int timeout_ms) {
  pollfd p{static_cast<int>(fd_), POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) <= 0) return -1;
  ssize_t n = ::recv(static_cast<int>(fd_), buf, size, 0);
  return n <= 0 ? 0 : static_cast<int>(n);
}

}  // namespace kavelo::devserver::testing
