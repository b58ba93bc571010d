#include "host/loop_read.h"

#include <boost/asio/detail/epoll_reactor.hpp>
#include <boost/version.hpp>

namespace host {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// The reactor's "try the read at once" flag lives in its private state. The
// hint needs this very version's layout; another version reads as before.
#if BOOST_VERSION == 107400 && defined(BOOST_ASIO_HAS_EPOLL) && !defined(BOOST_ASIO_DISABLE_EPOLL)
using State = net::detail::epoll_reactor::descriptor_state;
using SocketImpl = net::detail::io_object_impl<net::detail::reactive_socket_service<tcp>, tcp::socket::executor_type>;

// Naming a private member is allowed in an explicit instantiation; the
// friend it defines hands out the member pointer.
template <class Tag, typename Tag::type Member>
struct Grant {
  friend typename Tag::type member(Tag) { return Member; }
};
struct TryFirst {
  using type = bool (State::*)[net::detail::epoll_reactor::max_ops];
  friend type member(TryFirst);
};
struct StateLock {
  using type = net::detail::conditionally_enabled_mutex State::*;
  friend type member(StateLock);
};
struct Impl {
  using type = SocketImpl net::basic_socket<tcp, tcp::socket::executor_type>::*;
  friend type member(Impl);
};
template struct Grant<TryFirst, &State::try_speculative_>;
template struct Grant<StateLock, &State::mutex_>;
template struct Grant<Impl, &net::basic_socket<tcp, tcp::socket::executor_type>::impl_>;

State* state(tcp::socket& s) { return (s.*member(Impl{})).get_implementation().reactor_data_; }

// Whether the reactor will try a read at once rather than wait for the socket.
bool triesFirst(tcp::socket& s) {
  State* st = state(s);
  if (!st) return true;
  net::detail::conditionally_enabled_mutex::scoped_lock lock(st->*member(StateLock{}));
  return (st->*member(TryFirst{}))[net::detail::epoll_reactor::read_op];
}

// The socket was just emptied by this thread: the next read waits for the
// reactor's word. Bytes that came since make a new edge, which sets the flag
// back.
void waitFirst(tcp::socket& s) {
  State* st = state(s);
  if (!st) return;
  net::detail::conditionally_enabled_mutex::scoped_lock lock(st->*member(StateLock{}));
  (st->*member(TryFirst{}))[net::detail::epoll_reactor::read_op] = false;
}
#else
bool triesFirst(tcp::socket&) { return true; }
void waitFirst(tcp::socket&) {}
#endif

}  // namespace

std::size_t loopRead(tcp::socket& s, const net::mutable_buffer& buf, Yield& yield, boost::system::error_code& ec) {
  // A socket that blocks would hold the whole loop in the try: it reads as
  // the reactor likes.
  if (!s.non_blocking()) return s.async_read_some(buf, yield[ec]);
  if (triesFirst(s)) {
    // Bytes may be waiting (the reactor saw some come with no read asked
    // for): try at once, here, so that what the try finds is known before
    // the reactor runs again.
    std::size_t n = s.read_some(buf, ec);
    if (ec != net::error::would_block) {
      if (!ec && n < buf.size()) waitFirst(s);
      return n;
    }
    waitFirst(s);
  }
  // The flag is down, so the read waits in the reactor, which performs it
  // once the socket has bytes and resumes this coroutine at once: nothing
  // runs in between, so a read that emptied the socket still has.
  std::size_t n = s.async_read_some(buf, yield[ec]);
  if (!ec && n < buf.size()) waitFirst(s);
  return n;
}

}  // namespace host
