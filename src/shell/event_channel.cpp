/*
 * Carries events to one page and its messages back over a WebSocket, as a read chain and a write
 * chain in which each completed operation starts the next. Pending handlers share ownership of the
 * channel, keeping it alive until they have run. A failed operation ends its chain and takes the
 * channel out of the hub.
 */
#include "shell/event_channel.h"

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>

namespace shell::httpd {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {
// A page that stops reading its events is dropped rather than buffered forever.
constexpr std::size_t kMaxQueuedEvents = 10000;
}  // namespace

void EventChannel::start(http::request<http::empty_body> req, std::string since) {
  req_ = std::move(req);
  ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  ws_.async_accept(req_, [self = shared_from_this(), since = std::move(since)](beast::error_code ec) {
    if (ec) return;
    self->hub_.addSession(self, since);
    self->read();
  });
}

void EventChannel::read() {
  ws_.async_read(buf_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
    if (ec) {
      self->hub_.removeSession(self);
      return;
    }
    std::string text = beast::buffers_to_string(self->buf_.data());
    // Otherwise the next message would be appended to this one.
    self->buf_.consume(self->buf_.size());
    self->hub_.onMessage(text);
    self->read();
  });
}

void EventChannel::send(std::shared_ptr<const std::string> msg) {
  if (queue_.size() >= kMaxQueuedEvents) {
    // Only closes the socket: the hub may be looping over its sessions here, so removal is left to
    // the handlers that then fail.
    stop();
    return;
  }
  queue_.push_back(std::move(msg));
  // The message being written stays at the front, so a size of 2 means a write is in flight and
  // its handler will send this one.
  if (queue_.size() == 1) write();
}

void EventChannel::write() {
  ws_.text(true);
  ws_.async_write(net::buffer(*queue_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
    if (ec) {
      self->queue_.clear();
      self->hub_.removeSession(self);
      return;
    }
    self->queue_.pop_front();
    if (!self->queue_.empty()) self->write();
  });
}

}  // namespace shell::httpd
