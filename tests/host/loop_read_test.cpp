// Reads on an event loop: once a read has emptied a socket, the next one
// waits for the reactor's word instead of trying. Bytes must never be missed
// for it: not those that come while nobody reads, nor those a full buffer
// left behind.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/asio/spawn.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "host/loop_read.h"

namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// A connected pair on one loop: the coroutine reads `in`, the test writes to `out`.
struct Loop {
  net::io_context ioc{1};
  tcp::socket in{ioc};
  tcp::socket out{ioc};
  Loop() {
    tcp::acceptor acc(ioc, {net::ip::make_address("127.0.0.1"), 0});
    out.connect(acc.local_endpoint());
    acc.accept(in);
    in.non_blocking(true);
    out.set_option(tcp::no_delay(true));
  }
  // Runs body as the loop's only coroutine, with a deadline for the whole.
  template <class Body>
  void run(Body body) {
    bool done = false;
    net::spawn(net::bind_executor(ioc.get_executor(), static_cast<void (*)()>([] {})), [&](host::Yield y) {
      body(y);
      done = true;
    });
    ioc.run_for(5s);
    EXPECT_TRUE(done) << "a read waited for bytes that had already come";
  }
  void pause(host::Yield& y, std::chrono::milliseconds d) {
    net::steady_timer t(ioc, d);
    boost::system::error_code ec;
    t.async_wait(y[ec]);
  }
  std::string read(host::Yield& y, std::size_t room) {
    std::string buf(room, '\0');
    boost::system::error_code ec;
    std::size_t n = host::loopRead(in, net::buffer(buf), y, ec);
    EXPECT_FALSE(ec) << ec.message();
    return buf.substr(0, n);
  }
};

TEST(LoopRead, BytesAreNeitherMissedNorWaitedForTwice) {
  Loop l;
  l.run([&](host::Yield& y) {
    // Alternating: each read waits for the next message, which comes later.
    for (int i = 0; i < 3; ++i) {
      net::post(l.ioc, [&, i] { net::write(l.out, net::buffer("m" + std::to_string(i))); });
      EXPECT_EQ(l.read(y, 64), "m" + std::to_string(i));
    }
    // A message that comes while nobody reads, after a read emptied the socket.
    net::write(l.out, net::buffer(std::string("late")));
    l.pause(y, 50ms);  // the reactor sees it come meanwhile
    EXPECT_EQ(l.read(y, 64), "late");
    // The same, with the reactor not yet run since it came.
    net::write(l.out, net::buffer(std::string("early")));
    EXPECT_EQ(l.read(y, 64), "early");
    // A full buffer leaves the rest in the socket, for the next read.
    net::write(l.out, net::buffer(std::string("0123456789")));
    l.pause(y, 50ms);
    EXPECT_EQ(l.read(y, 4), "0123");
    EXPECT_EQ(l.read(y, 4), "4567");
    EXPECT_EQ(l.read(y, 64), "89");
    // And a read after all that still waits for what comes later.
    net::post(l.ioc, [&] { net::write(l.out, net::buffer(std::string("end"))); });
    EXPECT_EQ(l.read(y, 64), "end");
  });
}

TEST(LoopRead, EndAndErrorsComeThrough) {
  Loop l;
  l.run([&](host::Yield& y) {
    net::write(l.out, net::buffer(std::string("last")));
    EXPECT_EQ(l.read(y, 64), "last");
    l.out.shutdown(tcp::socket::shutdown_send);
    std::string buf(8, '\0');
    boost::system::error_code ec;
    EXPECT_EQ(host::loopRead(l.in, net::buffer(buf), y, ec), 0u);
    EXPECT_EQ(ec, net::error::eof);
  });
}

}  // namespace
