/*
 * Runs a small HTTP/1.1 server on loopback, plain or over TLS, with blocking reads and writes on
 * one thread per connection. A separate accept thread runs the io_context and starts those
 * threads; each parses a request, records it, calls the test's handler and writes the answer
 * through an UpResponse, repeating while the connection is kept alive. Lists shared between these
 * threads and the test are guarded by one mutex. Beside it stand a certificate maker that drives
 * openssl and a listener that never answers.
 */
#include "upstream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace testsupport {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

namespace {
// The casts matter: tolower is undefined for negative values, which a plain char above 127 can be.
bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i])) return false;
  return true;
}

std::string statusLine(int status) {
  auto reason = http::obsolete_reason(http::int_to_status(unsigned(status)));
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason.data(), reason.size()) + "\r\n";
}

std::string headerBlock(const UpHeaders& h) {
  std::string out;
  for (auto& [k, v] : h) out += k + ": " + v + "\r\n";
  return out;
}
}  // namespace

std::string UpRequest::header(std::string_view name) const {
  for (auto& [k, v] : headers)
    if (sameName(k, name)) return v;
  return "";
}

bool UpRequest::has(std::string_view name) const {
  for (auto& [k, v] : headers)
    if (sameName(k, name)) return true;
  return false;
}

// A HEAD answer still states the length a GET would have: for the body "hello" it sends
// Content-Length: 5 and no body. 204 and 304 carry neither length nor body.
void UpResponse::send(int status, UpHeaders headers, std::string_view body) {
  answered_ = true;
  std::string out = statusLine(status) + headerBlock(headers);
  bool noBody = status == 204 || status == 304;
  if (!noBody) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "\r\n";
  if (!head_ && !noBody) out.append(body);
  write_(out);
}

void UpResponse::head(int status, UpHeaders headers) {
  answered_ = true;
  chunked_ = true;
  write_(statusLine(status) + headerBlock(headers) + "Transfer-Encoding: chunked\r\n\r\n");
}

bool UpResponse::chunk(std::string_view data) {
  // A zero-length chunk marks the end of a chunked body, so an empty piece must not reach the
  // wire.
  if (data.empty()) return true;
  char size[32];
  // Chunk sizes are hexadecimal: 26 bytes are announced as "1a".
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  std::string out = size;
  out.append(data);
  out += "\r\n";
  return write_(out);
}

void UpResponse::end() {
  if (chunked_) write_("0\r\n\r\n");
}

// mu guards the fields declared below it up to stopping. The handler is called without it,
// possibly from several connection threads at once, so a handler must protect its own state.
struct Upstream::Impl {
  Handler handler;
  std::optional<ssl::context> tlsCtx;
  net::io_context io;
  // Must stay declared after io, which it is built on and has to be destroyed before.
  tcp::acceptor acceptor{io};
  std::thread acceptThread;

  mutable std::mutex mu;
  std::vector<UpRequest> requests;
  std::vector<std::thread> conns;
  std::vector<int> fds;
  std::function<void(std::string_view)> bodyPiece;
  bool stopping = false;

  // Serves one connection until a read or write fails, the client does not keep it alive, or the
  // handler asks to close. buf outlives each request because a read may already hold the start of
  // the next one.
  template <typename Stream>
  void serve(Stream& stream, int connId) {
    beast::flat_buffer buf;
    // Room for whole socket reads; the default start size reads 512 bytes a time.
    buf.reserve(64 * 1024);
    while (true) {
      http::request_parser<http::string_body> parser;
      // Beast limits request bodies to 1 MB by default, which would cut off large uploads.
      parser.body_limit(std::numeric_limits<std::uint64_t>::max());
      beast::error_code ec;
      http::read_header(stream, buf, parser, ec);
      if (ec) return;
      // How much of the growing body has been reported. If it grows from 100 to 250 bytes, the
      // next piece is the 150 bytes from offset 100.
      std::size_t seen = 0;
      while (!parser.is_done()) {
        http::read_some(stream, buf, parser, ec);
        if (ec) return;
        auto& body = parser.get().body();
        if (body.size() > seen) {
          // Copied under the lock but called outside it, so the callback may use the server's own
          // accessors without deadlocking. Its view is valid during the call only, as the body may
          // move when it grows.
          std::function<void(std::string_view)> f;
          {
            std::lock_guard lock(mu);
            f = bodyPiece;
          }
          if (f) f(std::string_view(body).substr(seen));
          seen = body.size();
        }
      }
      auto& msg = parser.get();
      UpRequest req;
      req.method = std::string(msg.method_string());
      req.target = std::string(msg.target());
      for (auto& f : msg) req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      req.body = msg.body();
      req.connection = connId;
      {
        std::lock_guard lock(mu);
        // Recorded before the handler runs, so a test can see a request whose answer is still
        // being held back.
        requests.push_back(req);
      }
      bool writeFailed = false;
      // The response lives on this stack and writes straight to the stream, so a handler must
      // finish with it before returning.
      UpResponse res(
          [&](std::string_view data) {
            beast::error_code wec;
            net::write(stream, net::buffer(data.data(), data.size()), wec);
            if (wec) writeFailed = true;
            return !wec;
          },
          req.method == "HEAD");
      handler(req, res);
      // hangUp() counts as answered, so it skips this fallback and the connection ends without a
      // byte of reply.
      if (!res.answered()) res.send(500, {}, "no answer");
      if (writeFailed || !msg.keep_alive() || res.closes()) return;
    }
  }

  // Each accept queues the next one. Once an accept fails or stopping is set nothing is queued, so
  // io.run() runs out of work and the accept thread ends.
  void accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket sock) {
      if (ec) return;
      std::lock_guard lock(mu);
      if (stopping) return;
      fds.push_back(sock.native_handle());
      // conns keeps finished threads until the destructor, so numbers run 1, 2, 3 and are not
      // reused.
      int id = int(conns.size()) + 1;
      conns.emplace_back([this, id, s = std::move(sock)]() mutable { connection(std::move(s), id); });
      accept();
    });
  }

  Upstream* owner = nullptr;

  void forget(int fd) {
    std::lock_guard lock(mu);
    std::erase(fds, fd);
  }

  // The descriptor is dropped from the live list before the socket closes,
  // so stopping never shuts down a number the process has reused.
  void connection(tcp::socket sock, int id) {
    owner->connections_++;
    // Read before the move below, after which sock no longer holds the descriptor.
    int fd = sock.native_handle();
    if (tlsCtx) {
      ssl::stream<tcp::socket> stream(std::move(sock), *tlsCtx);
      beast::error_code ec;
      stream.handshake(ssl::stream_base::server, ec);
      if (!ec) {
        serve(stream, id);
        stream.shutdown(ec);
      }
      forget(fd);
    } else {
      serve(sock, id);
      beast::error_code ec;
      sock.shutdown(tcp::socket::shutdown_both, ec);
      forget(fd);
    }
  }
};

Upstream::Upstream(Handler handler, std::optional<Tls> tls) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->owner = this;
  if (tls) {
    tls_ = true;
    impl_->tlsCtx.emplace(ssl::context::tls_server);
    impl_->tlsCtx->use_certificate_chain_file(tls->certFile);
    impl_->tlsCtx->use_private_key_file(tls->keyFile, ssl::context::pem);
  }
  tcp::endpoint ep(net::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  // Binding to port 0 lets the system choose; the real number is known only from here on.
  port_ = impl_->acceptor.local_endpoint().port();
  // Queued before the thread starts, because io.run() returns at once when it has no work.
  impl_->accept();
  impl_->acceptThread = std::thread([this] { impl_->io.run(); });
}

// The acceptor is closed on its own thread, and shutting down the live sockets wakes connection
// threads blocked on them. The accept thread is joined before conns is taken, so no thread can be
// added afterwards. The connections are joined without the lock, since they need it in forget(). A
// handler that never returns blocks this destructor.
Upstream::~Upstream() {
  net::post(impl_->io, [this] {
    beast::error_code ec;
    impl_->acceptor.close(ec);
  });
  std::vector<std::thread> conns;
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
    for (int fd : impl_->fds) ::shutdown(fd, SHUT_RDWR);
  }
  impl_->acceptThread.join();
  {
    std::lock_guard lock(impl_->mu);
    conns.swap(impl_->conns);
  }
  for (auto& t : conns) t.join();
}

std::string Upstream::url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<UpRequest> Upstream::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

std::size_t Upstream::openConnections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->fds.size();
}

std::size_t Upstream::requestCount() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests.size();
}

// A piece being delivered at this moment may still go to the previous callback, which was copied
// before the swap.
void Upstream::onBodyPiece(std::function<void(std::string_view)> f) {
  std::lock_guard lock(impl_->mu);
  impl_->bodyPiece = std::move(f);
}

TestCerts makeTestCerts(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  TestCerts c{(dir / "ca.crt").string(), (dir / "server.crt").string(), (dir / "server.key").string()};
  std::string d = dir.string();
  std::string ext = (dir / "ext.cnf").string();
  if (FILE* f = std::fopen(ext.c_str(), "w")) {
    std::fputs("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n",
               f);
    std::fclose(f);
  }
  // The keys are left unencrypted so that the server can load them without a passphrase.
  const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  std::string cmd = "cd '" + d + "' && openssl req -x509 " + ec +
                    " -keyout ca.key -out ca.crt -days 2 -subj '/CN=Corvex Test CA'"
                    " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign"
                    " >/dev/null 2>&1 && openssl req " +
                    ec +
                    " -keyout server.key -out server.csr -subj /CN=127.0.0.1 >/dev/null 2>&1"
                    " && openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial"
                    " -out server.crt -days 2 -extfile ext.cnf >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl could not make the test certificates");
  return c;
}

SilentServer::SilentServer(bool fullBacklog) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  ::listen(fd_, fullBacklog ? 0 : 16);
  if (fullBacklog) {
    for (int i = 0; i < 2; ++i) {
      // Non-blocking, so a connect that cannot complete does not hang the constructor; the pause
      // below gives the handshakes time to fill the queue.
      int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
      fillers_.push_back(c);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Can be called again, as the destructor does: the list is emptied and fd_ reset, so no descriptor
// is closed twice.
void SilentServer::close() {
  for (int c : fillers_) ::close(c);
  fillers_.clear();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace testsupport
