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

}  // namespace host
