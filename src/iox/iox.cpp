#include "iox/iox.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace iox {

File::~File() { close(); }

std::string File::open(const std::string& path) {
  close();
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return "open " + path + ": " + std::strerror(errno);
  fd_ = fd;
  return {};
}

ReadResult File::read(std::span<char> buf) {
  if (fd_ < 0) return {0, false, "read: file already closed"};
  if (buf.empty()) return {};
  while (true) {
    ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n > 0) return {static_cast<std::size_t>(n), false, {}};
    if (n == 0) return {0, true, {}};
    if (errno == EINTR) continue;
    return {0, false, std::string("read: ") + std::strerror(errno)};
  }
}

std::optional<SendResult> File::sendTo(int sock, std::size_t max) {
  if (fd_ < 0) return SendResult{0, false, "read: file already closed", {}};
  if (max == 0) return SendResult{};
  // sendfile has no MSG_NOSIGNAL: SIGPIPE is held back on this thread while
  // it runs, and one it raised is taken off again before it is let through.
  sigset_t pipe, old, pending;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe, &old);
  sigpending(&pending);
  const bool waiting = sigismember(&pending, SIGPIPE) == 1;
  ssize_t n;
  do {
    n = ::sendfile(sock, fd_, nullptr, max);
  } while (n < 0 && errno == EINTR);
  const int err = errno;
  if (n < 0 && err == EPIPE && !waiting) {
    timespec none{};
    while (::sigtimedwait(&pipe, nullptr, &none) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (n > 0) return SendResult{static_cast<std::size_t>(n), false, {}, {}};
  if (n == 0) return SendResult{0, true, {}, {}};
  // Not a file sendfile takes (nothing was sent): the caller reads instead.
  if (err == EINVAL || err == ENOSYS) return std::nullopt;
  if (err == EIO) return SendResult{0, false, std::string("read: ") + std::strerror(err), {}};
  if (err == EAGAIN || err == EWOULDBLOCK) return SendResult{0, false, {}, "write: i/o timeout"};
  return SendResult{0, false, {}, std::string("write: ") + std::strerror(err)};
}

void File::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

void ProgressReader::took(std::size_t n, bool eof, bool failed) {
  progress_ += static_cast<std::int64_t>(n);
  if (!failed && !eof && n > 0 && onRead_) onRead_(progress_, allBytes_);
  if (eof) {
    if (onRead_) onRead_(progress_, allBytes_);
    progress_ = 0;
  }
}

ReadResult ProgressReader::read(std::span<char> buf) {
  ReadResult r = wrapped_.read(buf);
  took(r.n, r.eof, !r.err.empty());
  return r;
}

std::optional<SendResult> ProgressReader::sendTo(int sock, std::size_t max) {
  auto r = wrapped_.sendTo(sock, max);
  if (r) took(r->n, r->eof, !r->err.empty() || !r->sendErr.empty());
  return r;
}

}  // namespace iox
