// RawConnection on POSIX sockets.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "devserver/test_client.h"

namespace kavelo::devserver::testing {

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
    ssize_t n = ::send(static_cast<int>(fd_), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return fd_ >= 0;
}

bool RawConnection::EndedByServer() {
  if (fd_ < 0) return true;
  pollfd p{static_cast<int>(fd_), POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

RawConnection::Received RawConnection::ReadToClose(std::chrono::seconds limit) {
  Received r;
  r.bytes.swap(pending_);
  auto end = std::chrono::steady_clock::now() + limit;
  char buf[16384];
  while (fd_ >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{static_cast<int>(fd_), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    ssize_t n = ::recv(static_cast<int>(fd_), buf, sizeof buf, 0);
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
    pollfd p{static_cast<int>(fd_), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    ssize_t n = ::recv(static_cast<int>(fd_), buf, sizeof buf, 0);
    if (n <= 0) return "";
    pending_.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace kavelo::devserver::testing
