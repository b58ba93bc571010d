#pragma once
// One HTTP/1.1 answer written on a connection: the head by hand, the body
// streamed as it comes (chunked when its length is not known).
#include <strings.h>

#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/status.hpp>
#include <cstdio>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace shell::httpd {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace std::string_view_literals;

inline bool bodyless(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

// Writes one response on the connection, the body streamed as it comes.
template <class Stream>
class BeastWriter : public ResponseWriter {
 public:
  BeastWriter(Stream& s, unsigned version, bool keepAlive, bool head)
      : sock_(s), version_(version), keep_(keepAlive), headOnly_(head) {}

  // The head is written out by hand: a serializer's field map costs more
  // than the whole answer of a small API call.
  void writeHead(int status, const Headers& hs) override {
    if (started_) return;
    started_ = true;
    head_.reserve(512);
    head_ += version_ >= 11 ? "HTTP/1.1 " : "HTTP/1.0 ";
    head_ += std::to_string(status);
    head_ += ' ';
    const auto reason = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status)));
    head_.append(reason.data(), reason.size());
    head_ += "\r\n";
    bool hasLen = false, hasNosniff = false, hasReferrer = false;
    // Names are compared at their known lengths (no strlen per comparison).
    auto is = [](const std::string& k, std::string_view name) {
      return k.size() == name.size() && ::strncasecmp(k.data(), name.data(), k.size()) == 0;
    };
    for (auto& [k, v] : hs) {
      // Framing belongs to this writer, not to the handler.
      if (is(k, "Transfer-Encoding"sv) || is(k, "Connection"sv) || is(k, "Keep-Alive"sv)) continue;
      if (!host::fieldWritable(k, v)) continue;
      if (is(k, "Content-Length"sv)) hasLen = true;
      if (is(k, "X-Content-Type-Options"sv)) hasNosniff = true;
      if (is(k, "Referrer-Policy"sv)) hasReferrer = true;
      head_ += k;
      head_ += ": ";
      head_ += v;
      head_ += "\r\n";
    }
    if (!hasNosniff) head_ += "X-Content-Type-Options: nosniff\r\n";
    // The UI's address carries the bridge token; it must not travel on as a referrer.
    if (!hasReferrer) head_ += "Referrer-Policy: no-referrer\r\n";
    if (!hasLen && !bodyless(status) && !headOnly_) {
      if (version_ >= 11) {
        chunked_ = true;
        head_ += "Transfer-Encoding: chunked\r\n";
      } else {
        keep_ = false;
      }
    }
    if (version_ >= 11 && !keep_) head_ += "Connection: close\r\n";
    if (version_ < 11 && keep_) head_ += "Connection: keep-alive\r\n";
    head_ += "\r\n";
    if (headOnly_ || bodyless(status)) {
      finished_ = true;
    } else if (hasLen) {
      // A framed answer's head waits for its first bytes, so both leave in
      // one write (one packet for a small answer, not two).
      return;
    }
    send({});
  }

  bool writeBody(const char* data, std::size_t n) override {
    if (!started_ || failed_) return false;
    if (finished_ || n == 0) return !finished_ || headOnly_;
    send({data, n});
    return !failed_;
  }

  void finish() override {
    if (!started_ || finished_) return;
    finished_ = true;
    if (failed_) return;
    if (chunked_)
      send({}, true);
    else if (!head_.empty())
      send({});
  }

  // Closing the connection short of the framed length (or without the last
  // chunk) is how HTTP/1.1 tells the client the answer is incomplete.
  void abort() override {
    if (!started_ || finished_) return;
    finished_ = true;
    failed_ = true;
    keep_ = false;
  }

  bool started() const { return started_; }
  bool failed() const { return failed_; }
  bool keepAlive() const { return keep_; }

 private:
  // The head while it is unsent, then the piece of body (in its chunk when
  // chunked) and the last chunk, in one write.
  void send(std::string_view body, bool last = false) {
    char size[24] = "";
    std::size_t sizeLen = 0;
    if (chunked_ && !body.empty())
      sizeLen = static_cast<std::size_t>(std::snprintf(size, sizeof size, "%zx\r\n", body.size()));
    const std::array<net::const_buffer, 5> bufs{
        net::buffer(head_), net::buffer(size, sizeLen), net::buffer(body.data(), body.size()),
        net::buffer("\r\n", sizeLen ? 2 : 0), net::buffer("0\r\n\r\n", last ? 5 : 0)};
    beast::error_code ec;
    net::write(sock_, bufs, ec);
    if (ec) failed_ = true;
    head_.clear();
  }

  Stream& sock_;
  unsigned version_;
  bool keep_;
  bool headOnly_;
  bool started_ = false;
  bool finished_ = false;
  bool failed_ = false;
  bool chunked_ = false;
  std::string head_;
};

inline void answer(ResponseWriter& w, int status, const std::string& type, const std::string& body) {
  w.writeHead(status,
              {{"Content-Type", type}, {"Content-Length", std::to_string(body.size())}, {"Cache-Control", "no-store"}});
  w.writeBody(body.data(), body.size());
  w.finish();
}

inline void answerJson(ResponseWriter& w, int status, const Json& j) {
  answer(w, status, "application/json", j.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace shell::httpd
