#include "shell/http_shell.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <list>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "base/text.h"
#include "shell/bridge.h"
#include "shell/event_channel.h"
#include "shell/http_stream.h"
#include "shell/http_writer.h"
#include "shell/rate_limited.h"
#include "shell/router.h"
#include "shell/workers.h"

namespace shell {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

using namespace httpd;

namespace {

// Arguments of a bound call are small; a larger body is refused (413).
constexpr std::size_t kMaxCallBody = 16 * 1024 * 1024;
// The largest request head served; a longer one is refused.
constexpr std::size_t kMaxHead = 64 * 1024;
// What a page that lost its event channel for a moment (a reconnect) gets
// again: the newest events, as many as fit both bounds.
constexpr std::size_t kReplayEvents = 1024;
constexpr std::size_t kReplayBytes = 4 * 1024 * 1024;

std::string randomToken() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) {
    std::random_device rd;
    for (auto& c : b) c = static_cast<unsigned char>(rd());
  }
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (unsigned char c : b) {
    s += hex[c >> 4];
    s += hex[c & 15];
  }
  return s;
}

using base::asciiLower;

using Clock = std::chrono::steady_clock;
using namespace std::string_view_literals;

// A fixed answer written without waiting, then the connection is closed:
// for clients the shell does not serve (too many connections, out of
// descriptors or threads, a header too slow). What the client has sent is
// read away first, so that the close does not reset the connection and take
// the answer with it.
void refuse(int fd, int status, const char* reason) {
  char sink[16384];
  for (int i = 0; i < 8 && ::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
  }
  std::string body = std::string(reason) + "\n";
  std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                     "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
                     (status == 503 ? "\r\nRetry-After: 1" : "") + "\r\nConnection: close\r\n\r\n" + body;
  [[maybe_unused]] auto sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(fd, SHUT_WR);
}

using Parser = http::request_parser<http::buffer_body>;

// The request's framing, checked before anything else reads it: a
// Transfer-Encoding whose last coding is not chunked leaves the body's end
// unknown, and a server that guessed would read the rest of the body as the
// next request.
bool framingOk(const Parser::value_type& msg) {
  std::string codings;
  bool any = false;
  for (auto& f : msg.base()) {
    if (f.name() != http::field::transfer_encoding) continue;
    any = true;
    if (!codings.empty()) codings += ',';
    codings += std::string(f.value());
  }
  if (!any) return true;
  auto comma = codings.find_last_of(',');
  std::string last = comma == std::string::npos ? codings : codings.substr(comma + 1);
  auto b = last.find_first_not_of(" \t");
  auto e = last.find_last_not_of(" \t");
  if (b == std::string::npos) return false;
  return beast::iequals(beast::string_view(last.data() + b, e - b + 1), "chunked");
}

// Answers a head that could not be read, where the client is owed a reason:
// a header the parser refuses, or a client that went quiet mid-header.
void refuseHead(int fd, const beast::error_code& ec, const ConnStream& stream) {
  const auto& parseErrors = http::make_error_code(http::error::bad_method).category();
  if (ec == http::error::header_limit)
    refuse(fd, 431, "Request Header Fields Too Large");
  else if (ec.category() == parseErrors && ec != http::error::end_of_stream && ec != http::error::partial_message)
    refuse(fd, 400, "Bad Request");
  else if (ec == net::error::timed_out && stream.headerStarted())
    refuse(fd, 408, "Request Timeout");
}

std::string remoteAddrOf(const tcp::socket& sock) {
  beast::error_code ec;
  auto remote = sock.remote_endpoint(ec);
  return ec ? std::string() : remote.address().to_string();
}

// The request as the handlers see it; its body is read from the connection
// as they ask for it.
HttpRequest requestOf(Parser& p, beast::flat_buffer& buf, ConnStream& stream, const std::string& remoteAddr) {
  auto& msg = p.get();
  HttpRequest req;
  req.method = std::string(msg.method_string());
  req.target = std::string(msg.target());
  for (auto& f : msg) req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  req.remoteAddr = remoteAddr;
  req.host = req.header("Host").value_or("");
  if (auto cl = p.content_length()) req.contentLength = *cl;
  // The reader holds three pointers, which a std::function keeps
  // without allocating.
  req.readBody = [pp = &p, bp = &buf, sp = &stream](char* out, std::size_t n) -> long {
    while (!pp->is_done()) {
      pp->get().body().data = out;
      pp->get().body().size = n;
      beast::error_code rec;
      http::read_some(*sp, *bp, *pp, rec);
      if (rec == http::error::need_buffer) rec = {};
      if (rec) return -1;
      std::size_t got = n - pp->get().body().size;
      if (got > 0) return static_cast<long>(got);
    }
    return 0;
  };
  return req;
}

// A client that waits for leave to send its body (curl does for large
// uploads) gets it at once rather than after its own time-out. False when
// the connection failed.
bool sendContinue(ConnStream& stream, const HttpRequest& req, unsigned version) {
  if (auto expect = req.header("Expect"); expect && asciiLower(*expect) == "100-continue") {
    http::response<http::empty_body> cont{http::status::continue_, version};
    beast::error_code cec;
    http::write(stream, cont, cec);
    if (cec) return false;
  }
  return true;
}

class Server : public Host, public EventHub {
 public:
  Server(const Options& opts, const HttpLimits& limits, BindAddr addr, std::string token, std::string answersPath)
      : opts_(opts),
        limits_(limits),
        addr_(std::move(addr)),
        token_(std::move(token)),
        answers_(std::move(answersPath)),
        acceptor_(ioc_),
        signals_(ioc_, SIGINT, SIGTERM),
        spare_(::open("/dev/null", O_RDONLY | O_CLOEXEC)) {}
  ~Server() {
    if (spare_ >= 0) ::close(spare_);
  }

  base::Err run();
  // Whether calls that did not end were let go at the close: their threads
  // still use this object, which must then never be destroyed.
  bool abandoned() const { return abandoned_; }

  // Host
  // Each event is numbered "<run>.<n>" on the I/O thread, in the order the
  // pages get them, and kept a while: a page whose channel was down for a
  // moment names the last one it got, and is sent what came after it.
  void deliver(const std::string& name, const Json& values) override {
    auto body = Json{{"name", name}, {"data", values}}.dump(-1, ' ', false, Json::error_handler_t::replace);
    net::post(ioc_, [this, body = std::move(body)] {
      const std::uint64_t n = ++eventSeq_;
      auto msg =
          std::make_shared<const std::string>("{\"seq\":\"" + run_ + "." + std::to_string(n) + "\"," + body.substr(1));
      recent_.push_back({n, msg});
      recentBytes_ += msg->size();
      while (recent_.size() > kReplayEvents || (recentBytes_ > kReplayBytes && recent_.size() > 1)) {
        recentBytes_ -= recent_.front().second->size();
        recent_.pop_front();
      }
      for (auto& s : sessions_) s->send(msg);
    });
  }
  std::string openFile(const std::string&, const std::vector<FileFilter>&) override { return answers_.next(); }
  std::string chooseFolder(const std::string&) override { return answers_.next(); }
  void close() override {
    std::lock_guard lock(mu_);
    closing_ = true;
    cv_.notify_all();
  }
  // The browser is the window: window and clipboard operations are done by
  // the page itself.
  std::optional<Json> windowOp(const std::string&, const Json&) override { return std::nullopt; }

  // Called on the I/O thread by the channels. since: the "seq" of the last
  // event the channel has had (the page's own when it connected again).
  void addSession(std::shared_ptr<EventChannel> s, std::string_view since) override {
    if (stopping_) {
      s->stop();
      return;
    }
    if (auto dot = since.rfind('.'); dot != std::string_view::npos && since.substr(0, dot) == run_) {
      std::uint64_t last = 0;
      auto digits = since.substr(dot + 1);
      if (std::from_chars(digits.data(), digits.data() + digits.size(), last).ec == std::errc())
        for (auto& [n, msg] : recent_)
          if (n > last) s->send(msg);
    }
    sessions_.insert(std::move(s));
  }
  void removeSession(const std::shared_ptr<EventChannel>& s) override { sessions_.erase(s); }
  void onMessage(const std::string& text) override {
    Json j = Json::parse(text, nullptr, false);
    if (!j.is_object() || !j.contains("name") || !j["name"].is_string()) return;
    bridge_->uiEvent(j["name"].get<std::string>(), j.contains("data") ? j["data"] : Json());
  }

 private:
  // A connection's state as seen by a newcomer that needs its place.
  enum : int { kBusy, kWaiting, kEvicted };
  struct Conn {
    std::atomic<bool> done{false};
    // kWaiting from its admission and between requests: a connection whose
    // thread has not yet begun waits for a request like any other, and may
    // give its place to a newcomer.
    std::atomic<int> state{kWaiting};
    Clock::time_point waitingSince{};  // guarded by connMu_
    int fd = -1;                       // guarded by connMu_; -1 once the shell no longer owns it
  };
  void accept();
  void admit(tcp::socket sock);
  // Takes a waiting client with the spare descriptor and refuses it; false
  // when none was waiting.
  bool outOfDescriptors();
  bool reopenSpare();
  // Closes the connection that has waited longest for a request; false when
  // every connection is busy. Called with connMu_ held.
  bool evictOne();
  void noteRefusal(std::string_view why);
  // What a connection's thread does after a request: wait for the next
  // one, close, or leave the socket to the event channel it has become.
  enum class Outcome { kServed, kEnd, kHandedOver };
  // A connection's thread: reads each request and serves it.
  void serve(Conn* conn, tcp::socket sock);
  // Waits for the next request's head and checks its framing; false when
  // the connection ends (closed for a newcomer, the client gone or refused).
  bool readHead(Conn* conn, int fd, ConnStream& stream, beast::flat_buffer& buf, Parser& p);
  Outcome serveRequest(Conn* conn, tcp::socket& sock, ConnStream& stream, beast::flat_buffer& buf, Parser& p,
                       const std::string& remoteAddr);
  // Answers one request, or hands the connection over as an event channel.
  Outcome route(Conn* conn, tcp::socket& sock, const Parser::value_type& msg, HttpRequest& req, ResponseWriter& w,
                bool hostOk);
  void openEventChannel(Conn* conn, tcp::socket& sock, const Parser::value_type& msg, const std::string& target);
  void bridgeRoute(const std::string& path, HttpRequest& req, ResponseWriter& w);
  bool hostAllowed(const std::optional<std::string>& host) const {
    return host && allowedHosts_.count(asciiLower(*host)) > 0;
  }
  // A page of another site may reach the loopback port too; the browser
  // names it in Origin. Clients that are no browser send none.
  bool originAllowed(const std::optional<std::string>& origin) const {
    return !origin || allowedOrigins_.count(asciiLower(*origin)) > 0;
  }
  void logGui(xlog::Level l, std::string_view msg, const xlog::Attrs& a) {
    if (opts_.logger) opts_.logger->logger().log(l, msg, a);
  }

  // The steps of run. listen answers "host:port" as bound.
  base::Result<std::string> listen();
  void announce(const std::string& hostPort);
  void waitForClose();
  // No more connections and no more events: the acceptor, the signals and
  // the event channels go, on the I/O thread.
  void stopIo();
  // Lets the connections end within the grace times, else lets go of them.
  void endConnections();
  void shutdownConns(int how);
  // Whether every connection has ended by the deadline.
  bool connsEnded(Clock::time_point deadline);

  // Copies: calls let go of at the close still read them after run returns.
  const Options opts_;
  const HttpLimits limits_;
  BindAddr addr_;
  std::string token_;
  DialogAnswers answers_;
  net::io_context ioc_;  // the acceptor, signals and the event channels
  // A thread for each connection. The connection cap bounds them; those
  // let go of to make room (all waiting for a request, none in a call) end
  // at once, but may still be ending while a flood of newcomers starts.
  Workers workers_{std::numeric_limits<std::size_t>::max()};
  tcp::acceptor acceptor_;
  net::signal_set signals_;
  std::unique_ptr<Bridge> bridge_;
  std::set<std::string> allowedHosts_;
  std::set<std::string> allowedOrigins_;
  std::set<std::shared_ptr<EventChannel>> sessions_;  // I/O thread only
  // Tells this run's event numbers from an earlier run's.
  const std::string run_ = randomToken().substr(0, 8);
  std::uint64_t eventSeq_ = 0;                                                       // I/O thread only
  std::deque<std::pair<std::uint64_t, std::shared_ptr<const std::string>>> recent_;  // I/O thread only
  std::size_t recentBytes_ = 0;                                                      // I/O thread only
  std::atomic<bool> stopping_{false};
  int spare_;  // a descriptor given up to take one connection when none is left
  RateLimited refusedLog_{std::chrono::seconds(10)};
  RateLimited acceptLog_{std::chrono::seconds(10)};

  std::mutex mu_;
  std::condition_variable cv_;
  bool closing_ = false;

  std::mutex connMu_;
  std::list<Conn> conns_;
  bool abandoned_ = false;
};

void Server::accept() {
  // The socket belongs to the I/O thread's context, where an event channel
  // is served once a connection becomes one; until then its own thread
  // makes only blocking calls on it.
  auto peer = std::make_shared<tcp::socket>(ioc_);
  acceptor_.async_accept(*peer, [this, peer](beast::error_code ec) {
    if (stopping_ || ec == net::error::operation_aborted) return;
    if (!ec) {
      admit(std::move(*peer));
      accept();
      return;
    }
    if ((ec.value() == EMFILE || ec.value() == ENFILE) && (spare_ >= 0 || reopenSpare())) {
      // Without a descriptor every accept fails at once, whether a client
      // waits or not. A waiting one is told so; otherwise the next accept
      // waits for a client to come (and takes it, if descriptors are free
      // again by then).
      if (outOfDescriptors()) {
        accept();
        return;
      }
      acceptor_.async_wait(tcp::acceptor::wait_read, [this](beast::error_code wec) {
        if (stopping_ || wec == net::error::operation_aborted) return;
        accept();
      });
      return;
    }
    std::size_t skipped = 0;
    if (acceptLog_.allow(skipped))
      logGui(xlog::Level::Warn, "http shell accept error",
             {{"err", ec.message()}, {"skipped", std::to_string(skipped)}});
    auto t = std::make_shared<net::steady_timer>(ioc_, std::chrono::milliseconds(50));
    t->async_wait([this, t](beast::error_code) { accept(); });
  });
}

bool Server::reopenSpare() {
  spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  return spare_ >= 0;
}

bool Server::outOfDescriptors() {
  // The spare descriptor makes room to take the waiting client and tell it,
  // rather than leave it hanging in the backlog.
  ::close(spare_);
  int fd = ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd >= 0) {
    noteRefusal("out of descriptors");
    refuse(fd, 503, "Service Unavailable");
    ::close(fd);
    // The connection that has waited longest for a request gives its
    // descriptor back, so that the next newcomer is served again.
    std::lock_guard lock(connMu_);
    evictOne();
  }
  return reopenSpare() && fd >= 0;
}

void Server::noteRefusal(std::string_view why) {
  std::size_t skipped = 0;
  if (refusedLog_.allow(skipped))
    logGui(xlog::Level::Warn, "http shell connection refused",
           {{"reason", std::string(why)}, {"skipped", std::to_string(skipped)}});
}

// Whether what a connection's client has sent and its thread has yet to
// read holds the end of a request head: a request that has come, which is
// served rather than given up. A head still coming (however much of it) is
// a client still waiting to be served, and as such may give way.
bool requestArrived(int fd) {
  // As far as a served head may reach: a whole head beyond a shorter look
  // would be taken for one still coming.
  thread_local std::string peek(kMaxHead, '\0');
  ssize_t n = ::recv(fd, peek.data(), peek.size(), MSG_PEEK | MSG_DONTWAIT);
  if (n <= 0) return false;
  return std::string_view(peek.data(), static_cast<std::size_t>(n)).find("\r\n\r\n") != std::string_view::npos;
}

bool Server::evictOne() {
  // Candidates are those waiting for a request, nothing of it read yet or
  // its head not yet complete: one whose client has gone comes first, then
  // the one that has waited longest. A client that sends a head that never
  // ends waits like one that sends nothing; a full head already there is a
  // request its thread has yet to read, which is not given up.
  struct Candidate {
    Conn* c;
    bool gone;
  };
  std::vector<Candidate> waiting;
  for (auto& c : conns_) {
    if (c.done || c.state != kWaiting || c.fd < 0) continue;
    char b;
    ssize_t n = ::recv(c.fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0 && requestArrived(c.fd)) continue;
    waiting.push_back({&c, n == 0});
  }
  std::sort(waiting.begin(), waiting.end(), [](const Candidate& a, const Candidate& b) {
    if (a.gone != b.gone) return a.gone;
    return a.c->waitingSince < b.c->waitingSince;
  });
  for (auto& cand : waiting) {
    Conn* c = cand.c;
    int expected = kWaiting;
    if (!c->state.compare_exchange_strong(expected, kEvicted)) continue;  // its request has just come
    if (c->fd >= 0) ::shutdown(c->fd, SHUT_RDWR);
    return true;
  }
  return false;
}

void Server::admit(tcp::socket sock) {
  // A chunked answer's head and body go out in separate writes; without
  // this each such answer would wait for the client's delayed
  // acknowledgement of the head.
  beast::error_code nd;
  sock.set_option(tcp::no_delay(true), nd);
  std::lock_guard lock(connMu_);
  // Forget connections that have ended.
  std::size_t live = 0;
  for (auto it = conns_.begin(); it != conns_.end();) {
    if (it->done) {
      it = conns_.erase(it);
    } else {
      if (it->state != kEvicted) ++live;
      ++it;
    }
  }
  if (live >= limits_.maxConns && !evictOne()) {
    noteRefusal("too many connections");
    refuse(sock.native_handle(), 503, "Service Unavailable");
    return;
  }
  auto& c = conns_.emplace_back();
  c.waitingSince = Clock::now();
  c.fd = sock.native_handle();
  auto sp = std::make_shared<tcp::socket>(std::move(sock));
  if (!workers_.spawn([this, cp = &c, sp] { serve(cp, std::move(*sp)); })) {
    // The system has no thread to give: this client is told so, the
    // process goes on serving the others.
    noteRefusal("cannot start a thread");
    refuse(sp->native_handle(), 503, "Service Unavailable");
    c.fd = -1;
    c.done = true;
  }
}

void Server::serve(Conn* conn, tcp::socket sock) {
  beast::error_code nbec;
  sock.non_blocking(true, nbec);  // the blocking calls wait in poll, bounded
  bool handedOver = false;
  try {
    ConnStream stream(sock.native_handle(), limits_);
    beast::flat_buffer buf;
    buf.reserve(64 * 1024);  // whole socket reads for uploads, not 512 bytes a time
    const std::string remoteAddr = remoteAddrOf(sock);
    for (;;) {
      Parser p;
      p.header_limit(kMaxHead);
      p.body_limit(std::numeric_limits<std::uint64_t>::max());
      if (!readHead(conn, sock.native_handle(), stream, buf, p)) break;
      const Outcome next = serveRequest(conn, sock, stream, buf, p, remoteAddr);
      handedOver = next == Outcome::kHandedOver;
      if (next != Outcome::kServed) break;
    }
  } catch (const std::exception& e) {
    logGui(xlog::Level::Error, "http shell connection failed", {{"err", e.what()}});
  }
  if (!handedOver) {
    {
      std::lock_guard lock(connMu_);
      conn->fd = -1;
    }
    beast::error_code ec;
    sock.shutdown(tcp::socket::shutdown_send, ec);
    sock.close(ec);
  }
  conn->done = true;
}

bool Server::readHead(Conn* conn, int fd, ConnStream& stream, beast::flat_buffer& buf, Parser& p) {
  {
    // Between requests the connection may be closed to make room; one
    // closed so before its thread got here stays closed. A new one
    // has waited since its admission.
    std::lock_guard lock(connMu_);
    int busy = kBusy;
    if (conn->state.compare_exchange_strong(busy, kWaiting))
      conn->waitingSince = Clock::now();
    else if (busy == kEvicted)
      return false;
  }
  stream.awaitRequest();
  beast::error_code ec;
  http::read_header(stream, buf, p, ec);
  int expected = kWaiting;
  if (!conn->state.compare_exchange_strong(expected, kBusy)) return false;  // closed for a newcomer
  if (ec) {
    refuseHead(fd, ec, stream);
    return false;
  }
  stream.streaming();
  if (!framingOk(p.get())) {
    refuse(fd, 400, "Bad Request");
    return false;
  }
  return true;
}

Server::Outcome Server::serveRequest(Conn* conn, tcp::socket& sock, ConnStream& stream, beast::flat_buffer& buf,
                                     Parser& p, const std::string& remoteAddr) {
  auto& msg = p.get();
  HttpRequest req = requestOf(p, buf, stream, remoteAddr);
  const unsigned version = msg.version();
  const bool head = msg.method() == http::verb::head;
  BeastWriter<ConnStream> w(stream, version, msg.keep_alive(), head);
  const bool hostOk = hostAllowed(req.header("Host"));
  if (hostOk && version >= 11 && !sendContinue(stream, req, version)) return Outcome::kEnd;
  if (const Outcome o = route(conn, sock, msg, req, w, hostOk); o != Outcome::kServed) return o;
  if (!w.started()) answer(w, 500, "text/plain; charset=utf-8", "no answer\n");
  w.finish();
  const bool failed = w.failed();
  const bool keepAlive = w.keepAlive();
  if (failed || !keepAlive || !p.is_done() || stopping_) return Outcome::kEnd;
  return Outcome::kServed;
}

Server::Outcome Server::route(Conn* conn, tcp::socket& sock, const Parser::value_type& msg, HttpRequest& req,
                              ResponseWriter& w, bool hostOk) {
  const std::string path = targetPath(req.target);
  if (!hostOk) {
    answer(w, 421, "text/plain; charset=utf-8", "misdirected request\n");
  } else if (path.starts_with("/__bridge/") && !originAllowed(req.header("Origin"))) {
    answer(w, 403, "text/plain; charset=utf-8", "foreign origin\n");
  } else if (path == "/__bridge/events") {
    auto token = queryParam(req.target, "token");
    if (!token || !sameSecret(*token, token_)) {
      answer(w, 403, "text/plain; charset=utf-8", "forbidden\n");
    } else if (!websocket::is_upgrade(msg)) {
      answer(w, 400, "text/plain; charset=utf-8", "websocket upgrade expected\n");
    } else {
      openEventChannel(conn, sock, msg, req.target);
      return Outcome::kHandedOver;
    }
  } else if (answerFile(req, w)) {
  } else {
    try {
      if (path.starts_with("/__bridge/")) {
        bridgeRoute(path, req, w);
      } else if (opts_.fallback) {
        opts_.fallback(req, w);
      } else {
        w.writeHead(404, {{"Content-Length", "0"}});
        w.finish();
      }
    } catch (const std::exception& e) {
      logGui(xlog::Level::Error, "http shell request failed", {{"err", e.what()}});
      return Outcome::kEnd;
    }
  }
  return Outcome::kServed;
}

void Server::openEventChannel(Conn* conn, tcp::socket& sock, const Parser::value_type& msg, const std::string& target) {
  http::request<http::empty_body> up{http::request_header<>(msg.base())};
  {
    std::lock_guard lock(connMu_);
    conn->fd = -1;  // the session owns the socket from here
  }
  // The event channel is served by the I/O thread.
  auto session = std::make_shared<EventChannel>(std::move(sock), *this);
  auto since = queryParam(target, "since").value_or("");
  net::post(ioc_, [this, session, up = std::move(up), since = std::move(since)]() mutable {
    // A new page (or one of another run) has every event from here
    // on, those that come before its handshake is done among them.
    if (!since.starts_with(run_ + ".")) since = run_ + "." + std::to_string(eventSeq_);
    session->start(std::move(up), std::move(since));
  });
}

void Server::bridgeRoute(const std::string& path, HttpRequest& req, ResponseWriter& w) {
  const bool isCall = path.starts_with("/__bridge/call/");
  const bool isRuntime = path.starts_with("/__bridge/runtime/");
  if (!isCall && !isRuntime) {
    answerJson(w, 404, {{"error", "not found"}});
    return;
  }
  auto token = req.header("X-Bridge-Token");
  if (!token || !sameSecret(*token, token_)) {
    answerJson(w, 403, {{"error", "forbidden"}});
    return;
  }
  if (req.method != "POST") {
    answerJson(w, 405, {{"error", "POST expected"}});
    return;
  }
  std::string name = path.substr(isCall ? std::strlen("/__bridge/call/") : std::strlen("/__bridge/runtime/"));
  std::string body;
  char chunk[16384];
  for (;;) {
    long n = req.readBody(chunk, sizeof chunk);
    if (n < 0) return;  // the client went away
    if (n == 0) break;
    body.append(chunk, static_cast<std::size_t>(n));
    if (body.size() > kMaxCallBody) {
      answerJson(w, 413, {{"error", "arguments too large"}});
      return;
    }
  }
  Reply r;
  if (isCall) {
    r = bridge_->call(name, body.empty() ? std::string_view("[]") : std::string_view(body));
  } else {
    Json args = body.empty() ? Json::array() : Json::parse(body, nullptr, false);
    if (args.is_discarded() || !args.is_array())
      r = {400, {{"error", "arguments are not a JSON array"}}};
    else
      r = bridge_->runtime(name, args);
  }
  answerJson(w, r.status, r.body);
}

base::Err Server::run() {
  auto bound = listen();
  if (!bound.ok()) return bound.err;
  const std::string& hostPort = bound.value;

  bridge_ = std::make_unique<Bridge>(opts_.app, opts_.logger, *this);
  if (opts_.onStartup) opts_.onStartup(bridge_.get());

  signals_.async_wait([this](beast::error_code sec, int) {
    if (!sec) close();
  });
  accept();
  auto guard = net::make_work_guard(ioc_);
  std::thread io([this] { ioc_.run(); });
  announce(hostPort);

  waitForClose();
  logGui(xlog::Level::Info, "http shell closing", {});
  stopIo();
  // Calls to servers end first: a silent server must not hold the way out.
  if (opts_.onClosing) opts_.onClosing();
  endConnections();
  bridge_->detach();
  guard.reset();
  ioc_.stop();
  io.join();

  if (opts_.onShutdown) opts_.onShutdown(bridge_.get());
  leakBridge(std::move(bridge_));
  return "";
}

base::Result<std::string> Server::listen() {
  using R = base::Result<std::string>;
  beast::error_code ec;
  auto ip = net::ip::make_address(addr_.ip, ec);
  if (ec) return R::Fail("CORVEX_HTTP_ADDR: " + ec.message());
  tcp::endpoint ep(ip, addr_.port);
  acceptor_.open(ep.protocol(), ec);
  if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_.bind(ep, ec);
  if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return R::Fail("listen on " + addr_.ip + ":" + std::to_string(addr_.port) + ": " + ec.message());
  const unsigned port = acceptor_.local_endpoint().port();
  std::string hostPort = addr_.ip + ":" + std::to_string(port);
  allowedHosts_ = {asciiLower(hostPort), "localhost:" + std::to_string(port)};
  for (auto& h : allowedHosts_) allowedOrigins_.insert("http://" + h);
  return R::Ok(std::move(hostPort));
}

void Server::announce(const std::string& hostPort) {
  logGui(xlog::Level::Info, "http shell listening", {{"addr", "http://" + hostPort}});
  // The token goes to standard output only: it is what hands the UI's
  // address to the developer, and it never reaches a log file.
  std::printf("corvex: listening on http://%s\n", hostPort.c_str());
  std::printf("corvex: open the UI at http://%s/?token=%s\n", hostPort.c_str(), token_.c_str());
  std::fflush(stdout);
}

void Server::waitForClose() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return closing_; });
}

void Server::stopIo() {
  stopping_ = true;
  std::promise<void> stopped;
  net::post(ioc_, [this, &stopped] {
    beast::error_code cec;
    acceptor_.close(cec);
    signals_.cancel(cec);
    for (auto& s : sessions_) s->stop();
    sessions_.clear();
    stopped.set_value();
  });
  stopped.get_future().wait();
}

void Server::endConnections() {
  // Connections waiting for a request end now; answers being written (the
  // one to the call that asked to quit among them) may finish.
  shutdownConns(SHUT_RD);
  connsEnded(Clock::now() + limits_.closeGrace);
  shutdownConns(SHUT_RDWR);
  // A call ends when its method returns, which a cut connection does not
  // hasten; the way out waits for it a bounded time only.
  abandoned_ = !connsEnded(Clock::now() + limits_.callsGrace);
  if (abandoned_) {
    std::size_t running = 0;
    {
      std::lock_guard lock(connMu_);
      for (auto& c : conns_) running += !c.done;
    }
    logGui(xlog::Level::Warn, "http shell closed with calls still running", {{"calls", std::to_string(running)}});
    // Their threads stay as they are, in memory kept for the rest of the
    // process.
    workers_.joinAll(Clock::now());
  } else {
    // Each has done its work and is ending.
    workers_.joinAll(Clock::time_point::max());
    conns_.clear();
  }
}

void Server::shutdownConns(int how) {
  std::lock_guard lock(connMu_);
  for (auto& c : conns_)
    if (c.fd >= 0) ::shutdown(c.fd, how);
}

bool Server::connsEnded(Clock::time_point deadline) {
  auto allDone = [this] {
    std::lock_guard lock(connMu_);
    for (auto& c : conns_)
      if (!c.done) return false;
    return true;
  };
  while (!allDone() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return allDone();
}

}  // namespace

std::string DialogAnswers::next() {
  std::lock_guard lock(mu_);
  if (path_.empty()) return "";
  std::ifstream in(path_, std::ios::binary);
  if (!in) return "";
  std::string line;
  std::size_t i = 0;
  while (std::getline(in, line)) {
    if (i++ == used_) {
      ++used_;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
  }
  return "";
}

base::Result<BindAddr> parseBindAddr(const std::string& hostPort) {
  using R = base::Result<BindAddr>;
  auto colon = hostPort.rfind(':');
  if (colon == std::string::npos) return R::Fail("CORVEX_HTTP_ADDR must be host:port");
  std::string host = hostPort.substr(0, colon);
  std::string portText = hostPort.substr(colon + 1);
  if (portText.empty() || portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos)
    return R::Fail("CORVEX_HTTP_ADDR: bad port");
  unsigned long port = std::stoul(portText);
  if (port > 65535) return R::Fail("CORVEX_HTTP_ADDR: bad port");
  if (asciiLower(host) == "localhost") host = "127.0.0.1";
  beast::error_code ec;
  auto a = net::ip::make_address_v4(host, ec);
  if (ec || !a.is_loopback()) return R::Fail("CORVEX_HTTP_ADDR must be a loopback address");
  return R::Ok(BindAddr{a.to_string(), static_cast<unsigned short>(port)});
}

base::Err runHttp(const Options& opts, const HttpLimits& limits) {
  const char* addrEnv = std::getenv("CORVEX_HTTP_ADDR");
  auto addr = parseBindAddr(addrEnv && *addrEnv ? addrEnv : "127.0.0.1:0");
  if (!addr.ok()) return addr.err;
  const char* tokenEnv = std::getenv("CORVEX_BRIDGE_TOKEN");
  std::string token = tokenEnv && *tokenEnv ? tokenEnv : randomToken();
  const char* answers = std::getenv("CORVEX_DIALOG_ANSWERS");
  auto server = std::make_unique<Server>(opts, limits, addr.value, std::move(token), answers ? answers : "");
  auto err = server->run();
  // Threads let go at the close still use it: it stays for the rest of
  // the process, and is still known (not a leak).
  if (server->abandoned()) {
    static auto* lingering = new std::vector<Server*>;
    lingering->push_back(server.release());
  }
  return err;
}

}  // namespace shell
