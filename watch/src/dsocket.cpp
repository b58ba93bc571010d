#include "dsocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>

namespace DSocket {

bool start() { return true; }
void stop() {}

Socket::~Socket() {
  const int fd = fd_.exchange(-1);
  if (fd >= 0) ::close(fd);
}

void Socket::close() {
  std::lock_guard lock(mu_);
  const int fd = fd_.exchange(-1);
  if (fd >= 0) ::close(fd);
  state_ = kClosed;
}

void Socket::abort() {
  aborted_ = true;
  // A send that waits sees the flag within one 100 ms step and lets go.
  std::lock_guard lock(mu_);
  const int fd = fd_.load();
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

bool Stream::send(const std::uint8_t* data, std::size_t n) {
  std::lock_guard lock(mu_);
  const int fd = fd_.load();
  if (fd < 0 || state_ != kConnected) return false;
  while (n > 0) {
    if (aborted_) return false;
    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE could end
    // the process.
    const ssize_t k = ::send(fd, data, n, MSG_NOSIGNAL);
    if (k > 0) {
      data += k;
      n -= static_cast<std::size_t>(k);
      continue;
    }
    if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 100);
      continue;
    }
    if (k < 0 && errno == EINTR) continue;
    ::shutdown(fd, SHUT_RDWR);
    state_ = kClosed;
    return false;
  }
  return true;
}

long Stream::recv(std::uint8_t* buf, std::size_t cap, int waitMs) {
  const int fd = fd_.load();
  if (fd < 0) return -1;
  pollfd p{fd, POLLIN, 0};
  const int r = ::poll(&p, 1, waitMs);
  if (r == 0 || (r < 0 && errno == EINTR)) return 0;
  if (r > 0 && cap > 0) {
    const ssize_t k = ::recv(fd, buf, cap, 0);
    // A result of 0 is the peer's orderly end and falls through to close, as a hard error does.
    if (k > 0) return static_cast<long>(k);
    if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
  }
  close();
  return -1;
}

bool TcpClient::connect(int waitMs) {
  if (aborted_) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port_);
  if (::inet_pton(AF_INET, host_.c_str(), &addr.sin_addr) != 1) return false;

  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  linger lg{1, 2};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  if (!ok && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, waitMs) == 1) {
      // A failed connect also makes the socket writable, so only SO_ERROR tells the outcome.
      int err = 0;
      socklen_t len = sizeof err;
      ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
  }
  std::lock_guard lock(mu_);
  // abort sets its flag before taking mu_, so either the flag is seen here or abort finds the new
  // descriptor and shuts it down.
  if (!ok || aborted_) {
    ::close(fd);
    return false;
  }
  // After a failed send the old descriptor is still held here, and this is where it gets closed.
  const int old = fd_.exchange(fd);
  if (old >= 0) ::close(old);
  state_ = kConnected;
  return true;
}

}  // namespace DSocket
