// The HTTP shell in-process: events both ways over the WebSocket, streaming
// through the fallback, dialogs answered from a file, closing.
#include "shell/http_shell.h"

#include <poll.h>
#include <sched.h>
#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <thread>

#include "app/app.h"
#include "binx/standin_util.h"
#include "shell_client.h"
#include "shell_rig.h"
#include "support.h"

namespace {

using namespace shelltest;
using testsupport::waitFor;

const std::string kToken = "0123456789abcdef0123456789abcdef";

class HttpShellTest : public testsupport::Sandbox, protected ShellRig {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    ::setenv("CORVEX_DIALOG_ANSWERS", (dir / "answers.txt").c_str(), 1);
    prepareShell(kToken);
    // Stands in for the API proxy: counts the body it streams in and answers
    // a body of unknown length.
    opts.fallback = [this](host::HttpRequest& req, host::ResponseWriter& res) {
      {
        std::lock_guard l(holdMu);
        seen.push_back(req.method + " " + req.target);
      }
      if (req.target == "/hold") {  // a server that answers only when released
        std::unique_lock l(holdMu);
        ++holding;
        holdCv.wait(l, [this] { return released; });
        --holding;
        l.unlock();
        res.writeHead(200, {{"Content-Length", "4"}});
        res.writeBody("held", 4);
        res.finish();
        return;
      }
      if (req.target == "/stuck") {  // a call that ends only when the test says so, closing or not
        std::unique_lock l(holdMu);
        ++stuck;
        holdCv.wait(l, [this] { return unstuck; });
        --stuck;
        holdCv.notify_all();
        return;
      }
      if (req.target == "/policy") {  // how the serving thread is scheduled
        std::string p = std::to_string(sched_getscheduler(0));
        res.writeHead(200, {{"Content-Length", std::to_string(p.size())}});
        res.writeBody(p.data(), p.size());
        res.finish();
        return;
      }
      if (req.target == "/fields") {  // fields a careless handler might pass on
        res.writeHead(200, {{"X-Fine", "yes"},
                            {"X-Split", "a\r\nSet-Cookie: s=1"},
                            {"Bad Name", "x"},
                            {"X-Content-Type-Options", "nosniff"},
                            {"Content-Length", "2"}});
        res.writeBody("ok", 2);
        res.finish();
        return;
      }
      if (req.target == "/broken") {  // a source that fails after 10 of 1000 bytes
        res.writeHead(200, {{"Content-Length", "1000"}});
        res.writeBody("0123456789", 10);
        res.abort();
        return;
      }
      std::size_t total = 0;
      char buf[7000];
      for (long n; (n = req.readBody(buf, sizeof buf)) > 0;) total += static_cast<std::size_t>(n);
      res.writeHead(200, {{"Content-Type", "text/plain"}});
      std::string piece(100000, 'x');
      for (int i = 0; i < 30; ++i)
        if (!res.writeBody(piece.data(), piece.size())) return;
      std::string tail = req.method + " " + req.target + " " + std::to_string(total);
      res.writeBody(tail.data(), tail.size());
      res.finish();
    };
    opts.onStartup = [this](host::Context* c) { ctx = c; };
    opts.onShutdown = [this](host::Context* c) { shutdownSawCtx = (c == ctx); };
    // Stands in for stopping the API proxy: held requests end.
    opts.onClosing = [this] {
      closingCalled = true;
      release();
    };
    runner = std::thread([this] {
      err = shell::runHttp(opts, limits);
      done = true;
    });
    ASSERT_TRUE(waitFor([this] {
      try {
        return request(port, http::verb::get, "/__bridge/none").status == 404;
      } catch (...) {
        return false;
      }
    }));
  }
  void TearDown() override {
    if (ctx.load() && !done) ctx.load()->quit();
    release();  // a shell that never called onClosing still gets to close
    {
      std::unique_lock l(holdMu);
      unstuck = true;
      holdCv.notify_all();
      holdCv.wait(l, [this] { return stuck == 0; });
    }
    if (runner.joinable()) runner.join();
    for (auto v : {"CORVEX_HTTP_ADDR", "CORVEX_BRIDGE_TOKEN", "CORVEX_DIALOG_ANSWERS"}) ::unsetenv(v);
    Sandbox::TearDown();
  }

  void release() {
    std::lock_guard l(holdMu);
    released = true;
    holdCv.notify_all();
  }
  int holdingNow() {
    std::lock_guard l(holdMu);
    return holding;
  }
  std::vector<std::string> seenNow() {
    std::lock_guard l(holdMu);
    return seen;
  }
  std::string guiLog() { return testsupport::readFile(dir / "logs" / "gui.log"); }

  shell::HttpLimits limits;
  std::mutex holdMu;
  std::condition_variable holdCv;
  bool released = false;
  int holding = 0;
  bool unstuck = false;
  int stuck = 0;
  std::vector<std::string> seen;
  std::atomic<bool> closingCalled{false};
  bool shutdownSawCtx = false;
  std::string err;
};

TEST_F(HttpShellTest, EventsTravelBothWays) {
  std::mutex mu;
  std::vector<host::Json> got;
  auto removeOne = ctx.load()->on("ftp:put:cancel", [&](const host::Json& v) {
    std::lock_guard l(mu);
    got.push_back(v);
  });
  auto count = [&] {
    std::lock_guard l(mu);
    return got.size();
  };

  EventClient ui;
  ASSERT_EQ(ui.connect(port, kToken), 101);
  ui.send("not json");         // ignored
  ui.send(R"({"data":[1]})");  // no name: ignored
  ui.send(R"({"name":"ftp:put:cancel","data":["a",2]})");
  ui.send(R"({"name":"ftp:put:cancel","data":5})");  // a single value
  ui.send(R"({"name":"ftp:put:cancel"})");           // no values
  ASSERT_TRUE(waitFor([&] { return count() == 3; }));
  {
    std::lock_guard l(mu);
    EXPECT_EQ(got[0], host::Json::parse(R"(["a",2])"));
    EXPECT_EQ(got[1], host::Json::parse("[5]"));
    EXPECT_EQ(got[2], host::Json::array());
  }

  ctx.load()->emit("ip:rtt", host::Json::array({{{"10.1.0.1", 12}}}));
  auto msg = ui.next();
  ASSERT_TRUE(msg);
  auto event = host::Json::parse(*msg);
  ASSERT_TRUE(event.contains("seq") && event["seq"].is_string()) << *msg;
  event.erase("seq");
  EXPECT_EQ(event, host::Json::parse(R"({"name":"ip:rtt","data":[{"10.1.0.1":12}]})"));

  // A removed listener hears nothing more; off removes every listener.
  removeOne();
  int others = 0;
  ctx.load()->on("ftp:get:cancel", [&](const host::Json&) { ++others; });
  ctx.load()->on("ftp:get:cancel", [&](const host::Json&) { ++others; });
  ctx.load()->off("ftp:get:cancel");
  ui.send(R"({"name":"ftp:put:cancel","data":[]})");
  ui.send(R"({"name":"ftp:get:cancel","data":[]})");
  // An event after them proves they were read.
  std::atomic<bool> marker{false};
  ctx.load()->on("marker", [&](const host::Json&) { marker = true; });
  ui.send(R"({"name":"marker"})");
  ASSERT_TRUE(waitFor([&] { return marker.load(); }));
  EXPECT_EQ(count(), 3u);
  EXPECT_EQ(others, 0);
}

// A page whose channel drops (the end of an FTP transfer may come just
// then) names the last event it got when it connects again, and gets what
// it missed, once and in order; another run's number or none gets nothing old.
TEST_F(HttpShellTest, EventsMissedWhileThePageReconnectsAreSentAgain) {
  auto name = [](const std::optional<std::string>& m) {
    return m ? host::Json::parse(*m).value("name", std::string()) : std::string("(none)");
  };
  std::string last;
  {
    EventClient page;
    ASSERT_EQ(page.connect(port, kToken), 101);
    ctx.load()->emit("ftp:put", host::Json::array({50}));
    auto m = page.next();
    ASSERT_TRUE(m);
    last = host::Json::parse(*m)["seq"].get<std::string>();
  }
  ctx.load()->emit("ftp:put:end", host::Json::array({""}));
  ctx.load()->emit("ftp:get:end", host::Json::array({""}));

  EventClient back;
  ASSERT_EQ(back.connect(port, kToken, last), 101);
  EXPECT_EQ(name(back.next()), "ftp:put:end");
  EXPECT_EQ(name(back.next()), "ftp:get:end");
  EXPECT_FALSE(back.next(std::chrono::milliseconds(300)));

  const std::string run = last.substr(0, last.rfind('.'));
  for (const std::string& since : {std::string(), "other." + last.substr(last.rfind('.') + 1), run + ".x"}) {
    SCOPED_TRACE(since);
    EventClient fresh;
    ASSERT_EQ(fresh.connect(port, kToken, since), 101);
    EXPECT_FALSE(fresh.next(std::chrono::milliseconds(300)));
  }
}

TEST_F(HttpShellTest, EventChannelNeedsTheToken) {
  const std::map<std::string, std::string> upgrade = {{"Connection", "Upgrade"},
                                                      {"Upgrade", "websocket"},
                                                      {"Sec-WebSocket-Version", "13"},
                                                      {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
  EXPECT_EQ(request(port, http::verb::get, "/__bridge/events?token=wrong", "", upgrade).status, 403);
  EXPECT_EQ(request(port, http::verb::get, "/__bridge/events?token=", "", upgrade).status, 403);
  EXPECT_EQ(request(port, http::verb::get, "/__bridge/events", "", upgrade).status, 403);
  EXPECT_EQ(request(port, http::verb::get, "/__bridge/events?token=" + kToken).status, 400);  // no upgrade
  EventClient right;
  EXPECT_EQ(right.connect(port, kToken), 101);
}

TEST_F(HttpShellTest, BodiesStreamThroughTheFallbackBothWays) {
  std::string upload(5 * 1024 * 1024 + 3, 'u');
  auto r =
      request(port, http::verb::post, "/cxs/ota/upload?x=1", upload, {{"Content-Type", "application/octet-stream"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body.size(), 3000000 + std::string("POST /cxs/ota/upload?x=1 5242883").size());
  EXPECT_TRUE(r.body.ends_with("POST /cxs/ota/upload?x=1 5242883"));
  EXPECT_EQ(r.referrerPolicy, "no-referrer");
}

TEST_F(HttpShellTest, BrokenOffAnswerClosesTheConnectionShort) {
  net::io_context ioc;
  tcp::socket s(ioc);
  s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  timeval tv{5, 0};  // a kept-alive connection waiting for the rest would hang here
  ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  http::request<http::empty_body> req{http::verb::get, "/broken", 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  http::write(s, req);
  beast::flat_buffer buf;
  http::response<http::string_body> res;
  beast::error_code ec;
  http::read(s, buf, res, ec);
  EXPECT_EQ(ec, http::error::partial_message) << ec.message();
}

// However the shell schedules its own serving threads, what a bridge call
// starts (here the browser) runs as a normal program, also after requests
// for the server on the same connection.
TEST_F(HttpShellTest, ProgramsStartedByBridgeCallsAreScheduledNormally) {
  auto opener = standin::install(dir / "bin", "xdg-open");
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (dir / "bin").c_str(), 1);
  net::io_context ioc;
  tcp::socket s(ioc);
  s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  const std::map<std::string, std::string> token = {{"X-Bridge-Token", kToken}};
  EXPECT_EQ(exchange(s, port, http::verb::get, "/policy").status, 200);
  EXPECT_EQ(
      exchange(s, port, http::verb::post, "/__bridge/runtime/BrowserOpenURL", R"(["http://example.test/"])", token)
          .status,
      200);
  EXPECT_EQ(exchange(s, port, http::verb::get, "/policy").status, 200);
  ::setenv("PATH", oldPath.c_str(), 1);
  ASSERT_TRUE(standin::waitRecords(opener, 1));
  auto rec = standin::records(opener).at(0);
  EXPECT_EQ(rec["argv"].at(1), "http://example.test/");
  EXPECT_EQ(rec["policy"], SCHED_OTHER);
}

TEST_F(HttpShellTest, DialogsTakeTheAnswerFileLineByLine) {
  testsupport::writeFile(dir / "answers.txt", "/data/a.xlsx\r\n\n/data/out\n");
  auto* c = ctx.load();
  EXPECT_EQ(c->openFileDialog("Open", {{"Excel", "*.xlsx"}}), "/data/a.xlsx");
  EXPECT_EQ(c->chooseFolderDialog("Folder"), "");  // an empty line is a cancel
  EXPECT_EQ(c->chooseFolderDialog("Folder"), "/data/out");
  EXPECT_EQ(c->openFileDialog("Open", {}), "");  // no line left
  // Lines added later are taken in turn.
  testsupport::writeFile(dir / "answers.txt", "/data/a.xlsx\r\n\n/data/out\n/data/b.xls\n");
  EXPECT_EQ(c->openFileDialog("Open", {}), "/data/b.xls");
}

TEST_F(HttpShellTest, QuitClosesTheShellAndRunsShutdown) {
  ctx.load()->quit();
  ASSERT_TRUE(waitFor([this] { return done.load(); }));
  runner.join();
  EXPECT_EQ(err, "");
  EXPECT_TRUE(shutdownSawCtx);
  EXPECT_THROW(request(port, http::verb::get, "/"), boost::system::system_error);
  // Background work may still hold the context: it stays valid and inert.
  testsupport::writeFile(dir / "answers.txt", "/data/a.xlsx\n");
  ctx.load()->emit("ip:rtt", host::Json::array());
  EXPECT_EQ(ctx.load()->openFileDialog("Open", {}), "");
  ctx.load()->quit();
}

// Closing does not wait on a server that never answers: the shell ends the
// fallback's calls (onClosing) before it waits for the requests in flight.
TEST_F(HttpShellTest, ClosingEndsRequestsWaitingOnTheServer) {
  std::thread client([&] {
    try {
      request(port, http::verb::get, "/hold");
    } catch (const std::exception&) {
    }
  });
  ASSERT_TRUE(waitFor([&] { return holdingNow() == 1; }));
  ctx.load()->quit();
  bool closed = waitFor([&] { return done.load(); }, std::chrono::seconds(5));
  release();
  client.join();
  EXPECT_TRUE(closed);
  EXPECT_TRUE(closingCalled);
}

// A call that does not end even when the shell closes (a bound method
// waiting on something that never answers) is let go after its grace: the
// shell still closes and runs shutdown.
TEST_F(HttpShellTest, ClosingLetsGoOfCallsThatDoNotEnd) {
  std::thread client([&] {
    try {
      request(port, http::verb::get, "/stuck");
    } catch (const std::exception&) {
    }
  });
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard l(holdMu);
    return stuck == 1;
  }));
  ctx.load()->quit();
  // Generous: the two graces are 2 s each; a hang never ends.
  bool closed = waitFor([&] { return done.load(); }, std::chrono::seconds(20));
  EXPECT_TRUE(closed);
  EXPECT_EQ(err, "");
  EXPECT_TRUE(shutdownSawCtx);
  EXPECT_NE(guiLog().find("http shell closed with calls still running"), std::string::npos) << guiLog();
  {
    std::unique_lock l(holdMu);
    unstuck = true;
    holdCv.notify_all();
    holdCv.wait(l, [this] { return stuck == 0; });
  }
  client.join();
}

// Requests whose body has no known end are refused before anything reads
// them: the connection closes after a 400 and the fallback never sees them.
TEST_F(HttpShellTest, RequestsWithUnknownFramingAreRefused) {
  struct Case {
    const char* what;
    const char* headers;
  } cases[] = {
      {"coding other than chunked", "Transfer-Encoding: gzip\r\n"},
      {"chunked not last", "Transfer-Encoding: chunked, gzip\r\n"},
      {"two lines, chunked first", "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n"},
      {"empty coding", "Transfer-Encoding: \r\n"},
      {"chunked and a length", "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string raw = "POST /cxs/upload HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + c.headers +
                      "\r\n5\r\nhello\r\n0\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                      "\r\n\r\n";
    auto answer = rawExchange(port, raw);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 ")) << answer;
    // One answer, then the connection ends: nothing after it is taken as a request.
    EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << answer;
  }
  // A chunked body still passes.
  std::string ok = "POST /cxs/upload HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                   "\r\nTransfer-Encoding: gzip, chunked\r\nConnection: close\r\n\r\n5\r\nhello\r\n0\r\n\r\n";
  EXPECT_TRUE(rawExchange(port, ok).starts_with("HTTP/1.1 200 "));
  EXPECT_EQ(seenNow(), std::vector<std::string>{"POST /cxs/upload"});
}

// The head is the shell's to write: a handler's field that holds a line
// break cannot add a field of its own making, and the shell's own fields are
// there once.
TEST_F(HttpShellTest, HandlerFieldsCannotSplitTheHead) {
  auto answer = rawExchange(
      port, "GET /fields HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n");
  auto end = answer.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos) << answer;
  std::string head = answer.substr(0, end + 2);
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << head;
  EXPECT_NE(head.find("\r\nX-Fine: yes\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.find("Set-Cookie"), std::string::npos) << head;
  EXPECT_EQ(head.find("X-Split"), std::string::npos) << head;
  EXPECT_EQ(head.find("Bad Name"), std::string::npos) << head;
  EXPECT_EQ(head.find("nosniff"), head.rfind("nosniff")) << head;
  EXPECT_NE(head.find("\r\nReferrer-Policy: no-referrer\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nConnection: close\r\n"), std::string::npos) << head;
  EXPECT_EQ(answer.substr(end + 4), "ok");
}

// A page of another site that has the token still cannot use the bridge.
TEST_F(HttpShellTest, ForeignOriginsAreRefused) {
  const std::map<std::string, std::string> upgrade = {{"Connection", "Upgrade"},
                                                      {"Upgrade", "websocket"},
                                                      {"Sec-WebSocket-Version", "13"},
                                                      {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
  const std::string own = "http://127.0.0.1:" + std::to_string(port);
  struct Case {
    std::string origin;  // "" = none sent
    int call, events;
  } cases[] = {
      {"", 200, 101},
      {own, 200, 101},
      {"http://localhost:" + std::to_string(port), 200, 101},
      {"http://evil.example", 403, 403},
      {"http://127.0.0.1:" + std::to_string(port + 1), 403, 403},
      {"https://127.0.0.1:" + std::to_string(port), 403, 403},
      {"null", 403, 403},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.origin);
    std::map<std::string, std::string> h = {{"X-Bridge-Token", kToken}};
    auto up = upgrade;
    if (!c.origin.empty()) h["Origin"] = up["Origin"] = c.origin;
    EXPECT_EQ(request(port, http::verb::post, "/__bridge/call/Greet", R"(["x"])", h).status, c.call);
    EXPECT_EQ(request(port, http::verb::post, "/__bridge/runtime/LogInfo", R"(["x"])", h).status, c.call);
    net::io_context ioc;
    tcp::socket s(ioc);
    s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    http::request<http::empty_body> req{http::verb::get, "/__bridge/events?token=" + kToken, 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    for (auto& [k, v] : up) req.set(k, v);
    http::write(s, req);
    beast::flat_buffer buf;
    http::response_parser<http::empty_body> res;
    res.skip(true);
    http::read_header(s, buf, res);
    EXPECT_EQ(static_cast<int>(res.get().result_int()), c.events);
  }
}

class HttpShellLimitsTest : public HttpShellTest {
 protected:
  HttpShellLimitsTest() {
    limits.idle = std::chrono::milliseconds(1000);
    limits.header = std::chrono::milliseconds(1000);
    limits.maxConns = 8;
  }
};

int threadCount() {
  int n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Whether the server has closed the connection within the time.
bool closedBy(tcp::socket& s, std::chrono::milliseconds within) {
  pollfd p{s.native_handle(), POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(within.count())) <= 0) return false;
  char c;
  return ::recv(s.native_handle(), &c, 1, MSG_DONTWAIT) == 0;
}

// Clients that hold connections without using them do not hold the shell:
// idle and slow-header connections are closed in time, and newcomers are
// served while many idle ones come and go.
TEST_F(HttpShellLimitsTest, IdleAndSlowClientsAreClosedInTime) {
  const int before = threadCount();
  net::io_context ioc;
  std::vector<tcp::socket> idle;
  for (int i = 0; i < 40; ++i) {
    idle.emplace_back(ioc);
    idle.back().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  }
  // Normal requests answer at once all the same.
  EXPECT_EQ(request(port, http::verb::get, "/policy").status, 200);
  // No more serving threads than the limit, however many connect.
  EXPECT_TRUE(waitFor([&] { return threadCount() <= before + static_cast<int>(limits.maxConns) + 1; }))
      << threadCount() << " threads, " << before << " before";

  // A header trickling in byte by byte is cut off at its time limit, with 408.
  tcp::socket slow(ioc);
  slow.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Slow: ";
  auto t0 = std::chrono::steady_clock::now();
  std::string got;
  for (std::size_t i = 0; i < head.size() + 40; ++i) {
    char c = i < head.size() ? head[i] : 'a';
    if (::send(slow.native_handle(), &c, 1, MSG_NOSIGNAL) != 1) break;
    pollfd p{slow.native_handle(), POLLIN, 0};
    if (::poll(&p, 1, 200) > 0) {
      char buf[512];
      ssize_t n;
      while ((n = ::recv(slow.native_handle(), buf, sizeof buf, MSG_DONTWAIT)) > 0) got.append(buf, n);
      break;
    }
  }
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_TRUE(got.starts_with("HTTP/1.1 408 ")) << got;
  EXPECT_LT(took, std::chrono::milliseconds(3000));

  // An idle connection is closed once its idle time has passed.
  tcp::socket quiet(ioc);
  quiet.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  EXPECT_TRUE(closedBy(quiet, std::chrono::milliseconds(3000)));
  EXPECT_EQ(request(port, http::verb::get, "/policy").status, 200);
}

// When every connection is busy, a newcomer is refused with 503 and the
// refusals are logged once per interval, not once each.
TEST_F(HttpShellLimitsTest, BusyShellRefusesNewcomersVisibly) {
  std::vector<std::thread> clients;
  for (std::size_t i = 0; i < limits.maxConns; ++i)
    clients.emplace_back([&] {
      // The fixture's own first connections may still hold places for a
      // moment; a holder turned away then tries again.
      for (int tries = 0; tries < 50; ++tries) {
        try {
          if (request(port, http::verb::get, "/hold").status != 503) return;
        } catch (const std::exception&) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  ASSERT_TRUE(waitFor([&] { return holdingNow() == static_cast<int>(limits.maxConns); }));
  for (int i = 0; i < 20; ++i) {
    int status = 0;
    try {
      status = request(port, http::verb::get, "/policy").status;
    } catch (const std::exception&) {
    }
    EXPECT_EQ(status, 503);
  }
  release();
  for (auto& t : clients) t.join();
  EXPECT_EQ(request(port, http::verb::get, "/policy").status, 200);
  auto log = guiLog();
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = log.find("http shell connection refused", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 1u) << log;
  EXPECT_NE(log.find("reason=\"too many connections\""), std::string::npos) << log;
}

// Any local process may connect: clients that each send a head that never
// ends must not fill every place and lock the UI out. At the cap the one
// that has waited longest for its head gives way to the newcomer, so the
// UI's own call is served; their heads are still cut off by the header time.
TEST_F(HttpShellTest, HeadsThatNeverEndGiveWayToTheUi) {
  net::io_context ioc;
  std::vector<tcp::socket> slow;
  const std::string partial = "POST /__bridge/call/Greet HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nX-Bridge-Token: " + kToken + "\r\nX-Never-Ends: ";
  const std::size_t flood = 1500;
  for (std::size_t i = 0; i < flood; ++i) {
    slow.emplace_back(ioc);
    slow.back().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    ASSERT_EQ(::send(slow.back().native_handle(), partial.data(), partial.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(partial.size()));
  }
  for (int i = 0; i < 5; ++i) {
    auto r = call(port, kToken, "Greet", R"(["ops"])");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"("Hello ops, It's show time!")");
  }
  // The flood was turned away by closing, not by answering 503.
  std::size_t closed = 0, refused = 0;
  for (auto& s : slow) {
    char buf[256];
    ssize_t n = ::recv(s.native_handle(), buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) ++closed;
    if (n > 0 && std::string_view(buf, static_cast<std::size_t>(n)).starts_with("HTTP/1.1 503")) ++refused;
  }
  EXPECT_GE(closed, flood - limits.maxConns);
  EXPECT_EQ(refused, 0u);
}

TEST(HttpShellAddr, OnlyLoopbackAddressesAreAccepted) {
  struct Case {
    const char* in;
    bool ok;
    const char* ip;
    unsigned short port;
  } cases[] = {
      {"127.0.0.1:8080", true, "127.0.0.1", 8080},
      {"localhost:0", true, "127.0.0.1", 0},
      {"127.0.0.5:1", true, "127.0.0.5", 1},
      {"0.0.0.0:80", false, "", 0},
      {"192.168.1.10:80", false, "", 0},
      {"127.0.0.1:65536", false, "", 0},
      {"127.0.0.1", false, "", 0},
      {"127.0.0.1:http", false, "", 0},
      {"example.com:80", false, "", 0},
  };
  for (auto& c : cases) {
    auto r = shell::parseBindAddr(c.in);
    EXPECT_EQ(r.ok(), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(r.value.ip, c.ip) << c.in;
      EXPECT_EQ(r.value.port, c.port) << c.in;
    }
  }
}

}  // namespace
