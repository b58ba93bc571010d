#pragma once
// Test-side helpers for the shells: a plain HTTP client, a WebSocket client
// and starting the built program with its output captured.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace shelltest {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

inline unsigned short freePort() {
  net::io_context ioc;
  tcp::acceptor a(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

struct Resp {
  int status = 0;
  std::string body;
  std::string contentType;
  std::string referrerPolicy;
};

// One request on the connection s to the shell at port; host overrides the
// Host header.
inline Resp exchange(tcp::socket& s, unsigned short port, http::verb method, const std::string& target,
                     const std::string& body = "", const std::map<std::string, std::string>& headers = {},
                     std::optional<std::string> host = {}) {
  http::request<http::string_body> req{method, target, 11};
  req.set(http::field::host, host ? *host : "127.0.0.1:" + std::to_string(port));
  for (auto& [k, v] : headers) req.set(k, v);
  req.body() = body;
  req.prepare_payload();
  http::write(s, req);
  beast::flat_buffer buf;
  http::response<http::string_body> res;
  http::read(s, buf, res);
  Resp r;
  r.status = static_cast<int>(res.result_int());
  r.body = res.body();
  r.contentType = std::string(res[http::field::content_type]);
  r.referrerPolicy = std::string(res["Referrer-Policy"]);
  return r;
}

// The same on a fresh connection.
inline Resp request(unsigned short port, http::verb method, const std::string& target, const std::string& body = "",
                    const std::map<std::string, std::string>& headers = {}, std::optional<std::string> host = {}) {
  net::io_context ioc;
  tcp::socket s(ioc);
  s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  return exchange(s, port, method, target, body, headers, std::move(host));
}

// Sends raw bytes on a fresh connection and reads until the shell closes it
// (or 5 s pass): for requests no well-behaved client would write.
inline std::string rawExchange(unsigned short port, const std::string& raw) {
  net::io_context ioc;
  tcp::socket s(ioc);
  s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  net::write(s, net::buffer(raw));
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{s.native_handle(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[65536];
    ssize_t n = ::recv(s.native_handle(), buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

inline Resp call(unsigned short port, const std::string& token, const std::string& method, const std::string& args) {
  return request(port, http::verb::post, "/__bridge/call/" + method, args, {{"X-Bridge-Token", token}});
}

// The events channel of the HTTP shell, read with a deadline.
class EventClient {
 public:
  // Answers the HTTP status of a refused upgrade, 101 when connected.
  // since: the "seq" of the last event a page got before it reconnects.
  int connect(unsigned short port, const std::string& token, const std::string& since = "") {
    ws_.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    beast::error_code ec;
    websocket::response_type res;
    ws_.handshake(res, "127.0.0.1:" + std::to_string(port),
                  "/__bridge/events?token=" + token + (since.empty() ? "" : "&since=" + since), ec);
    return static_cast<int>(res.result_int());
  }
  void send(const std::string& text) {
    ws_.text(true);
    ws_.write(net::buffer(text));
  }
  // The next message, or nothing within the timeout. Messages that came in
  // one piece wait in the stream's own buffer, where a look at the socket
  // would not see them: the read itself is what is timed. A read that timed
  // out leaves the channel unusable.
  std::optional<std::string> next(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::optional<std::string> out;
    ws_.async_read(buf_, [&](beast::error_code ec, std::size_t) {
      if (ec) return;
      out = beast::buffers_to_string(buf_.data());
      buf_.consume(buf_.size());
    });
    ioc_.restart();
    ioc_.run_for(timeout);
    if (!ioc_.stopped()) {
      beast::error_code ec;
      ws_.next_layer().cancel(ec);
      ioc_.run();
    }
    return out;
  }

 private:
  net::io_context ioc_;
  websocket::stream<tcp::socket> ws_{ioc_};
  beast::flat_buffer buf_;
};

// The built program, started in a working directory with extra environment
// (and behind the given command, for example one that switches the user).
class Program {
 public:
  Program(const std::string& exe, const std::string& workDir, const std::map<std::string, std::string>& env,
          const std::vector<std::string>& prefix = {}) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      if (!env.count(kv.substr(0, kv.find('=')))) envs.push_back(kv);
    }
    for (auto& [k, v] : env)
      if (v != "<unset>") envs.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : envs) envp.push_back(s.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addchdir_np(&fa, workDir.c_str());
    std::vector<std::string> args = prefix;
    args.push_back(exe);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    out_ = out[0];
  }
  ~Program() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      int st;
      ::waitpid(pid_, &st, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Reads standard output until a line contains text; answers that line.
  std::optional<std::string> waitLine(const std::string& text,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      for (std::size_t nl; (nl = pending_.find('\n')) != std::string::npos;) {
        std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        output_ += line + "\n";
        if (line.find(text) != std::string::npos) return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char buf[4096];
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      pending_.append(buf, static_cast<std::size_t>(n));
    }
  }
  // Waits for the exit; answers the exit status, or -1 on a signal or timeout.
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int st = 0;
      pid_t r = ::waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        exited_ = true;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  const std::string& output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool exited_ = false;
  std::string pending_;
  std::string output_;
};

}  // namespace shelltest
