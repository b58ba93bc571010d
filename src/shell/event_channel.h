#pragma once
// One page's event channel: a WebSocket served on the HTTP shell's I/O
// thread, the events queued for it written in order.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

namespace shell::httpd {

class EventChannel;

// What the channels report to: called on the I/O thread.
class EventHub {
 public:
  virtual ~EventHub() = default;
  // since: the "seq" of the last event the channel has had.
  virtual void addSession(std::shared_ptr<EventChannel> s, std::string_view since) = 0;
  virtual void removeSession(const std::shared_ptr<EventChannel>& s) = 0;
  virtual void onMessage(const std::string& text) = 0;
};

// One page's event channel.
class EventChannel : public std::enable_shared_from_this<EventChannel> {
 public:
  EventChannel(boost::asio::ip::tcp::socket s, EventHub& hub) : ws_(std::move(s)), hub_(hub) {}
  // since: what the hub is told on the page's behalf once the handshake is
  // done.
  void start(boost::beast::http::request<boost::beast::http::empty_body> req, std::string since);
  // The following run on the I/O thread.
  void send(std::shared_ptr<const std::string> msg);
  void stop() {
    boost::beast::error_code ec;
    ws_.next_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    ws_.next_layer().close(ec);
  }

 private:
  void read();
  void write();
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
  EventHub& hub_;
  boost::beast::http::request<boost::beast::http::empty_body> req_;
  boost::beast::flat_buffer buf_;
  std::deque<std::shared_ptr<const std::string>> queue_;
};

}  // namespace shell::httpd
