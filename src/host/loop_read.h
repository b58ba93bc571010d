#pragma once
// Reading a socket on an event loop without the read that only finds it
// empty. The loop's reactor tries every read at once before it waits for the
// socket; on a connection that alternates a request and its answer, the next
// bytes are nearly never there yet, so each wait used to cost a system call
// that answered "try again". A read that empties the socket now tells the
// reactor to wait for the socket's next word first, as event servers do.
//
// Safe only where one coroutine at a time reads the socket and the loop's
// context is run by one thread: the hint is given right after the read that
// emptied the socket, before the reactor can have seen newer bytes.
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include "host/loop.h"

namespace host {

// What the socket has, up to the buffers' size, waiting through yield when it
// has nothing. Errors as the socket's own read gives them.
std::size_t loopRead(boost::asio::ip::tcp::socket& s, const boost::asio::mutable_buffer& buf, Yield& yield,
                     boost::system::error_code& ec);

// The same for a buffer sequence (a parser's read asks with one).
template <class Buffers>
std::size_t loopRead(boost::asio::ip::tcp::socket& s, const Buffers& bufs, Yield& yield,
                     boost::system::error_code& ec) {
  auto it = boost::asio::buffer_sequence_begin(bufs);
  auto end = boost::asio::buffer_sequence_end(bufs);
  for (; it != end; ++it) {
    boost::asio::mutable_buffer b(*it);
    if (b.size() > 0) return loopRead(s, b, yield, ec);
  }
  ec = {};
  return 0;
}

// Beast's algorithms also ask a stream for the reads and writes that throw;
// a stream with the error-code forms gets those from here (and names them
// with a using-declaration, which its own forms would hide otherwise).
template <class Stream>
struct ThrowingIo {
  template <class Buffers>
  std::size_t read_some(const Buffers& b) {
    boost::system::error_code ec;
    auto n = static_cast<Stream*>(this)->read_some(b, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& b) {
    boost::system::error_code ec;
    auto n = static_cast<Stream*>(this)->write_some(b, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
};

}  // namespace host
