#pragma once
// The API proxy's own transport for plain-HTTP servers reached without a
// forward proxy: HTTP/1.1 over kept-alive connections, one write and one read
// each way per request. Every other case (TLS, a proxy from the environment)
// goes through libcurl. Safe to use from many threads at once, and from the
// HTTP shell's event loops, where each loop keeps connections of its own.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "host/loop.h"
#include "host/loop_read.h"
#include "reqwell/http.h"

namespace cxs {

// Whether libcurl would send plain-HTTP requests through a forward proxy
// named by the environment (it reads http_proxy, all_proxy and ALL_PROXY).
bool environmentProxySet();

class DirectHttp {
 public:
  struct Target {
    std::string host;        // as the URL writes it, without brackets
    std::string port;        // "80" when the URL names none
    std::string hostHeader;  // host[:port] as the URL writes it
    std::string pathQuery;   // "/path?query", already joined and cleaned
  };
  using BodyReader = std::function<long(char*, std::size_t)>;
  using HeadFn = std::function<bool(int, reqwell::Headers&)>;  // the fields are the callee's to change
  using DataFn = std::function<bool(const char*, std::size_t)>;

  // Sends one request and hands the answer on as it arrives. body is null
  // when the request has none; bodySize is its length when known (chunked
  // otherwise). A callback answering false stops the transfer. The error
  // reads like the libcurl transport's: "reading the request body failed",
  // "transfer stopped by the receiver", "<METHOD> <url>: host:port: connect:
  // connection refused", or the connection's own failure.
  base::Err send(const std::string& method, const Target& t, const reqwell::Headers& headers, const BodyReader* body,
                 std::optional<std::uint64_t> bodySize, const HeadFn& onHead, const DataFn& onData);
  // The same on an event loop: every wait (a lookup, a connect, the server)
  // goes through the calling coroutine's yield, and the connection comes
  // from and goes back to the loop's own idle ones. body and the callbacks
  // run on the loop too.
  base::Err send(const std::string& method, const Target& t, const reqwell::Headers& headers, const BodyReader* body,
                 std::optional<std::uint64_t> bodySize, const HeadFn& onHead, const DataFn& onData,
                 host::Yield& yield);

  // Ends every request in flight, whatever it waits for (a connect, the
  // server's answer, the server taking the body), and refuses later ones
  // with "request stopped". For the program's way out: nothing else may
  // keep a server that never answers from holding it up.
  void stop();

  DirectHttp();
  ~DirectHttp();
  DirectHttp(const DirectHttp&) = delete;
  DirectHttp& operator=(const DirectHttp&) = delete;

 private:
  using Socket = boost::asio::ip::tcp::socket;
  class BlockingIo;
  class LoopIo;
  // One request over whichever kind of connection io hands out.
  template <class Io>
  base::Err exchange(Io& io, const std::string& method, const Target& t, const reqwell::Headers& headers,
                     const BodyReader* body, std::optional<std::uint64_t> bodySize, const HeadFn& onHead,
                     const DataFn& onData);
  // A socket in use is known to stop(); false once stopped.
  bool track(int fd);
  void untrack(int fd);
  template <class Wait, class Ready>
  boost::system::error_code connectWith(Socket& s, const boost::asio::ip::tcp::resolver::results_type& found,
                                        Wait wait, Ready ready);
  // Connects s to one of the addresses; a stop ends the wait.
  boost::system::error_code connect(Socket& s, const boost::asio::ip::tcp::resolver::results_type& found);
  boost::system::error_code connect(Socket& s, const boost::asio::ip::tcp::resolver::results_type& found,
                                    host::Yield& yield);
  bool stopped();

  boost::asio::io_context ioc_;  // never run: its sockets are used with blocking calls
  std::mutex mu_;
  std::map<std::string, std::vector<Socket>> idle_;
  std::vector<int> active_;  // sockets of requests in flight
  std::atomic<bool> stopped_{false};  // set under mu_; read without it where a hint will do
  int stopFd_ = -1;  // readable once stopped: wakes connects in progress
  const std::string loopKey_;  // names this transport's connections in a loop's idle ones
};

}  // namespace cxs
