#pragma once
// A connection's socket as the HTTP shell's thread for it reads and writes
// it: every wait bounded by the shell's limits.
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <cerrno>
#include <chrono>

#include "shell/http_shell.h"

namespace shell::httpd {

namespace net = boost::asio;
namespace beast = boost::beast;
using Clock = std::chrono::steady_clock;

// Beast's algorithms also ask a stream for the reads and writes that throw;
// a stream with the error-code forms gets those from here (and names them
// with a using-declaration, which its own forms would hide otherwise).
template <class Stream>
struct ThrowingIo {
  template <class Buffers>
  std::size_t read_some(const Buffers& b) {
    beast::error_code ec;
    auto n = static_cast<Stream*>(this)->read_some(b, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& b) {
    beast::error_code ec;
    auto n = static_cast<Stream*>(this)->write_some(b, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }
};

// A connection's socket for its thread's blocking calls. The socket is
// non-blocking; a call that would block polls until its deadline: each
// piece of a body and each write of an answer within the io time, a
// request's first byte within the idle time and the rest of its head within
// the header time after it, however slowly it trickles in. Between calls
// (while the server prepares its answer) nothing is timed. A shutdown of
// the socket (the shell closing, or making room for a newcomer) ends any
// wait at once.
class ConnStream : public ThrowingIo<ConnStream> {
 public:
  using ThrowingIo::read_some;
  using ThrowingIo::write_some;
  ConnStream(int fd, const HttpLimits& limits) : fd_(fd), limits_(limits) {}

  void awaitRequest() {
    header_ = true;
    started_ = false;
    headUntil_ = Clock::now() + limits_.idle;
  }
  void streaming() { header_ = false; }
  bool headerStarted() const { return started_; }

  template <class Buffers>
  std::size_t read_some(const Buffers& bs, beast::error_code& ec) {
    iovec iov[kMaxIov];
    int n = gather<net::mutable_buffer>(bs, iov);
    ec = {};
    if (n == 0) return 0;
    const auto until = header_ ? headUntil_ : Clock::now() + limits_.io;
    for (;;) {
      ssize_t r = ::readv(fd_, iov, n);
      if (r > 0) {
        if (header_ && !started_) {
          started_ = true;
          headUntil_ = Clock::now() + limits_.header;
        }
        return static_cast<std::size_t>(r);
      }
      if (r == 0) {
        ec = net::error::eof;
        return 0;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        ec.assign(errno, boost::system::system_category());
        return 0;
      }
      if (!wait(POLLIN, until, ec)) return 0;
    }
  }

  template <class Buffers>
  std::size_t write_some(const Buffers& bs, beast::error_code& ec) {
    iovec iov[kMaxIov];
    int n = gather<net::const_buffer>(bs, iov);
    ec = {};
    if (n == 0) return 0;
    msghdr m{};
    m.msg_iov = iov;
    m.msg_iovlen = static_cast<std::size_t>(n);
    const auto until = Clock::now() + limits_.io;
    for (;;) {
      ssize_t r = ::sendmsg(fd_, &m, MSG_NOSIGNAL);
      if (r >= 0) return static_cast<std::size_t>(r);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        ec.assign(errno, boost::system::system_category());
        return 0;
      }
      if (!wait(POLLOUT, until, ec)) return 0;
    }
  }

 private:
  static constexpr int kMaxIov = 16;

  template <class Buffer, class Buffers>
  static int gather(const Buffers& bs, iovec* iov) {
    int n = 0;
    for (auto it = net::buffer_sequence_begin(bs); it != net::buffer_sequence_end(bs) && n < kMaxIov; ++it) {
      Buffer b(*it);
      if (b.size() == 0) continue;
      iov[n].iov_base = const_cast<void*>(static_cast<const void*>(b.data()));
      iov[n].iov_len = b.size();
      ++n;
    }
    return n;
  }

  // Until the socket is ready (or in error: the next call says which), or
  // the deadline has passed.
  bool wait(short events, Clock::time_point until, beast::error_code& ec) {
    for (;;) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) {
        ec = net::error::timed_out;
        return false;
      }
      pollfd p{fd_, events, 0};
      int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
      if (r > 0) return true;
      if (r < 0 && errno != EINTR) {
        ec.assign(errno, boost::system::system_category());
        return false;
      }
    }
  }

  int fd_;
  const HttpLimits& limits_;
  bool header_ = false;
  bool started_ = false;
  Clock::time_point headUntil_{};
};

}  // namespace shell::httpd
