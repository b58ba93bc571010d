#include "cxs/direct.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <span>

namespace cxs {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kMaxIdlePerServer = 32;
// Request buffers a loop keeps for its next requests: as many as were in
// use at once, up to this.
constexpr std::size_t kMaxSpareBuffers = 32;

// The server's answer, its fields collected as they are read (no field map
// to copy them out of) into a list kept from one answer to the next, and its
// body put where the caller says.
class AnswerParser : public http::basic_parser<false> {
 public:
  explicit AnswerParser(reqwell::Headers& kept) : fields(kept), fill_(kept) {}
  int status = 0;
  reqwell::Headers& fields;  // whole once the head is read
  // Where the next body bytes go, and how many fit there.
  char* out = nullptr;
  std::size_t room = 0;

 private:
  void on_request_impl(http::verb, beast::string_view, beast::string_view, int, beast::error_code&) override {}
  void on_response_impl(int code, beast::string_view, int, beast::error_code&) override { status = code; }
  void on_field_impl(http::field, beast::string_view name, beast::string_view value, beast::error_code&) override {
    fill_.add(std::string_view(name.data(), name.size()), std::string_view(value.data(), value.size()));
  }
  void on_header_impl(beast::error_code&) override { fill_.done(); }
  void on_body_init_impl(const boost::optional<std::uint64_t>&, beast::error_code&) override {}
  std::size_t on_body_impl(beast::string_view body, beast::error_code& ec) override {
    const std::size_t n = std::min(room, body.size());
    if (n > 0) std::memcpy(out, body.data(), n);
    out += n;
    room -= n;
    if (n < body.size()) ec = http::error::need_buffer;
    return n;
  }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, beast::error_code& ec) override {
    return on_body_impl(body, ec);
  }
  void on_finish_impl(beast::error_code&) override {}

  reqwell::HeaderFill fill_;
};

bool set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// A kept connection the server has closed (or that holds stray bytes) is
// not worth a request.
bool stillUsable(tcp::socket& s) {
  char c;
  ssize_t n = ::recv(s.native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// The newest of the kept connections that is worth a request (looked at
// first when check); the ones that are not are closed.
std::optional<tcp::socket> takeUsable(std::vector<tcp::socket>& kept, bool check) {
  while (!kept.empty()) {
    tcp::socket s = std::move(kept.back());
    kept.pop_back();
    if (!check || stillUsable(s)) return s;
    beast::error_code ec;
    s.close(ec);
  }
  return std::nullopt;
}

// Requests that may be sent again when a kept connection turns out to have
// been closed before any answer came (the request never reached the server
// or it answers them the same way twice).
bool replayable(const std::string& method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "TRACE";
}

std::string lowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

}  // namespace

bool environmentProxySet() { return set("http_proxy") || set("all_proxy") || set("ALL_PROXY"); }

namespace {
std::atomic<std::uint64_t> transports{0};
}

DirectHttp::DirectHttp()
    : stopFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), loopKey_(std::to_string(++transports) + "|") {}

DirectHttp::~DirectHttp() {
  if (stopFd_ >= 0) ::close(stopFd_);
}

void DirectHttp::stop() {
  std::lock_guard lock(mu_);
  if (stopped_) return;
  stopped_ = true;
  if (stopFd_ >= 0) {
    std::uint64_t one = 1;
    [[maybe_unused]] auto w = ::write(stopFd_, &one, sizeof one);
  }
  // A blocked read, write or connect returns at once on a shut socket.
  for (int fd : active_) ::shutdown(fd, SHUT_RDWR);
  for (auto& [key, socks] : idle_)
    for (auto& s : socks) {
      beast::error_code ec;
      s.close(ec);
    }
  idle_.clear();
}

bool DirectHttp::track(int fd) {
  std::lock_guard lock(mu_);
  if (stopped_) return false;
  active_.push_back(fd);
  return true;
}

void DirectHttp::untrack(int fd) {
  std::lock_guard lock(mu_);
  for (auto it = active_.begin(); it != active_.end(); ++it)
    if (*it == fd) {
      active_.erase(it);
      return;
    }
}

// Connects without blocking, so that the wait can also watch for a stop; a
// host that never answers would otherwise hold the request for the system's
// whole connect time-out. wait(fd, ec) waits for the connect to end and says
// false when a stop ended it; ready(s, protocol) readies the connected socket.
template <class Wait, class Ready>
boost::system::error_code DirectHttp::connectWith(Socket& s, const tcp::resolver::results_type& found, Wait wait,
                                                  Ready ready) {
  beast::error_code ec = net::error::host_not_found;
  for (auto& entry : found) {
    beast::error_code cec;
    if (s.is_open()) s.close(cec);
    s.open(entry.endpoint().protocol(), ec);
    if (ec) continue;
    if (!track(s.native_handle())) return net::error::operation_aborted;
    struct Untrack {
      DirectHttp* d;
      int fd;
      ~Untrack() { d->untrack(fd); }
    } untrack{this, s.native_handle()};
    s.non_blocking(true, ec);
    if (ec) continue;
    const int fd = s.native_handle();
    int rc = ::connect(fd, entry.endpoint().data(), static_cast<socklen_t>(entry.endpoint().size()));
    if (rc != 0 && errno == EINPROGRESS) {
      beast::error_code wec;
      if (!wait(fd, wec)) return net::error::operation_aborted;
      int soErr = 0;
      socklen_t len = sizeof soErr;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len);
      rc = soErr == 0 && !wec ? 0 : -1;
      errno = soErr ? soErr : wec.value();
    }
    if (rc != 0) {
      ec = beast::error_code(errno, boost::system::system_category());
      continue;
    }
    ec = ready(s, entry.endpoint().protocol());
    if (!ec) return {};
  }
  return ec;
}

boost::system::error_code DirectHttp::connect(Socket& s, const tcp::resolver::results_type& found) {
  return connectWith(
      s, found,
      [this](int fd, beast::error_code&) {
        pollfd p[2] = {{fd, POLLOUT, 0}, {stopFd_, POLLIN, 0}};
        while (::poll(p, stopFd_ >= 0 ? 2 : 1, -1) < 0 && errno == EINTR) {
        }
        return !(p[1].revents & POLLIN);
      },
      [](Socket& c, const tcp&) {
        beast::error_code ec;
        c.non_blocking(false, ec);
        return ec;
      });
}

bool DirectHttp::stopped() { return stopped_; }

boost::system::error_code DirectHttp::connect(Socket& s, const tcp::resolver::results_type& found,
                                              host::Yield& yield) {
  return connectWith(
      s, found,
      [this, &s, &yield](int, beast::error_code& ec) {
        // A stop shuts the sockets it knows; one that came between tracking
        // and the connect found nothing to shut yet, and is seen here.
        if (stopped()) return false;
        s.async_wait(tcp::socket::wait_write, yield[ec]);
        return !stopped();
      },
      [](Socket& c, const tcp& proto) {
        // Waiting for the connect left the socket watched for room to write,
        // which would wake the loop at every acknowledgement from the server
        // for the connection's whole life: it is watched afresh, for reading.
        beast::error_code ec;
        Socket fresh(c.get_executor());
        const int own = c.release(ec);
        if (ec) return ec;
        fresh.assign(proto, own, ec);
        if (ec) {
          ::close(own);
          return ec;
        }
        // Writes are tried without waiting (see YieldStream).
        fresh.non_blocking(true, ec);
        c = std::move(fresh);
        return ec;
      });
}

// Blocking calls on the calling thread, the connections shared by all threads.
class DirectHttp::BlockingIo {
 public:
  BlockingIo(DirectHttp& d, const Target& t) : d_(d), t_(t), key_(t.host + ":" + t.port) {}
  const std::string& key() const { return key_; }

  std::optional<Socket> takeIdle(bool check) {
    std::lock_guard lock(d_.mu_);
    auto it = d_.idle_.find(key_);
    if (it == d_.idle_.end()) return std::nullopt;
    return takeUsable(it->second, check);
  }
  void giveBack(Socket s) {
    std::lock_guard lock(d_.mu_);
    if (d_.stopped_) return;
    auto& v = d_.idle_[key_];
    if (v.size() < kMaxIdlePerServer) v.push_back(std::move(s));
  }
  // Opens a connection; step names what failed.
  beast::error_code open(std::optional<Socket>& conn, const char*& step) {
    beast::error_code ec;
    tcp::resolver resolver(d_.ioc_);
    auto found = resolver.resolve(t_.host, t_.port, ec);
    if (ec) {
      step = "lookup";
      return ec;
    }
    conn.emplace(d_.ioc_);
    step = "connect";
    return d_.connect(*conn, found);
  }
  Socket& stream(Socket& s) { return s; }
  // The pieces are the calling thread's, kept from one request to the next:
  // allocating and freeing 64 KiB per request makes the allocator hand the
  // memory back to the system each time, which costs more than the request.
  // Not zeroed: every byte is written before it is read.
  char* chunk() {
    thread_local std::unique_ptr<char[]> buffer(new char[kChunk]);
    return buffer.get();
  }
  beast::flat_buffer& buffer() {
    thread_local beast::flat_buffer fb;
    return fb;
  }
  reqwell::Headers& fields() {
    thread_local reqwell::Headers kept;
    return kept;
  }

 private:
  DirectHttp& d_;
  const Target& t_;
  std::string key_;
};

namespace {

// A loop's own idle connections and request buffers, used only by the loop's
// thread and gone with the loop.
class LoopPool : public net::execution_context::service {
 public:
  static net::execution_context::id id;
  explicit LoopPool(net::execution_context& ctx) : service(ctx) {}

  struct Scratch {
    std::unique_ptr<char[]> chunk{new char[kChunk]};
    beast::flat_buffer fb;
    reqwell::Headers fields;
    std::string poolKey;
  };
  std::map<std::string, std::vector<tcp::socket>> idle;
  std::vector<std::unique_ptr<Scratch>> spare;

 private:
  void shutdown() override {
    idle.clear();
    spare.clear();
  }
};

net::execution_context::id LoopPool::id;

// Beast's blocking algorithms over a socket of the loop: each call waits
// through the coroutine instead of blocking the thread.
class YieldStream : public host::ThrowingIo<YieldStream> {
 public:
  using ThrowingIo::read_some;
  using ThrowingIo::write_some;
  YieldStream(tcp::socket& s, host::Yield& y) : s_(s), y_(y) {}
  template <class Buffers>
  std::size_t read_some(const Buffers& b, beast::error_code& ec) {
    return host::loopRead(s_, b, y_, ec);
  }
  // A write is tried at once: there is room for it nearly always, and a
  // write that needs no wait needs no turn through the loop either.
  template <class Buffers>
  std::size_t write_some(const Buffers& b, beast::error_code& ec) {
    std::size_t n = s_.write_some(b, ec);
    if (ec != net::error::would_block) return n;
    return s_.async_write_some(b, y_[ec]);
  }

 private:
  tcp::socket& s_;
  host::Yield& y_;
};

}  // namespace

class DirectHttp::LoopIo {
 public:
  LoopIo(DirectHttp& d, const Target& t, host::Yield& y)
      : d_(d), t_(t), y_(y), ioc_(y.handler_.get_executor().context()),
        pool_(net::use_service<LoopPool>(ioc_)) {
    if (pool_.spare.empty()) {
      scratch_ = std::make_unique<LoopPool::Scratch>();
    } else {
      scratch_ = std::move(pool_.spare.back());
      pool_.spare.pop_back();
    }
    // Written into the kept buffer: a key built afresh cost an allocation a request.
    scratch_->poolKey.assign(d.loopKey_).append(t.host).append(":").append(t.port);
  }
  ~LoopIo() {
    if (pool_.spare.size() < kMaxSpareBuffers) pool_.spare.push_back(std::move(scratch_));
  }
  LoopIo(const LoopIo&) = delete;
  LoopIo& operator=(const LoopIo&) = delete;
  std::string key() const { return t_.host + ":" + t_.port; }

  std::optional<Socket> takeIdle(bool check) {
    if (d_.stopped()) return std::nullopt;
    auto it = pool_.idle.find(scratch_->poolKey);
    if (it == pool_.idle.end()) return std::nullopt;
    return takeUsable(it->second, check);
  }
  void giveBack(Socket s) {
    if (d_.stopped()) return;
    auto& v = pool_.idle[scratch_->poolKey];
    if (v.size() < kMaxIdlePerServer) v.push_back(std::move(s));
  }
  beast::error_code open(std::optional<Socket>& conn, const char*& step) {
    beast::error_code ec;
    tcp::resolver::results_type found;
    // An address needs no lookup; a name is looked up without holding the loop.
    auto ip = net::ip::make_address(t_.host, ec);
    if (!ec) {
      found = tcp::resolver::results_type::create(tcp::endpoint(ip, static_cast<unsigned short>(std::stoi(t_.port))),
                                                  t_.host, t_.port);
    } else {
      tcp::resolver resolver(ioc_);
      found = resolver.async_resolve(t_.host, t_.port, y_[ec]);
      if (ec) {
        step = "lookup";
        return ec;
      }
    }
    conn.emplace(ioc_);
    step = "connect";
    return d_.connect(*conn, found, y_);
  }
  YieldStream stream(Socket& s) { return YieldStream(s, y_); }
  char* chunk() { return scratch_->chunk.get(); }
  beast::flat_buffer& buffer() { return scratch_->fb; }
  reqwell::Headers& fields() { return scratch_->fields; }

 private:
  DirectHttp& d_;
  const Target& t_;
  host::Yield& y_;
  net::io_context& ioc_;
  LoopPool& pool_;
  std::unique_ptr<LoopPool::Scratch> scratch_;
};

base::Err DirectHttp::send(const std::string& method, const Target& t, const reqwell::Headers& headers,
                           const BodyReader* body, std::optional<std::uint64_t> bodySize, const HeadFn& onHead,
                           const DataFn& onData) {
  BlockingIo io(*this, t);
  return exchange(io, method, t, headers, body, bodySize, onHead, onData);
}

base::Err DirectHttp::send(const std::string& method, const Target& t, const reqwell::Headers& headers,
                           const BodyReader* body, std::optional<std::uint64_t> bodySize, const HeadFn& onHead,
                           const DataFn& onData, host::Yield& yield) {
  LoopIo io(*this, t, yield);
  return exchange(io, method, t, headers, body, bodySize, onHead, onData);
}

template <class Io>
base::Err DirectHttp::exchange(Io& io, const std::string& method, const Target& t, const reqwell::Headers& headers,
                               const BodyReader* body, std::optional<std::uint64_t> bodySize, const HeadFn& onHead,
                               const DataFn& onData) {
  auto failed = [&](const char* step, const beast::error_code& ec) {
    return method + " http://" + t.hostHeader + t.pathQuery + ": " + io.key() + ": " + step + ": " +
           lowerFirst(ec.message());
  };

  // The head is written out by hand: a serializer's field map costs more
  // than the whole exchange of a small API call.
  std::string head;
  head.reserve(256 + t.pathQuery.size());
  head += method;
  head += ' ';
  head += t.pathQuery;
  head += " HTTP/1.1\r\nHost: ";
  head += t.hostHeader;
  head += "\r\n";
  for (auto& [k, v] : headers) {
    if (!host::fieldWritable(k, v)) continue;
    head += k;
    head += ": ";
    head += v;
    head += "\r\n";
  }
  const bool bodyMethod = method == "POST" || method == "PUT" || method == "PATCH";
  const bool chunked = body && !bodySize;
  if (body && bodySize)
    head += "Content-Length: " + std::to_string(*bodySize) + "\r\n";
  else if (chunked)
    head += "Transfer-Encoding: chunked\r\n";
  else if (bodyMethod)
    head += "Content-Length: 0\r\n";  // methods that carry a body by nature send an empty one rather than none
  head += "\r\n";
  // One write: the head while unsent, a piece of body (framed as a chunk
  // when chunked), and the last chunk.
  auto put = [&](auto& s, bool withHead, const char* data, std::size_t n, bool last, beast::error_code& ec) {
    char size[24] = "";
    std::size_t sizeLen = 0;
    if (chunked && n > 0) sizeLen = static_cast<std::size_t>(std::snprintf(size, sizeof size, "%zx\r\n", n));
    const std::array<net::const_buffer, 5> bufs{
        net::buffer(head.data(), withHead ? head.size() : 0), net::buffer(size, sizeLen), net::buffer(data, n),
        net::buffer("\r\n", sizeLen ? 2 : 0), net::buffer("0\r\n\r\n", chunked && last ? 5 : 0)};
    net::write(s, bufs, ec);
  };

  // The first piece of the body goes out with the head in one write; it is
  // kept so the request can still be sent again on a fresh connection.
  std::span<char> chunk(io.chunk(), kChunk);
  std::size_t firstN = 0;
  bool bodyEnded = !body;
  if (body) {
    long n = (*body)(chunk.data(), chunk.size());
    if (n < 0) return "reading the request body failed";
    firstN = static_cast<std::size_t>(n);
    bodyEnded = n == 0;
  }

  // A request that is sent again when its kept connection turns out closed
  // needs no look at the connection first.
  const bool resendable = replayable(method) && !body;
  for (int attempt = 0;; ++attempt) {
    bool reused = false;
    std::optional<Socket> conn = attempt == 0 ? io.takeIdle(!resendable) : std::nullopt;
    if (conn) {
      reused = true;
    } else {
      const char* step = "";
      auto ec = io.open(conn, step);
      if (ec == net::error::operation_aborted) return "request stopped";
      if (ec) return failed(step, ec);
      beast::error_code oec;
      conn->set_option(tcp::no_delay(true), oec);
      conn->set_option(net::socket_base::keep_alive(true), oec);
    }
    Socket& sock = *conn;
    // From here until the socket is kept or closed, a stop shuts it.
    if (!track(sock.native_handle())) return "request stopped";
    struct Untrack {
      DirectHttp* d;
      int fd;
      ~Untrack() { d->untrack(fd); }
    } untrack{this, sock.native_handle()};
    auto&& s = io.stream(sock);

    // Head and first piece.
    beast::error_code ec;
    put(s, true, chunk.data(), firstN, bodyEnded, ec);
    if (ec) {
      if (reused && attempt == 0) continue;  // the kept connection was gone: nothing reached the server
      return ec.message();
    }
    // The rest of the body, read on only now that the server has the head.
    bool moreSent = false;
    while (!bodyEnded) {
      long n = (*body)(chunk.data(), chunk.size());
      if (n < 0) return "reading the request body failed";
      moreSent = true;
      bodyEnded = n == 0;
      put(s, false, chunk.data(), static_cast<std::size_t>(n), bodyEnded, ec);
      if (ec) return ec.message();
    }

    // The answer; interim 1xx heads are skipped.
    beast::flat_buffer& fb = io.buffer();
    fb.clear();
    fb.reserve(kChunk);  // whole socket reads, not the 512 bytes a fresh buffer asks for
    std::optional<AnswerParser> p;
    for (;;) {
      p.emplace(io.fields());
      p->header_limit(64 * 1024);
      p->body_limit(std::numeric_limits<std::uint64_t>::max());
      if (method == "HEAD") p->skip(true);
      http::read_header(s, fb, *p, ec);
      if (ec) break;
      if (p->status >= 200 || p->status == 101) break;
      if (!p->is_done()) break;  // a 1xx with a body is no HTTP
    }
    if (ec) {
      // A kept connection closed under the request before any answer.
      bool nothingCame = fb.size() == 0 && (ec == http::error::end_of_stream || ec == net::error::connection_reset ||
                                           ec == net::error::eof);
      if (reused && attempt == 0 && nothingCame && !moreSent && resendable) continue;
      return ec.message();
    }

    if (!onHead(p->status, p->fields)) return "transfer stopped by the receiver";

    while (!p->is_done()) {
      p->out = chunk.data();
      p->room = chunk.size();
      // Whatever has come is handed on at once, not held until the piece is full.
      http::read_some(s, fb, *p, ec);
      if (ec == http::error::need_buffer) ec = {};
      if (ec) return ec.message();
      std::size_t n = chunk.size() - p->room;
      if (n > 0 && !onData(chunk.data(), n)) return "transfer stopped by the receiver";
    }
    if (p->keep_alive() && fb.size() == 0 && p->status != 101) io.giveBack(std::move(sock));
    return {};
  }
}

}  // namespace cxs
