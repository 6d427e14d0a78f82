// RawConnection on Winsock (httplib, linked into the same test, starts it).
#include <winsock2.h>
#include <ws2tcpip.h>

#include "devserver/test_client.h"

namespace kavelo::devserver::testing {

namespace {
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
  WSAPOLLFD p{Sock(fd_), POLLRDNORM, 0};
  return WSAPoll(&p, 1, 0) > 0;
}

RawConnection::Received RawConnection::ReadToClose(std::chrono::seconds limit) {
  Received r;
  r.bytes.swap(pending_);
  auto end = std::chrono::steady_clock::now() + limit;
  char buf[16384];
  while (fd_ >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    WSAPOLLFD p{Sock(fd_), POLLRDNORM, 0};
    if (WSAPoll(&p, 1, static_cast<int>(left)) <= 0) continue;
    ssize_t n = ::recv(Sock(fd_), buf, static_cast<int>(sizeof buf), 0);
    if (n <= 0) {
      r.closed = true;
      break;
    }
    r.bytes.append(buf, static_cast<size_t>(n));
  }
  return r;
}

std::string RawConnection::ReadAnswer(std::chrono::seconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  char buf[16384];
  for (;;) {
    size_t head = pending_.find("\r\n\r\n");
    if (head != std::string::npos) {
      size_t length = 0;
      size_t at = pending_.find("Content-Length: ");
      if (at != std::string::npos && at < head) length = std::stoul(pending_.substr(at + 16));
      if (pending_.size() >= head + 4 + length) {
        std::string answer = pending_.substr(0, head + 4 + length);
        pending_.erase(0, answer.size());
        return answer;
      }
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (fd_ < 0 || left <= 0) return "";
    WSAPOLLFD p{Sock(fd_), POLLRDNORM, 0};
    if (WSAPoll(&p, 1, static_cast<int>(left)) <= 0) continue;
    ssize_t n = ::recv(Sock(fd_), buf, static_cast<int>(sizeof buf), 0);
    if (n <= 0) return "";
    pending_.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace kavelo::devserver::testing
