#pragma once
// A real HTTP/1.1 server on loopback (plain or TLS) for tests of clients and
// proxies: it records every request, lets the test answer with a whole body
// or in chunks whenever it likes, and reports request body pieces the moment
// they arrive. Started in the constructor on an ephemeral port, stopped and
// joined in the destructor.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

using UpHeaders = std::vector<std::pair<std::string, std::string>>;

struct UpRequest {
  std::string method;
  std::string target;  // path and query as received
  UpHeaders headers;   // names as received
  std::string body;
  int connection = 0;  // which accepted connection carried it (1, 2, ...)

  // The first header of that name (case-insensitive), "" when absent.
  std::string header(std::string_view name) const;
  bool has(std::string_view name) const;
};

// The answer being written. Call send() once, or head() then chunk()s then end().
class UpResponse {
 public:
  explicit UpResponse(std::function<bool(std::string_view)> write, bool headRequest)
      : write_(std::move(write)), head_(headRequest) {}
  // Whole answer with Content-Length.
  void send(int status, UpHeaders headers, std::string_view body = {});
  // Chunked answer: head now, pieces later (each flushed at once).
  void head(int status, UpHeaders headers);
  bool chunk(std::string_view data);
  void end();
  bool answered() const { return answered_; }
  // The connection ends after this request without a word about it: as a
  // server that closes kept connections does (after the answer), or one
  // that went down while the request was on its way (instead of one).
  void closeAfterAnswer() { close_ = true; }
  void hangUp() { close_ = answered_ = true; }
  bool closes() const { return close_; }

 private:
  std::function<bool(std::string_view)> write_;
  bool head_;
  bool answered_ = false;
  bool chunked_ = false;
  bool close_ = false;
};

class Upstream {
 public:
  using Handler = std::function<void(const UpRequest&, UpResponse&)>;
  struct Tls {
    std::string certFile;
    std::string keyFile;
  };

  explicit Upstream(Handler handler, std::optional<Tls> tls = std::nullopt);
  ~Upstream();
  Upstream(const Upstream&) = delete;
  Upstream& operator=(const Upstream&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" or "https://..."
  std::string url() const;
  std::vector<UpRequest> requests() const;
  std::size_t requestCount() const;
  int connections() const { return connections_.load(); }
  // Connections not yet ended by this side.
  std::size_t openConnections() const;
  // Called with each piece of a request body as it is read, before the
  // handler sees the whole request.
  void onBodyPiece(std::function<void(std::string_view)> f);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  bool tls_ = false;
  std::atomic<int> connections_{0};
};

// A server that takes connections and never says a word. With a backlog of
// one that two connections already fill, a further connect is never even
// accepted by the system: it waits in its handshake.
class SilentServer {
 public:
  explicit SilentServer(bool fullBacklog = false);
  ~SilentServer() { close(); }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  void close();
  int port = 0;

 private:
  int fd_ = -1;
  std::vector<int> fillers_;
};

// A throwaway certificate authority and a server certificate signed by it for
// 127.0.0.1 and localhost, made with the openssl tool inside dir.
struct TestCerts {
  std::string caFile;
  std::string certFile;
  std::string keyFile;
};
TestCerts makeTestCerts(const std::filesystem::path& dir);

}  // namespace testsupport
