#include "cxs/direct.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <cstdlib>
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

DirectHttp::DirectHttp() : stopFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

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

boost::system::error_code DirectHttp::connect(Socket& s, const tcp::resolver::results_type& found) {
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
    // Connecting without blocking, so that the wait can also watch for a
    // stop; a host that never answers would otherwise hold the request for
    // the system's whole connect time-out.
    s.non_blocking(true, ec);
    if (ec) continue;
    const int fd = s.native_handle();
    int rc = ::connect(fd, entry.endpoint().data(), static_cast<socklen_t>(entry.endpoint().size()));
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd p[2] = {{fd, POLLOUT, 0}, {stopFd_, POLLIN, 0}};
      while (::poll(p, stopFd_ >= 0 ? 2 : 1, -1) < 0 && errno == EINTR) {
      }
      if (p[1].revents & POLLIN) return net::error::operation_aborted;
      int soErr = 0;
      socklen_t len = sizeof soErr;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len);
      rc = soErr == 0 ? 0 : -1;
      errno = soErr;
    }
    if (rc != 0) {
      ec = beast::error_code(errno, boost::system::system_category());
      continue;
    }
    s.non_blocking(false, ec);
    if (!ec) return {};
  }
  return ec;
}

std::optional<DirectHttp::Socket> DirectHttp::takeIdle(const std::string& key, bool check) {
  std::lock_guard lock(mu_);
  auto it = idle_.find(key);
  if (it == idle_.end()) return std::nullopt;
  while (!it->second.empty()) {
    Socket s = std::move(it->second.back());
    it->second.pop_back();
    if (!check || stillUsable(s)) return s;
    beast::error_code ec;
    s.close(ec);
  }
  return std::nullopt;
}

void DirectHttp::giveBack(const std::string& key, Socket s) {
  std::lock_guard lock(mu_);
  if (stopped_) return;
  auto& v = idle_[key];
  if (v.size() < kMaxIdlePerServer) v.push_back(std::move(s));
}

base::Err DirectHttp::send(const std::string& method, const Target& t, const reqwell::Headers& headers,
                           const BodyReader* body, std::optional<std::uint64_t> bodySize, const HeadFn& onHead,
                           const DataFn& onData) {
  const std::string key = t.host + ":" + t.port;
  auto failed = [&](const char* step, const beast::error_code& ec) {
    return method + " http://" + t.hostHeader + t.pathQuery + ": " + key + ": " + step + ": " +
           lowerFirst(ec.message());
  };

  http::request<http::buffer_body> rq;
  rq.version(11);
  rq.method_string(method);
  rq.target(t.pathQuery);
  rq.set(http::field::host, t.hostHeader);
  for (auto& [k, v] : headers) rq.insert(k, v);
  const bool bodyMethod = method == "POST" || method == "PUT" || method == "PATCH";
  if (body) {
    if (bodySize)
      rq.content_length(*bodySize);
    else
      rq.chunked(true);
  } else if (bodyMethod) {
    // Methods that carry a body by nature send an empty one rather than none.
    rq.content_length(0);
  }

  // The first piece of the body goes out with the head in one write; it is
  // kept so the request can still be sent again on a fresh connection.
  // The pieces are the calling thread's, kept from one request to the next:
  // allocating and freeing 64 KiB per request makes the allocator hand the
  // memory back to the system each time, which costs more than the request.
  // Not zeroed: every byte is written before it is read.
  thread_local std::unique_ptr<char[]> buffer(new char[kChunk]);
  std::span<char> chunk(buffer.get(), kChunk);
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
    std::optional<Socket> conn = attempt == 0 ? takeIdle(key, !resendable) : std::nullopt;
    if (conn) {
      reused = true;
    } else {
      beast::error_code ec;
      tcp::resolver resolver(ioc_);
      auto found = resolver.resolve(t.host, t.port, ec);
      if (ec) return failed("lookup", ec);
      conn.emplace(ioc_);
      ec = connect(*conn, found);
      if (ec == net::error::operation_aborted) return "request stopped";
      if (ec) return failed("connect", ec);
      beast::error_code oec;
      conn->set_option(tcp::no_delay(true), oec);
      conn->set_option(net::socket_base::keep_alive(true), oec);
    }
    Socket& s = *conn;
    // From here until the socket is kept or closed, a stop shuts it.
    if (!track(s.native_handle())) return "request stopped";
    struct Untrack {
      DirectHttp* d;
      int fd;
      ~Untrack() { d->untrack(fd); }
    } untrack{this, s.native_handle()};

    // Head and first piece.
    beast::error_code ec;
    rq.body().data = firstN ? chunk.data() : nullptr;
    rq.body().size = firstN;
    rq.body().more = !bodyEnded;
    http::request_serializer<http::buffer_body> sr{rq};
    http::write(s, sr, ec);
    if (ec == http::error::need_buffer) ec = {};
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
      rq.body().data = n ? chunk.data() : nullptr;
      rq.body().size = static_cast<std::size_t>(n);
      rq.body().more = n != 0;
      bodyEnded = n == 0;
      http::write(s, sr, ec);
      if (ec == http::error::need_buffer) ec = {};
      if (ec) return ec.message();
    }

    // The answer; interim 1xx heads are skipped.
    thread_local beast::flat_buffer fb;
    fb.clear();
    fb.reserve(kChunk);  // whole socket reads, not the 512 bytes a fresh buffer asks for
    std::optional<http::response_parser<http::buffer_body>> p;
    for (;;) {
      p.emplace();
      p->header_limit(64 * 1024);
      p->body_limit(std::numeric_limits<std::uint64_t>::max());
      if (method == "HEAD") p->skip(true);
      http::read_header(s, fb, *p, ec);
      if (ec) break;
      int st = static_cast<int>(p->get().result_int());
      if (st >= 200 || st == 101) break;
      if (!p->is_done()) break;  // a 1xx with a body is no HTTP
    }
    if (ec) {
      // A kept connection closed under the request before any answer.
      bool nothingCame = fb.size() == 0 && (ec == http::error::end_of_stream || ec == net::error::connection_reset ||
                                           ec == net::error::eof);
      if (reused && attempt == 0 && nothingCame && !moreSent && resendable) continue;
      return ec.message();
    }

    reqwell::Headers got;
    for (auto& f : p->get()) got.emplace_back(std::string(f.name_string()), std::string(f.value()));
    if (!onHead(static_cast<int>(p->get().result_int()), got)) return "transfer stopped by the receiver";

    while (!p->is_done()) {
      p->get().body().data = chunk.data();
      p->get().body().size = chunk.size();
      // Whatever has come is handed on at once, not held until the piece is full.
      http::read_some(s, fb, *p, ec);
      if (ec == http::error::need_buffer) ec = {};
      if (ec) return ec.message();
      std::size_t n = chunk.size() - p->get().body().size;
      if (n > 0 && !onData(chunk.data(), n)) return "transfer stopped by the receiver";
    }
    if (p->get().keep_alive() && fb.size() == 0 && p->get().result_int() != 101) giveBack(key, std::move(s));
    return {};
  }
}

}  // namespace cxs
