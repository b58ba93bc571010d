#include "shell/router.h"

#include "support.h"

namespace {

using testsupport::RecordingWriter;

struct RouterTest : ::testing::Test {
  std::vector<std::string> proxied;
  host::Handler router = shell::makeRouter(
      [this](host::HttpRequest& req, host::ResponseWriter& res) {
        proxied.push_back(req.method + " " + req.target);
        res.writeHead(502, {{"Content-Length", "0"}});
        res.finish();
      },
      "testui/dist");

  RecordingWriter send(const std::string& method, const std::string& target) {
    host::HttpRequest req;
    req.method = method;
    req.target = target;
    req.host = "127.0.0.1:5555";
    req.readBody = [](char*, std::size_t) -> long { return 0; };
    RecordingWriter r;
    router(req, r);
    return r;
  }
};

TEST_F(RouterTest, EmbeddedFilesAreServedWithTheirType) {
  struct Case {
    const char* target;
    const char* type;
    const char* start;
  } cases[] = {
      {"/", "text/html; charset=utf-8", "<!doctype html>"},
      {"/index.html", "text/html; charset=utf-8", "<!doctype html>"},
      {"/assets/app.js?v=3", "text/javascript; charset=utf-8", "console.log"},
      {"/assets/app.css", "text/css; charset=utf-8", "body"},
      {"/logo.svg#x", "image/svg+xml", "<svg"},
      {"/assets/%61pp.js", "text/javascript; charset=utf-8", "console.log"},
  };
  for (auto& c : cases) {
    auto r = send("GET", c.target);
    EXPECT_EQ(r.status, 200) << c.target;
    EXPECT_EQ(r.header("Content-Type"), c.type) << c.target;
    EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size())) << c.target;
    EXPECT_TRUE(r.body.starts_with(c.start)) << c.target;
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff") << c.target;
    // Only documents carry the script policy; it never allows inline code,
    // and takes scripts from the bundle's folder of the addressed origin only.
    const std::string csp = r.header("Content-Security-Policy");
    EXPECT_EQ(csp.empty(), std::string(c.type).find("text/html") == std::string::npos) << c.target;
    EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
    if (!csp.empty()) {
      EXPECT_NE(csp.find("script-src http://127.0.0.1:5555/assets/;"), std::string::npos) << csp;
    }
  }
  EXPECT_TRUE(proxied.empty());
}

TEST_F(RouterTest, EverythingElseGoesToTheFallback) {
  const std::pair<const char*, const char*> cases[] = {
      {"GET", "/cxs/user?_=0.5"},                                 // no such file
      {"POST", "/index.html"},                                    // not a GET
      {"PUT", "/cxs/ops/dtus"},   {"GET", "/cxs/../index.html"},  // not a plain file path
      {"HEAD", "/index.html"},    {"POST", "/assets/app.js"},     // not a GET
  };
  for (auto& [m, t] : cases) {
    auto r = send(m, t);
    EXPECT_EQ(r.status, 502) << m << " " << t;
  }
  ASSERT_EQ(proxied.size(), std::size(cases));
  EXPECT_EQ(proxied[0], "GET /cxs/user?_=0.5");  // the target reaches the proxy unchanged
}

// The documents take scripts from the asset folder: whatever the server
// answers there would run with every bound method, so nothing there is
// asked of it.
TEST_F(RouterTest, MissingAssetsAreNotAskedOfTheServer) {
  for (auto t : {"/assets/evil.js", "/assets/", "/assets/sub/x.js?v=1", "/assets/%2e%2e%2fcxs", "/assets/../index.html",
                 "/%61ssets/evil.js", "/assets//app.js"}) {
    auto r = send("GET", t);
    EXPECT_EQ(r.status, 404) << t;
    EXPECT_TRUE(r.finished) << t;
  }
  EXPECT_TRUE(proxied.empty());
}

TEST(RouterHelpers, UiPolicyNamesTheAddressedOriginsAssetFolder) {
  struct Case {
    const char* scheme;
    const char* host;
    const char* scripts;
  } cases[] = {
      {"http", "127.0.0.1:5555", "script-src http://127.0.0.1:5555/assets/;"},
      {"http", "localhost:5555", "script-src http://localhost:5555/assets/;"},
      {"corvex", "app", "script-src corvex://app/assets/;"},
      // No origin to name, or one that would write another directive: no script runs.
      {"http", "", "script-src 'none';"},
      {"http", "x; script-src *", "script-src 'none';"},
      {"http", "x/assets", "script-src 'none';"},
  };
  for (auto& c : cases) {
    auto p = shell::uiPolicy(c.scheme, c.host);
    EXPECT_NE(p.find(c.scripts), std::string::npos) << c.host << ": " << p;
    EXPECT_EQ(p.find("'self'; script-src 'self'"), std::string::npos);
    EXPECT_NE(p.find("object-src 'none'"), std::string::npos);
  }
}

TEST(RouterHelpers, ContentTypesAndQueries) {
  EXPECT_EQ(shell::contentType("/a/b/FONT.WOFF2"), "font/woff2");
  EXPECT_EQ(shell::contentType("/x.unknown"), "application/octet-stream");
  EXPECT_EQ(shell::contentType("/noext"), "application/octet-stream");
  EXPECT_EQ(shell::queryParam("/e?token=a%2Bb&x=1", "token"), "a+b");
  // A parameter that is present but empty gives "", which callers can tell from the nullopt of a
  // missing one.
  EXPECT_EQ(shell::queryParam("/e?x=1&token=", "token"), "");
  // The name must match whole: tokenx merely begins with token.
  EXPECT_EQ(shell::queryParam("/e?tokenx=1", "token"), std::nullopt);
  EXPECT_EQ(shell::queryParam("/e", "token"), std::nullopt);
  EXPECT_EQ(shell::targetPath("/a%20b?c=d"), "/a b");
}

}  // namespace
