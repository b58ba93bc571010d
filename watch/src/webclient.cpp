// The only translation unit that sees Boost.Beast: everything of the web
// transport stays behind WebClient's interface.
#include "webclient.h"

#include <atomic>
#include <deque>
#include <thread>
#include <utility>  // before asio: its awaitable.hpp uses std::exchange without it

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>

namespace DSocket {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
// No per-message compression: the deflate code is not even compiled in.
using WsStream = websocket::stream<beast::tcp_stream, false>;

// Fallback text for a close frame that gives a code but no reason: 1001 reads "Going away", 4000
// reads "Closed with code 4000". run() also uses 1006 when a connection ends without a close
// frame.
std::string closeName(std::uint16_t code) {
  switch (code) {
    case 1000:
      return "Normal closure";
    case 1001:
      return "Going away";
    case 1002:
      return "Protocol error";
    case 1003:
      return "Unsupported data";
    case 1006:
      return "Abnormal closure";
    case 1007:
      return "Invalid frame payload data";
    case 1008:
      return "Policy violation";
    case 1009:
      return "Message too big";
    case 1011:
      return "Internal server error";
    default:
      return "Closed with code " + std::to_string(code);
  }
}

}  // namespace

struct WebClient::Impl {
  WebSocket cb;
  WebOptions opt;
  std::string url, host, port;
  asio::io_context ioc;
  std::thread th;
  std::atomic<bool> open{false};
  std::atomic<bool> stopping{false};
  std::atomic<unsigned> gen{0};  // one per connection; stale completions are ignored

  // Touched on the transport's thread only.
  std::shared_ptr<WsStream> ws;
  // The front element is the buffer of the write in progress, so it stays queued until that write
  // completes; push_back on a deque leaves it in place.
  std::deque<std::vector<std::uint8_t>> outq;
  bool writing = false;
  bool awaitingPong = false;
  bool pingTimedOut = false;
  bool closedByStop = false;
  asio::steady_timer pingTimer{ioc};
  asio::steady_timer waitTimer{ioc};

  bool parseUrl() {
    constexpr std::string_view scheme = "ws://";
    std::string_view u = url;
    if (u.size() > 63 || u.substr(0, scheme.size()) != scheme) return false;
    u.remove_prefix(scheme.size());
    const auto colon = u.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == u.size()) return false;
    std::string_view h = u.substr(0, colon);
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    host.assign(h);
    port.assign(u.substr(colon + 1));
    return !host.empty();
  }

  // Resolves, connects and shakes hands. Success leaves the stream in ws; failure fills err and
  // leaves ws empty. stopping is tested after each wait because stop() may have run while the
  // coroutine was suspended.
  asio::awaitable<bool> connectOnce(std::string& err) {
    if (host.empty()) {
      err = "invalid url " + url;
      co_return false;
    }
    error_code ec;
    tcp::resolver resolver(ioc);
    auto results = co_await resolver.async_resolve(host, port, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || stopping) {
      err = "resolve " + url + ": " + ec.message();
      co_return false;
    }
    auto s = std::make_shared<WsStream>(ioc);
    // Stored before connecting so that stop() can reach the socket and close it during the connect
    // or the handshake.
    ws = s;
    // One deadline covers the TCP connect and the web socket handshake together; it must be lifted
    // afterwards or it would end the running connection.
    beast::get_lowest_layer(*s).expires_after(opt.connectTimeout);
    co_await beast::get_lowest_layer(*s).async_connect(results, asio::redirect_error(asio::use_awaitable, ec));
    if (!ec && !stopping) {
      beast::get_lowest_layer(*s).socket().set_option(tcp::no_delay(true), ec);
      // Failing to set no_delay is not a reason to give up the connection, so its error is cleared
      // before the handshake.
      ec = {};
      co_await s->async_handshake(host + ":" + port, "/", asio::redirect_error(asio::use_awaitable, ec));
    }
    if (ec || stopping) {
      err = "connect " + url + ": " + (ec ? ec.message() : std::string("stopped"));
      ws.reset();
      co_return false;
    }
    beast::get_lowest_layer(*s).expires_never();
    websocket::stream_base::timeout t{};
    t.handshake_timeout = opt.connectTimeout;  // also bounds our closing handshake
    t.idle_timeout = websocket::stream_base::none();
    t.keep_alive_pings = false;  // our own pings decide, see startPing
    s->set_option(t);
    s->binary(true);
    s->control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::pong) awaitingPong = false;
    });
    co_return true;
  }

  // Sends one message at a time, since Beast allows a single outstanding write per stream; each
  // completion starts the next. The handler's copy of s keeps the stream alive until it has run.
  void doWrite() {
    if (writing || outq.empty() || !ws || !open) return;
    writing = true;
    auto s = ws;
    const unsigned g = gen;
    s->async_write(asio::buffer(outq.front()), [this, s, g](error_code ec, std::size_t) {
      // By now run() has emptied the queue and cleared writing; going on would pop a message that
      // belongs to the next connection.
      if (g != gen) return;
      writing = false;
      if (!outq.empty()) outq.pop_front();
      if (ec) return;  // the read side sees the end and reports it
      doWrite();
    });
  }

  // Re-arms itself after each ping. With a 1000 ms interval the first ping leaves one second after
  // opening; if no pong has come at two seconds, the socket is closed, which ends the pending read
  // in run().
  void startPing() {
    const unsigned g = gen;
    pingTimer.expires_after(opt.pingInterval);
    pingTimer.async_wait([this, g](error_code ec) {
      if (ec || g != gen || !open || !ws) return;
      if (awaitingPong) {
        pingTimedOut = true;
        beast::get_lowest_layer(*ws).close();
        return;
      }
      awaitingPong = true;
      auto s = ws;
      s->async_ping({}, [s](error_code) {});
      startPing();
    });
  }

  asio::awaitable<void> run() {
    const bool valid = parseUrl();
    // A bad address does not end the loop: with an empty host each attempt fails at once and is
    // reported at the retry pace.
    if (!valid) host.clear();
    unsigned retries = 0;
    bool first = true;
    while (!stopping) {
      if (!first) {
        error_code ec;
        // A lost connection also waits here before redialing; retries was reset on success, so
        // that wait is minWait again.
        waitTimer.expires_after(retryWait(retries++, opt));
        co_await waitTimer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (stopping) break;
      }
      first = false;
      std::string err;
      if (!co_await connectOnce(err)) {
        if (stopping) break;
        cb.onError(err);
        continue;
      }
      retries = 0;
      awaitingPong = pingTimedOut = closedByStop = false;
      // Set before onOpen so that a send() made from that callback is accepted.
      open = true;
      cb.onOpen();
      startPing();

      auto s = ws;
      beast::flat_buffer buf;
      error_code ec;
      for (;;) {
        co_await s->async_read(buf, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
        const auto data = buf.cdata();
        cb.onMessage(static_cast<const std::uint8_t*>(data.data()), data.size());
        buf.consume(buf.size());
      }
      open = false;
      // Makes pending write and ping handlers and already posted sends stale. Messages still
      // queued are dropped, not carried over to the next connection.
      ++gen;
      pingTimer.cancel();
      outq.clear();
      writing = false;
      std::string reason;
      // Our own reasons come first, because a close we started also ends the read with an error
      // that would otherwise be named as the peer's or as abnormal.
      if (closedByStop)
        reason = "Normal closure";
      else if (pingTimedOut)
        reason = "Ping timeout";
      else if (ec == websocket::error::closed) {
        const auto& r = s->reason();
        reason = r.reason.empty() ? closeName(r.code) : std::string(r.reason.data(), r.reason.size());
      } else {
        reason = closeName(1006);
      }
      error_code ignored;
      beast::get_lowest_layer(*s).socket().close(ignored);
      ws.reset();
      cb.onClose(reason);
    }
  }
};

WebClient::WebClient(WebSocket callbacks, WebOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->cb = std::move(callbacks);
  impl_->opt = options;
}

WebClient::~WebClient() { stop(); }

// Doubles minWait once per attempt and caps the result: with the defaults attempt 4 gives 1600 ms,
// and attempt 5 reaches 3200 and is cut to 3000. Doubling ends at the cap, so a large attempt
// count cannot overflow.
std::chrono::milliseconds WebClient::retryWait(unsigned attempt, const WebOptions& o) {
  auto wait = o.minWait;
  for (unsigned i = 0; i < attempt && wait < o.maxWait; ++i) wait *= 2;
  return std::min(wait, o.maxWait);
}

void WebClient::start(std::string url) {
  if (impl_->th.joinable()) return;
  impl_->url = std::move(url);
  Impl* im = impl_.get();
  // Queued before the thread starts, as ioc.run() returns at once when it has no work.
  asio::co_spawn(im->ioc, im->run(), [](std::exception_ptr) {});
  im->th = std::thread([im] {
    try {
      im->ioc.run();
    } catch (...) {
      // A callback that throws ends the transport rather than the process.
    }
    im->open = false;
  });
}

bool WebClient::send(const std::uint8_t* data, std::size_t n) {
  Impl* im = impl_.get();
  if (!im->open || im->stopping) return false;
  // Copied because the write happens later on the transport's thread, while the caller may reuse
  // its buffer. A true result means queued, not delivered.
  std::vector<std::uint8_t> msg(data, data + n);
  const unsigned g = im->gen;
  asio::post(im->ioc, [im, g, msg = std::move(msg)]() mutable {
    if (!im->open || g != im->gen) return;
    im->outq.push_back(std::move(msg));
    im->doWrite();
  });
  return true;
}

bool WebClient::stop() {
  Impl* im = impl_.get();
  if (!im->th.joinable()) return false;
  // Set before the post, so that whatever wait run() is woken from, it finds the flag and leaves
  // its loop.
  im->stopping = true;
  asio::post(im->ioc, [im] {
    im->waitTimer.cancel();
    im->pingTimer.cancel();
    if (!im->ws) return;
    if (im->open) {
      im->closedByStop = true;
      auto s = im->ws;
      s->async_close(websocket::close_reason(websocket::close_code::normal, "Normal closure"), [s](error_code) {});
    } else {
      beast::get_lowest_layer(*im->ws).close();
    }
  });
  // Called from a callback, a join would wait for the very thread it runs on.
  if (im->th.get_id() == std::this_thread::get_id()) {
    im->th.detach();
    return false;
  }
  im->th.join();
  // A plain bool can be read here because the join has ended the thread that writes it.
  return im->closedByStop;
}

bool WebClient::isOpen() const { return impl_->open; }

}  // namespace DSocket
