// The API proxy behind the HTTP shell's request path: what the server
// learns of the UI's side, many clients at once, and the shell's limits and
// way out on that path.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <thread>

#include "app/app.h"
#include "cxs/proxy.h"
#include "shell/http_shell.h"
#include "shell/shell_client.h"
#include "shell/shell_rig.h"
#include "support.h"
#include "upstream.h"

namespace {

using namespace testsupport;
using namespace shelltest;

// A connection to the shell whose reads give up after a while, so that a
// shell that never answers fails the test rather than hanging it.
struct Client {
  explicit Client(unsigned short port) : s(ioc) {
    s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    timeval tv{5, 0};
    ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  void send(const std::string& raw) { net::write(s, net::buffer(raw)); }
  // The next answer; status 0 when none came.
  Resp next() {
    beast::error_code ec;
    http::response<http::string_body> res;
    http::read(s, buf, res, ec);
    if (ec) return {};
    return {static_cast<int>(res.result_int()), res.body(), "", ""};
  }
  net::io_context ioc;
  tcp::socket s;
  beast::flat_buffer buf;
};

class ProxyBehindHttpShell : public Sandbox, protected ShellRig {
 protected:
  // Starts the shell in front of the server at api, as in the program.
  void start(const std::string& api) {
    ASSERT_EQ(reg.UseCxsApi("Europe|" + api + "|127.0.0.1:21"), "");
    ASSERT_EQ(reg.SetCxsAddr("Europe"), "");
    prepareShell("0123456789abcdef0123456789abcdef");
    auto proxy = std::make_shared<cxs::ApiProxy>(reg);
    opts.fallback = cxs::NewApiProxy(proxy);
    opts.onClosing = [proxy] { proxy->stop(); };
    opts.onStartup = [this](host::Context* c) { ctx = c; };
    runner = std::thread([this] {
      shell::runHttp(opts, limits);
      done = true;
    });
    ASSERT_TRUE(waitFor([&] { return ctx.load() != nullptr; }));
  }
  void TearDown() override {
    if (ctx.load() && !done) ctx.load()->quit();
    if (runner.joinable()) runner.join();
    for (auto v : {"CORVEX_HTTP_ADDR", "CORVEX_BRIDGE_TOKEN"}) ::unsetenv(v);
    Sandbox::TearDown();
  }
  std::string get(const std::string& target) const {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  }
  std::string post(const std::string& target, const std::string& body) const {
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  cxs::Registry reg;
  shell::HttpLimits limits;
};

TEST_F(ProxyBehindHttpShell, ForwardingHeadersComeFromTheShellsRequest) {
  Upstream up([](const UpRequest& r, UpResponse& w) {
    nlohmann::json j{{"proto", r.header("X-Forwarded-Proto")},
                     {"host", r.header("X-Forwarded-Host")},
                     {"for", r.header("X-Forwarded-For")},
                     {"target", r.target}};
    w.send(200, {{"Content-Type", "application/json"}}, j.dump());
  });
  start(up.url());

  struct Case {
    std::string host;
    std::map<std::string, std::string> headers;
  } cases[] = {
      {"127.0.0.1:" + std::to_string(port), {}},
      // A browser's own forwarding headers do not reach the server.
      {"localhost:" + std::to_string(port), {{"X-Forwarded-Proto", "https"}, {"X-Forwarded-Host", "evil.example"}}},
  };
  for (auto& c : cases) {
    auto r = request(port, http::verb::get, "/cxs/user?x=1", "", c.headers, c.host);
    ASSERT_EQ(r.status, 200) << c.host << " " << r.body;
    auto j = nlohmann::json::parse(r.body);
    EXPECT_EQ(j["proto"], "http") << c.host;
    EXPECT_EQ(j["host"], c.host);
    EXPECT_EQ(j["for"], "127.0.0.1") << c.host;
    EXPECT_EQ(j["target"], "/cxs/user?x=1") << c.host;
  }
}

// The proxy writes each request's and each answer's header lines over the
// ones its thread used before: lines of one exchange, long or short, never
// show up in the next one on the same connection.
TEST_F(ProxyBehindHttpShell, HeaderLinesOfOneExchangeNeverReachTheNext) {
  Upstream up([](const UpRequest& r, UpResponse& w) {
    UpHeaders h;
    if (r.has("X-Tag")) h.emplace_back("X-Echo", r.header("X-Tag"));
    w.send(200, h, (r.has("X-Tag") ? "tag=" + r.header("X-Tag") : "untagged") + " for=" + r.header("X-Forwarded-For"));
  });
  start(up.url());
  Client cl(port);
  const std::string tags[] = {"a-tag-longer-than-a-short-string-holds", "", "b", "", "c",
                              "d-also-long-enough-to-allocate"};
  for (auto& tag : tags) {
    std::string raw = "GET /cxs/tag HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    if (!tag.empty()) raw += "X-Tag: " + tag + "\r\n";
    cl.send(raw + "\r\n");
    beast::error_code ec;
    http::response<http::string_body> res;
    http::read(cl.s, cl.buf, res, ec);
    ASSERT_FALSE(ec) << tag << ": " << ec.message();
    EXPECT_EQ(res.result_int(), 200u) << tag;
    EXPECT_EQ(res.body(), (tag.empty() ? "untagged" : "tag=" + tag) + " for=127.0.0.1") << tag;
    EXPECT_EQ(std::string(res["X-Echo"]), tag) << "the answer's lines are this answer's own";
  }
}

// Clients that send their requests back to back on kept connections, many
// at once, each get every answer in order, bodies framed apart, over a few
// connections to the server that the loops keep.
TEST_F(ProxyBehindHttpShell, PipelinedRequestsOfManyClientsKeepTheirOrder) {
  Upstream up([](const UpRequest& r, UpResponse& w) { w.send(200, {}, r.method + " " + r.target + " " + r.body); });
  start(up.url());
  constexpr int kClients = 8, kBatches = 4, kPipelined = 5;
  std::atomic<int> right{0};
  std::vector<std::string> wrong(kClients);
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c)
    clients.emplace_back([&, c] {
      Client cl(port);
      for (int b = 0; b < kBatches; ++b) {
        std::string raw;
        std::vector<std::string> want;
        for (int i = 0; i < kPipelined; ++i) {
          const std::string target =
              "/cxs/echo?c=" + std::to_string(c) + "&b=" + std::to_string(b) + "&i=" + std::to_string(i);
          if (i % 2) {
            const std::string body = "body-" + std::to_string(c * 1000 + b * 10 + i);
            raw += post(target, body);
            want.push_back("POST " + target + " " + body);
          } else {
            raw += get(target);
            want.push_back("GET " + target + " ");
          }
        }
        cl.send(raw);
        for (auto& w : want) {
          auto r = cl.next();
          if (r.status == 200 && r.body == w)
            ++right;
          else if (wrong[c].empty())
            wrong[c] = std::to_string(r.status) + " " + r.body + " instead of " + w;
        }
      }
    });
  for (auto& t : clients) t.join();
  for (auto& w : wrong) EXPECT_EQ(w, "");
  EXPECT_EQ(right, kClients * kBatches * kPipelined);
  EXPECT_LE(up.connections(), kClients) << "connections to the server are kept and reused";
}

// Requests waiting on a slow server hold up no other: fresh ones are
// answered meanwhile.
TEST_F(ProxyBehindHttpShell, RequestsWaitingOnTheServerHoldUpNoOther) {
  std::mutex mu;
  std::condition_variable cv;
  int holding = 0;
  bool released = false;
  Upstream up([&](const UpRequest& r, UpResponse& w) {
    if (r.target == "/cxs/slow") {
      std::unique_lock l(mu);
      ++holding;
      cv.notify_all();
      cv.wait(l, [&] { return released; });
    }
    w.send(200, {}, "answer to " + r.target);
  });
  start(up.url());
  auto release = [&] {
    std::lock_guard l(mu);
    released = true;
    cv.notify_all();
  };

  constexpr int kSlow = 20;
  std::vector<std::unique_ptr<Client>> slow;
  for (int i = 0; i < kSlow; ++i) {
    slow.push_back(std::make_unique<Client>(port));
    slow.back()->send(get("/cxs/slow"));
  }
  bool allHeld;
  {
    std::unique_lock l(mu);
    allHeld = cv.wait_for(l, std::chrono::seconds(5), [&] { return holding == kSlow; });
  }
  if (!allHeld) release();
  ASSERT_TRUE(allHeld) << holding << " of " << kSlow << " reached the server";

  for (int i = 0; i < 8; ++i) {
    Client quick(port);
    quick.send(get("/cxs/quick"));
    EXPECT_EQ(quick.next().body, "answer to /cxs/quick") << i;
  }
  release();
  for (auto& c : slow) EXPECT_EQ(c->next().body, "answer to /cxs/slow");
}

// The shell's limits hold on the loops too: a body that stops coming is cut
// off after the io time, and the server's request ends with it.
TEST_F(ProxyBehindHttpShell, StalledRequestBodyIsCutOffInTime) {
  std::atomic<int> arrived{0};
  Upstream up([&](const UpRequest&, UpResponse& w) {
    ++arrived;
    w.send(200, {}, "whole");
  });
  limits.io = std::chrono::milliseconds(500);
  start(up.url());
  Client cl(port);
  const std::string head =
      "POST /cxs/upload HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nContent-Length: 100000\r\n\r\n";
  auto t0 = std::chrono::steady_clock::now();
  cl.send(head + std::string(10, 'x'));
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::recv(cl.s.native_handle(), buf, sizeof buf, 0)) > 0;) got.append(buf, n);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3)) << "the connection must close";
  EXPECT_TRUE(got.starts_with("HTTP/1.1 502 ")) << got;
  EXPECT_EQ(arrived, 0) << "a body cut short is no request";
}

// The way out: stopping the proxy ends the requests on the loops that wait
// on a server that never answers, so the shell closes in time.
TEST_F(ProxyBehindHttpShell, ClosingEndsRequestsWaitingOnASilentServer) {
  for (bool fullBacklog : {false, true}) {
    SCOPED_TRACE(fullBacklog ? "connect never completes" : "answer never comes");
    SilentServer silent(fullBacklog);
    start("http://127.0.0.1:" + std::to_string(silent.port));
    Client cl(port);
    cl.send(get("/cxs/user"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_FALSE(done.load());
    auto t0 = std::chrono::steady_clock::now();
    ctx.load()->quit();
    bool closed = waitFor([&] { return done.load(); }, std::chrono::seconds(3));
    silent.close();  // releases a request that the stop did not end
    runner.join();
    EXPECT_TRUE(closed);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    EXPECT_EQ(cl.next().status, 502);
    ctx = nullptr;
    done = false;
  }
}

}  // namespace
