/*
 * Runs the API proxy's serve() in the test process against small servers on local ports. A test
 * registers regions, selects one by name, builds an ApiProxy on that registry and calls serve()
 * with a handmade request and a Writer. It then compares what the Upstream recorded with what the
 * Writer collected. Since serve() returns only once the answer is over, tests that must act midway
 * run it on a second thread and step both sides along with condition variables. The order matters
 * there: a handler that is being held has to be released before the thread is joined.
 */
#include "cxs/proxy.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <thread>

#include "support.h"
#include "upstream.h"
#include "xlog/xlog.h"

using namespace testsupport;
using cxs::Json;

namespace {

// What the shell's worker sees of the answer; safe to read while the proxy
// still writes from its thread.
class Writer : public host::ResponseWriter {
 public:
  void writeHead(int s, const host::Headers& h) override {
    std::lock_guard l(mu_);
    status_ = s;
    headers_ = h;
    ++heads_;
    cv_.notify_all();
  }
  // Appending under the lock and waking waitBody() lets a test act on the part that has arrived
  // while serve() is still running. The largest single write is kept as well, because the joined
  // body cannot tell one huge write from many small ones.
  bool writeBody(const char* d, std::size_t n) override {
    std::lock_guard l(mu_);
    body_.append(d, n);
    biggestWrite_ = std::max(biggestWrite_, n);
    cv_.notify_all();
    return !refuse_;
  }
  // Kept apart from abort(), so that a test can tell a complete answer from one that broke off
  // after some of its body had been passed on.
  void finish() override {
    std::lock_guard l(mu_);
    finished_ = true;
    cv_.notify_all();
  }
  void abort() override {
    std::lock_guard l(mu_);
    aborted_ = true;
    cv_.notify_all();
  }
  // Searches the whole body collected so far, so the needle may be spread over several writes.
  // After five seconds it returns false, which turns a proxy that holds data back into a failed
  // assertion instead of a hang.
  bool waitBody(std::string_view needle) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, std::chrono::seconds(5), [&] { return body_.find(needle) != std::string::npos; });
  }
  int status() const {
    std::lock_guard l(mu_);
    return status_;
  }
  std::string body() const {
    std::lock_guard l(mu_);
    return body_;
  }
  bool finished() const {
    std::lock_guard l(mu_);
    return finished_;
  }
  bool aborted() const {
    std::lock_guard l(mu_);
    return aborted_;
  }
  int heads() const {
    std::lock_guard l(mu_);
    return heads_;
  }
  std::size_t biggestWrite() const {
    std::lock_guard l(mu_);
    return biggestWrite_;
  }
  // Returns the first match only, so repeated headers need a count of their own. The marker for a
  // missing header differs from an empty string, which keeps "absent" and "present but empty"
  // apart.
  std::string header(std::string_view n) const {
    std::lock_guard l(mu_);
    for (auto& [k, v] : headers_)
      if (reqwell::sameName(k, n)) return v;
    return "<none>";
  }

 private:
  // Guards the fields below, and is mutable so that the const getters can lock it. Those getters
  // return copies, since the proxy's thread may change a field as soon as the lock is released.
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int status_ = 0;
  int heads_ = 0;
  host::Headers headers_;
  std::string body_;
  bool finished_ = false;
  bool aborted_ = false;
  bool refuse_ = false;
  std::size_t biggestWrite_ = 0;
};

// A request body fed piece by piece by the test, as a slow client would send it.
class Feed {
 public:
  void push(std::string s) {
    std::lock_guard l(mu_);
    q_.push_back(std::move(s));
    cv_.notify_all();
  }
  // Pieces still queued are delivered first: read() reports the end only when the queue is empty
  // as well.
  void close() {
    std::lock_guard l(mu_);
    closed_ = true;
    cv_.notify_all();
  }
  // Blocks until there is a piece or the end, and returns 0 for the end. A call never joins two
  // pieces, and a piece larger than the buffer is handed out over several calls: 32773 bytes read
  // through a 16384-byte buffer come as 16384, 16384 and 5. Do not push an empty piece, because it
  // would read as 0 too and look like the end.
  long read(char* buf, std::size_t n) {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return !q_.empty() || closed_; });
    if (q_.empty()) return 0;
    auto& f = q_.front();
    std::size_t k = std::min(n, f.size());
    std::memcpy(buf, f.data(), k);
    f.erase(0, k);
    if (f.empty()) q_.pop_front();
    return long(k);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> q_;
  bool closed_ = false;
};

// Builds a request as a shell would hand it over. With a body, the length is declared and readBody
// serves the string in order; without one, contentLength keeps its default and the first read
// reports the end. The scheme and host stay unset, so tests that depend on them fill them in
// afterwards.
host::HttpRequest request(std::string method, std::string target, host::Headers headers,
                          std::shared_ptr<std::string> body = nullptr) {
  host::HttpRequest r;
  r.method = std::move(method);
  r.target = std::move(target);
  r.headers = std::move(headers);
  // This is the address the proxy is expected to add to X-Forwarded-For.
  r.remoteAddr = "127.0.0.1";
  if (body) {
    r.contentLength = body->size();
    // The offset is on the heap and shared, so that it outlives this function and copies of the
    // callback go on from the same position. For the body "{}" and a one-byte buffer, the reads
    // return 1, 1 and then 0.
    auto off = std::make_shared<std::size_t>(0);
    r.readBody = [body, off](char* buf, std::size_t n) -> long {
      std::size_t k = std::min(n, body->size() - *off);
      std::memcpy(buf, body->data() + *off, k);
      *off += k;
      return long(k);
    };
  } else {
    r.readBody = [](char*, std::size_t) -> long { return 0; };
  }
  return r;
}

// The tests that use this handler judge by the status, the recorded requests or their number, and
// do not parse this JSON.
void echo(const UpRequest& r, UpResponse& w) {
  Json j{{"server", "A"}, {"method", r.method}, {"target", r.target}, {"body", r.body}};
  w.send(200, {{"Content-Type", "application/json"}}, j.dump());
}

class ProxyTest : public testsupport::LoggedSandbox {
 protected:
  // A registry whose regions point at the given API addresses.
  void regions(std::initializer_list<std::pair<std::string, std::string>> r) {
    std::string s;
    for (auto& [name, api] : r) s += name + "|" + api + "|127.0.0.1:21,";
    ASSERT_EQ(reg.UseCxsApi(s), "");
  }

  cxs::Registry reg;
};

}  // namespace

// The sign-in forwarding case over plain HTTP and over TLS with a test authority.
class ProxyForwarding : public ProxyTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ProxyForwarding, SignInReachesServerUnchanged) {
  bool tls = GetParam();
  std::optional<TestCerts> certs;
  std::optional<Upstream::Tls> upTls;
  if (tls) {
    certs = makeTestCerts(dir / "certs");
    upTls = Upstream::Tls{certs->certFile, certs->keyFile};
  }
  Upstream up(
      [](const UpRequest& r, UpResponse& w) {
        // The answer mixes headers that must pass, such as k-token and px, with ones that must
        // stop at the proxy. X-Hop is an ordinary name that becomes hop-by-hop because this
        // answer's Connection header lists it.
        w.send(201,
               {{"Content-Type", "application/json"},
                {"k-token", "renewed"},
                {"px", "0,42,20"},
                {"Connection", "X-Hop"},
                {"X-Hop", "1"},
                {"Keep-Alive", "timeout=5"},
                {"Set-Cookie", "a=1"},
                {"Set-Cookie", "b=2"},
                {"set-cookie2", "c=3"},
                {"X-Content-Type-Options", "sniff-away"}},
               R"({"ok":true,"result":"signed"})");
      },
      upTls);
  regions({{"Europe", up.url()}});
  ASSERT_EQ(reg.SetCxsAddr("Europe"), "");
  // In the TLS run the test authority has to be named here, or the handshake fails and the answer
  // is a 502, as UntrustedServerCertificateIs502 shows.
  cxs::ApiProxy proxy(reg, {tls ? certs->caFile : ""});

  auto body = std::make_shared<std::string>(R"({"user":"a@b.c","pwd":"x"})");
  auto req = request("POST", "/cxs/sign-in?lang=en&x=%20y",
                     {{"Host", "127.0.0.1:5555"},
                      {"Content-Type", "application/json"},
                      {"k-token", "tok-1"},
                      {"Content-Length", std::to_string(body->size())},
                      {"Connection", "keep-alive, X-Private"},
                      {"X-Private", "only-this-hop"},
                      {"Keep-Alive", "timeout=5"},
                      {"TE", "trailers"},
                      {"Upgrade", "h2c"},
                      {"Proxy-Authorization", "Basic eA=="},
                      {"X-Forwarded-For", "10.0.0.9"},
                      {"X-Forwarded-Host", "spoofed"},
                      {"Accept", "application/json"},
                      {"Cookie", "other-local-service=secret"},
                      {"Accept", "text/plain"}},
                     body);
  Writer w;
  proxy.serve(req, w);

  ASSERT_EQ(up.requestCount(), 1u);
  auto got = up.requests()[0];
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.target, "/cxs/sign-in?lang=en&x=%20y");
  EXPECT_EQ(got.body, *body);
  EXPECT_EQ(got.header("k-token"), "tok-1");
  EXPECT_EQ(got.header("Content-Type"), "application/json");
  EXPECT_EQ(got.header("Host"), "127.0.0.1:" + std::to_string(up.port()));
  EXPECT_EQ(got.header("X-Forwarded-For"), "10.0.0.9, 127.0.0.1");
  EXPECT_EQ(got.header("X-Forwarded-Host"), "127.0.0.1:5555");
  EXPECT_EQ(got.header("X-Forwarded-Proto"), "http");
  for (auto h : {"X-Private", "Keep-Alive", "TE", "Upgrade", "Proxy-Authorization", "Cookie"})
    EXPECT_FALSE(got.has(h)) << h << " must not pass the proxy";
  int accepts = 0;
  for (auto& [k, v] : got.headers) accepts += reqwell::sameName(k, "Accept");
  EXPECT_EQ(accepts, 2) << "repeated headers pass as they came";

  EXPECT_EQ(w.status(), 201);
  EXPECT_EQ(w.body(), R"({"ok":true,"result":"signed"})");
  EXPECT_TRUE(w.finished());
  EXPECT_EQ(w.header("k-token"), "renewed");
  EXPECT_EQ(w.header("px"), "0,42,20");
  EXPECT_EQ(w.header("X-Hop"), "<none>");
  EXPECT_EQ(w.header("Keep-Alive"), "<none>");
  EXPECT_EQ(w.header("Connection"), "<none>");
  // The server's answer is served from the UI's origin: it sets no cookie
  // there, and a document of it runs sandboxed, in no origin.
  EXPECT_EQ(w.header("Set-Cookie"), "<none>");
  EXPECT_EQ(w.header("Set-Cookie2"), "<none>");
  EXPECT_EQ(w.header("Content-Security-Policy"), "sandbox");
  // The server sent "sniff-away" under this name, so the proxy has to put its own value in its
  // place and not merely add one when the header is missing.
  EXPECT_EQ(w.header("X-Content-Type-Options"), "nosniff");
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, ProxyForwarding, ::testing::Values(false, true),
                         [](auto& i) { return i.param ? std::string("Tls") : std::string("Plain"); });

// What the server learns of the UI's side, for each way a shell hands the
// request over: the window's private scheme has no Host header and reports
// its origin's host; the HTTP shell reports the Host the browser sent.
// Whatever forwarding headers the request itself carried are replaced.
TEST_F(ProxyTest, ForwardingHeadersSayHttpAndTheHostTheUiAddressed) {
  Upstream up(echo);
  regions({{"Europe", up.url()}});
  ASSERT_EQ(reg.SetCxsAddr("Europe"), "");
  cxs::ApiProxy proxy(reg);
  struct Case {
    std::string name, scheme, host;
    host::Headers headers;
    std::string wantHost;  // "" = no X-Forwarded-Host at all
  } cases[] = {
      {"window", "corvex", "app", {{"Accept", "*/*"}}, "app"},
      {"window with forged headers",
       "corvex",
       "app",
       {{"X-Forwarded-Proto", "corvex"}, {"X-Forwarded-Host", "evil.example"}},
       "app"},
      {"http shell", "http", "127.0.0.1:5555", {{"Host", "127.0.0.1:5555"}}, "127.0.0.1:5555"},
      {"http shell, browser says localhost",
       "http",
       "localhost:5555",
       {{"Host", "localhost:5555"}, {"X-Forwarded-Proto", "https"}},
       "localhost:5555"},
      {"handler without the shell's host", "", "", {{"Host", "127.0.0.1:7777"}}, "127.0.0.1:7777"},
      {"nothing to say", "", "", {}, ""},
  };
  std::size_t seen = 0;
  for (auto& c : cases) {
    auto req = request("GET", "/cxs/user", c.headers);
    req.scheme = c.scheme;
    req.host = c.host;
    Writer w;
    proxy.serve(req, w);
    // The count must grow by exactly one per case, otherwise requests().back() below could be the
    // request of an earlier case.
    ASSERT_EQ(up.requestCount(), ++seen) << c.name;
    auto got = up.requests().back();
    // Counting catches a forged header that travels beside the proxy's own, which a look-up of a
    // single value could miss.
    int protos = 0, hosts = 0;
    for (auto& [k, v] : got.headers) {
      protos += reqwell::sameName(k, "X-Forwarded-Proto");
      hosts += reqwell::sameName(k, "X-Forwarded-Host");
    }
    EXPECT_EQ(protos, 1) << c.name;
    EXPECT_EQ(got.header("X-Forwarded-Proto"), "http") << c.name;
    EXPECT_EQ(hosts, c.wantHost.empty() ? 0 : 1) << c.name;
    if (!c.wantHost.empty()) {
      EXPECT_EQ(got.header("X-Forwarded-Host"), c.wantHost) << c.name;
    }
    EXPECT_EQ(got.header("Host"), "127.0.0.1:" + std::to_string(up.port())) << c.name;
  }
}

TEST_F(ProxyTest, UntrustedServerCertificateIs502) {
  auto certs = makeTestCerts(dir / "certs");
  Upstream up(echo, Upstream::Tls{certs.certFile, certs.keyFile});
  regions({{"Europe", up.url()}});
  ASSERT_EQ(reg.SetCxsAddr("Europe"), "");
  cxs::ApiProxy proxy(reg);  // system trust store only
  auto req = request("GET", "/cxs/user", {});
  Writer w;
  proxy.serve(req, w);
  EXPECT_EQ(w.status(), 502);
  EXPECT_EQ(w.body(), "");
  // The handshake fails before any HTTP is sent, so the server must not have seen a request.
  EXPECT_EQ(up.requestCount(), 0u);
}

TEST_F(ProxyTest, FailuresAnswer502WithEmptyBody) {
  // The Upstream lives only to the end of the inner block. What remains is the number of a port
  // nobody listens on, so that connecting to it is refused at once.
  int closedPort;
  {
    Upstream gone(echo);
    closedPort = gone.port();
  }
  struct Case {
    std::string name;
    std::string api;  // "" = no selection
    std::string logged;
  } cases[] = {
      {"no selection", "", "level=ERROR msg=\"cxs addr is nil\""},
      {"unreachable", "http://127.0.0.1:" + std::to_string(closedPort), "level=ERROR msg=\"api proxy upstream error\""},
      {"not a url", "::not a url::", "level=ERROR msg=\"Parse backend url error:\""},
      {"other scheme", "ftp://127.0.0.1", "level=ERROR msg=\"Parse backend url error:\""},
  };
  for (auto& c : cases) {
    // A fresh registry for each case: with the fixture's shared one, a selection made by one case
    // could carry over into another.
    cxs::Registry r;
    if (!c.api.empty()) {
      ASSERT_EQ(r.UseCxsApi("Europe|" + c.api + "|h:21"), "");
      ASSERT_EQ(r.SetCxsAddr("Europe"), "");
    }
    cxs::ApiProxy proxy(r);
    auto req = request("POST", "/cxs/sign-in", {}, std::make_shared<std::string>("{}"));
    Writer w;
    proxy.serve(req, w);
    EXPECT_EQ(w.status(), 502) << c.name;
    EXPECT_EQ(w.body(), "") << c.name;
    EXPECT_EQ(w.header("Content-Length"), "0") << c.name;
    EXPECT_TRUE(w.finished()) << c.name;
    EXPECT_NE(log().find(c.logged), std::string::npos) << c.name << "\n" << log();
  }
  // The last two cases look for the same message, so the loop cannot tell which of them logged it.
  // This ties the message to the address that could not be parsed.
  EXPECT_NE(log().find("url=\"::not a url::\""), std::string::npos) << log();
  // The logged error must name the method, the full URL and the address that was tried, followed
  // by the reason.
  const std::string refused = "POST http://127.0.0.1:" + std::to_string(closedPort) +
                              "/cxs/sign-in: 127.0.0.1:" + std::to_string(closedPort) + ": connect: connection refused";
  EXPECT_NE(log().find(refused), std::string::npos) << log();
}

// Plain paths go out as they came; anything libcurl's URL parser would change
// (dot segments) is changed the same way, whichever transport sends it.
TEST_F(ProxyTest, PathsReachTheServerAsTheUrlParserWouldSendThem) {
  Upstream up([](const UpRequest& r, UpResponse& w) { w.send(200, {}, r.target); });
  regions({{"Europe", up.url() + "/base"}});
  ASSERT_EQ(reg.SetCxsAddr("Europe"), "");
  cxs::ApiProxy proxy(reg);
  // The target is appended to the region's path before dot segments are resolved, so ".." can
  // climb out of that path: "/base" and "/../cxs/d" join to "/base/../cxs/d", which becomes
  // "/cxs/d". Escapes such as %41 and a "/?" inside the query stay untouched.
  const std::pair<std::string, std::string> cases[] = {
      {"/cxs/dtus?pp=0&ps=20", "/base/cxs/dtus?pp=0&ps=20"},
      {"/cxs/a,b;c=d@e:f~g!h$i*j(k)'l'?q=%41+1&r=/?s", "/base/cxs/a,b;c=d@e:f~g!h$i*j(k)'l'?q=%41+1&r=/?s"},
      {"/cxs/a/../b?x=1", "/base/cxs/b?x=1"},
      {"/cxs/./c/.", "/base/cxs/c/"},
      {"/../cxs/d", "/cxs/d"},
  };
  for (auto& [sent, arrived] : cases) {
    Writer w;
    auto req = request("GET", sent, {});
    proxy.serve(req, w);
    EXPECT_EQ(w.body(), arrived) << sent;
  }
}

TEST_F(ProxyTest, ReselectionSendsNextRequestToNewServerWhileInFlightOneFinishes) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  Upstream europe([&](const UpRequest& r, UpResponse& w) {
    w.head(200, {{"Content-Type", "text/plain"}});
    w.chunk("europe-1;");
    std::unique_lock l(mu);
    cv.wait(l, [&] { return release; });
    w.chunk("europe-2");
    w.end();
  });
  Upstream asia([](const UpRequest& r, UpResponse& w) { w.send(200, {}, "asia:" + r.target); });
  regions({{"Europe", europe.url()}, {"Asia", asia.url()}});
  ASSERT_EQ(reg.SetCxsAddr("Europe"), "");
  cxs::ApiProxy proxy(reg);

  Writer slow;
  std::thread inflight([&] {
    auto req = request("GET", "/cxs/ops/dtus", {});
    proxy.serve(req, slow);
  });
  // The first piece proves that this request is already bound to Europe. Changing the selection
  // earlier would race with serve() choosing its server.
  ASSERT_TRUE(slow.waitBody("europe-1;"));
  ASSERT_EQ(reg.SetCxsAddr("Asia"), "");

  Writer next;
  auto req = request("GET", "/cxs/ctl/grps?pp=0", {});
  // Runs while the first serve() is still held on the other thread, so one proxy has to carry both
  // requests at once.
  proxy.serve(req, next);
  EXPECT_EQ(next.body(), "asia:/cxs/ctl/grps?pp=0");

  {
    std::lock_guard l(mu);
    release = true;
  }
  cv.notify_all();
  inflight.join();
  EXPECT_EQ(slow.body(), "europe-1;europe-2");
  EXPECT_EQ(europe.requestCount(), 1u);
  EXPECT_EQ(asia.requestCount(), 1u);
}

TEST_F(ProxyTest, BodiesStreamBothWaysBeforeTheyEnd) {
  // The upstream answers in pieces and holds back the last one until the
  // client has seen the first; the request body arrives at the upstream
  // while the client is still sending it.
  std::mutex mu;
  std::condition_variable cv;
  bool more = false;
  std::string firstPieceSeen;
  Upstream up([&](const UpRequest& r, UpResponse& w) {
    w.head(200, {{"Content-Type", "application/octet-stream"}});
    w.chunk(std::string(64 * 1024, 'a'));
    std::unique_lock l(mu);
    cv.wait(l, [&] { return more; });
    w.chunk(std::string(64 * 1024, 'b'));
    w.chunk("|request was " + std::to_string(r.body.size()));
    w.end();
  });
  // The handler counts the complete request body, so it cannot show when the parts arrived. This
  // hook sees pieces as they come in, and is set before the first request is sent.
  up.onBodyPiece([&](std::string_view p) {
    std::lock_guard l(mu);
    if (firstPieceSeen.empty()) firstPieceSeen = std::string(p.substr(0, 5));
    cv.notify_all();
  });
  regions({{"Europe", up.url()}});
  ASSERT_EQ(reg.SetCxsAddr("Europe"), "");
  cxs::ApiProxy proxy(reg);

  Feed feed;
  // Built by hand because request() declares a length and has the whole body ready. Here the
  // length is unknown and the body is still growing.
  host::HttpRequest req;
  req.method = "PUT";
  req.target = "/cxs/ctl/ota/file";
  req.headers = {{"Transfer-Encoding", "chunked"}, {"Content-Type", "application/octet-stream"}};
  req.readBody = [&](char* b, std::size_t n) { return feed.read(b, n); };
  Writer w;
  // serve() needs a thread of its own, since it blocks in feed.read() until the test pushes more
  // or closes the feed.
  std::thread t([&] { proxy.serve(req, w); });

  feed.push("first" + std::string(32 * 1024, '1'));
  {
    std::unique_lock l(mu);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(5), [&] { return !firstPieceSeen.empty(); }))
        << "the first piece of the request must reach the server before the client finished sending";
  }
  EXPECT_EQ(firstPieceSeen, "first");
  feed.push(std::string(32 * 1024, '2'));
  feed.close();

  ASSERT_TRUE(w.waitBody(std::string(1000, 'a'))) << "the first piece of the answer must reach the client";
  // The handler cannot send a 'b' before "more" is set below, so finding one here would mean the
  // steps ran out of order.
  EXPECT_EQ(w.body().find('b'), std::string::npos);
  EXPECT_FALSE(w.finished());
  {
    std::lock_guard l(mu);
    more = true;
  }
  cv.notify_all();
  t.join();

  // The request size is "first" plus two runs of 32768 bytes, 5 + 65536 = 65541, which shows that
  // no byte was lost between the two pushes.
  std::string want =
      std::string(64 * 1024, 'a') + std::string(64 * 1024, 'b') + "|request was " + std::to_string(5 + 64 * 1024);
  EXPECT_EQ(w.body(), want);
  EXPECT_TRUE(w.finished());
  // Chunked framing belongs to the connection with the server. The Writer gets the bare bytes, and
  // the shell frames them anew for its own client.
  EXPECT_EQ(w.header("Transfer-Encoding"), "<none>");
}

TEST_F(ProxyTest, LargeSizedBodyPassesThroughInPieces) {
  constexpr std::size_t kSize = 8 * 1024 * 1024;
  Upstream up([&](const UpRequest& r, UpResponse& w) {
    // Echo the body back with its length declared.
    w.send(200, {{"Content-Type", "application/octet-stream"}}, r.body);
  });
  regions({{"Europe", up.url()}});
  ASSERT_EQ(reg.SetCxsAddr("Europe"), "");
  cxs::ApiProxy proxy(reg);
  auto body = std::make_shared<std::string>(kSize, '\0');
  // The pattern repeats every 23 bytes, which does not divide the usual power-of-two buffer sizes.
  // A lost 64 KiB block would shift the letters by 9 (65536 % 23), so the comparison notices
  // blocks that are missing or swapped.
  for (std::size_t i = 0; i < kSize; ++i) (*body)[i] = char('a' + i % 23);
  auto req = request("POST", "/cxs/ctl/dtus-xls", {{"Content-Type", "application/octet-stream"}}, body);
  Writer w;
  proxy.serve(req, w);
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.header("Content-Length"), std::to_string(kSize));
  // A plain comparison, so that a failure does not print two bodies of 8 MiB.
  EXPECT_TRUE(w.body() == *body);
  // The limit is 1 MiB, an eighth of the body, so the answer has to take at least eight writes.
  EXPECT_LE(w.biggestWrite(), 1u << 20) << "the answer must be handed on in pieces, not at once";
  // The request carried no Content-Length header, only the contentLength field, so the proxy must
  // have written the header from that field.
  EXPECT_EQ(up.requests()[0].header("Content-Length"), std::to_string(kSize));
}

TEST_F(ProxyTest, ConnectionsToTheServerAreReused) {
  Upstream up(echo);
  regions({{"Europe", up.url()}});
  ASSERT_EQ(reg.SetCxsAddr("Europe"), "");
  cxs::ApiProxy proxy(reg);
  for (int i = 0; i < 5; ++i) {
    auto req = request("GET", "/cxs/user?i=" + std::to_string(i), {});
    Writer w;
    proxy.serve(req, w);
    ASSERT_EQ(w.status(), 200);
  }
  // The requests run one after another and each answer is read to its end, so a single connection
  // is enough for all five.
  EXPECT_EQ(up.connections(), 1);
}

// A kept connection the server has let go must not cost the UI a request;
// but a request that may change something is never sent twice.
TEST_F(ProxyTest, KeptConnectionsTheServerClosedAreNotFatal) {
  // wantArrivals counts what reaches the server, including repeats. For "closed under a GET" these
  // are the first request, the dropped second and its repeat: 3. The POST in the same situation is
  // not repeated, so 2 arrive and the UI gets a 502. A connection closed while idle never carried
  // the second request, so even a POST may go out on a new one.
  struct Case {
    std::string name;
    std::string method;
    bool closeIdle;     // the server closes every connection after its answer
    bool hangUpSecond;  // the server drops the second request unanswered
    int wantStatus;
    std::size_t wantArrivals;
  } cases[] = {
      {"closed while idle, GET", "GET", true, false, 200, 2},
      {"closed while idle, POST", "POST", true, false, 200, 2},
      {"closed under a GET", "GET", false, true, 200, 3},
      {"closed under a POST", "POST", false, true, 502, 2},
  };
  for (auto& c : cases) {
    std::atomic<int> seen{0};
    Upstream up([&](const UpRequest& r, UpResponse& w) {
      // Counts arrivals, not calls to serve(), so the repeat of a dropped GET comes in as number 3
      // and is answered.
      int n = ++seen;
      if (c.hangUpSecond && n == 2) return w.hangUp();
      w.send(200, {}, "ok:" + r.target);
      if (c.closeIdle) w.closeAfterAnswer();
    });
    regions({{"Europe", up.url()}});
    ASSERT_EQ(reg.SetCxsAddr("Europe"), "");
    cxs::ApiProxy proxy(reg);
    for (int i = 0; i < 2; ++i) {
      auto req = request(c.method, "/cxs/x?i=" + std::to_string(i), {});
      Writer w;
      proxy.serve(req, w);
      if (i == 0) {
        ASSERT_EQ(w.status(), 200) << c.name;
      }
      // "While idle" means the server's close has happened before the next request.
      if (i == 0 && c.closeIdle) {
        // Without this wait the second request could go out on a connection that is just being
        // closed. It would then count as dropped midway, and the POST case could end in a 502.
        ASSERT_TRUE(waitFor([&] { return up.openConnections() == 0; })) << c.name;
      }
      if (i == 1) {
        EXPECT_EQ(w.status(), c.wantStatus) << c.name;
        if (c.wantStatus == 200) {
          EXPECT_EQ(w.body(), "ok:/cxs/x?i=1") << c.name;
        }
      }
    }
    EXPECT_EQ(up.requestCount(), c.wantArrivals) << c.name;
  }
}

// An answer the server breaks off must reach the UI as broken, over either
// transport, and never as a shorter whole.
TEST_F(ProxyTest, AnswerBrokenOffByTheServerIsAbortedNotFinished) {
  auto certs = makeTestCerts(dir / "certs");
  for (bool tls : {false, true}) {
    std::optional<Upstream::Tls> t;
    if (tls) t = Upstream::Tls{certs.certFile, certs.keyFile};
    Upstream up(
        [](const UpRequest&, UpResponse& w) {
          w.head(200, {{"Content-Type", "text/plain"}});
          w.chunk("partial");
          w.closeAfterAnswer();  // no last chunk: the answer ends midway
        },
        t);
    regions({{"Europe", up.url()}});
    ASSERT_EQ(reg.SetCxsAddr("Europe"), "");
    cxs::ApiProxy proxy(reg, tls ? cxs::ProxyOptions{certs.caFile} : cxs::ProxyOptions{});
    auto req = request("GET", "/cxs/ops/logs", {});
    Writer w;
    proxy.serve(req, w);
    // The status was passed on before the break and cannot be taken back, which leaves abort() as
    // the way to report the failure.
    EXPECT_EQ(w.status(), 200) << tls;
    EXPECT_EQ(w.body(), "partial") << tls;
    EXPECT_TRUE(w.aborted()) << tls;
    EXPECT_FALSE(w.finished()) << tls;
  }
  EXPECT_NE(log().find("msg=\"api proxy upstream error\""), std::string::npos) << log();
}

TEST_F(ProxyTest, HeadAndBodilessAnswers) {
  Upstream up([](const UpRequest& r, UpResponse& w) {
    if (r.method == "HEAD")
      w.send(200, {{"Content-Type", "text/plain"}}, "twelve bytes");
    else
      w.send(204, {{"X-Done", "1"}});
  });
  regions({{"Europe", up.url()}});
  ASSERT_EQ(reg.SetCxsAddr("Europe"), "");
  cxs::ApiProxy proxy(reg);
  {
    auto req = request("HEAD", "/cxs/file", {});
    Writer w;
    proxy.serve(req, w);
    EXPECT_EQ(w.status(), 200);
    // The length of "twelve bytes" must reach the client although no body follows a HEAD answer.
    // The proxy must not wait for those 12 bytes either.
    EXPECT_EQ(w.header("Content-Length"), "12");
    EXPECT_EQ(w.body(), "");
    EXPECT_TRUE(w.finished());
  }
  {
    auto req = request("DELETE", "/cxs/ctl/dtus/1", {});
    Writer w;
    proxy.serve(req, w);
    EXPECT_EQ(w.status(), 204);
    EXPECT_EQ(w.header("X-Done"), "1");
    EXPECT_EQ(up.requests()[1].method, "DELETE");
  }
}

TEST_F(ProxyTest, ProxySettingsFromTheEnvironmentAreHonoured) {
  Upstream server(echo);
  // A forward proxy sees the absolute address of the server it should reach.
  Upstream forward([](const UpRequest& r, UpResponse& w) { w.send(200, {}, "via forward proxy: " + r.target); });
  regions({{"Europe", server.url()}});
  ASSERT_EQ(reg.SetCxsAddr("Europe"), "");
  cxs::ApiProxy proxy(reg);
  ::setenv("http_proxy", forward.url().c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  auto req = request("GET", "/cxs/user", {});
  Writer w;
  proxy.serve(req, w);
  ::unsetenv("http_proxy");
  EXPECT_EQ(w.body(), "via forward proxy: " + server.url() + "/cxs/user");
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST(ProxyHeaders, HopByHopNames) {
  for (auto n : {"connection", "Keep-Alive", "proxy-authenticate", "Proxy-Authorization", "te", "Trailer",
                 "transfer-encoding", "Upgrade"})
    EXPECT_TRUE(cxs::isHopByHop(n)) << n;
  // Cookie is not hop-by-hop, yet the sign-in test expects it to be dropped: that is a separate
  // rule of the proxy, not part of this function.
  for (auto n : {"k-token", "Content-Type", "Content-Length", "Cookie", "px"}) EXPECT_FALSE(cxs::isHopByHop(n)) << n;
}

// The program's way out: stopping the proxy ends the requests that wait on
// a server that never answers, whatever they wait for, and refuses later ones.
TEST_F(ProxyTest, StopEndsRequestsWaitingOnASilentServer) {
  struct Case {
    const char* what;
    const char* scheme;
    bool fullBacklog;
  } cases[] = {
      {"answer never comes", "http", false},
      {"connect never completes", "http", true},
      {"TLS handshake never answered", "https", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    SilentServer silent(c.fullBacklog);
    cxs::Registry r;
    ASSERT_EQ(r.UseCxsApi(std::string("Europe|") + c.scheme + "://127.0.0.1:" + std::to_string(silent.port) + "|h:21"),
              "");
    ASSERT_EQ(r.SetCxsAddr("Europe"), "");
    // Each case needs its own proxy, because a stopped one goes on refusing requests.
    cxs::ApiProxy proxy(r);
    Writer w;
    std::atomic<bool> done{false};
    std::thread worker([&] {
      auto req = request("GET", "/cxs/user", {});
      proxy.serve(req, w);
      done = true;
    });
    // Gives the worker time to get as far as waiting on the server. The check that follows makes
    // sure that stop() meets a request in progress.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_FALSE(done.load()) << "the request must be waiting on the server";
    auto t0 = std::chrono::steady_clock::now();
    proxy.stop();
    bool ended = waitFor([&] { return done.load(); }, std::chrono::seconds(3));
    silent.close();  // releases a request that the stop did not end
    worker.join();
    EXPECT_TRUE(ended);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    EXPECT_EQ(w.status(), 502);
    // No part of an answer had been passed on yet, so the request can still end as a complete 502,
    // unlike an answer that breaks off after its head.
    EXPECT_TRUE(w.finished());

    // Later requests are not sent at all.
    Writer later;
    auto req = request("GET", "/cxs/user", {});
    proxy.serve(req, later);
    EXPECT_EQ(later.status(), 502);
  }
}
