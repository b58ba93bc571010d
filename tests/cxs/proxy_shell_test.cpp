// The API proxy behind the HTTP shell's request path: what the server learns
// of the UI's side comes from the request as the shell received it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/app.h"
#include "cxs/proxy.h"
#include "shell/http_shell.h"
#include "shell/shell_client.h"
#include "support.h"
#include "upstream.h"

namespace {

using namespace testsupport;
using namespace shelltest;

class ProxyBehindHttpShell : public Sandbox {};

TEST_F(ProxyBehindHttpShell, ForwardingHeadersComeFromTheShellsRequest) {
  Upstream up([](const UpRequest& r, UpResponse& w) {
    nlohmann::json j{{"proto", r.header("X-Forwarded-Proto")}, {"host", r.header("X-Forwarded-Host")},
                     {"for", r.header("X-Forwarded-For")}, {"target", r.target}};
    w.send(200, {{"Content-Type", "application/json"}}, j.dump());
  });
  cxs::Registry reg;
  ASSERT_EQ(reg.UseCxsApi("Europe|" + up.url() + "|127.0.0.1:21"), "");
  ASSERT_EQ(reg.SetCxsAddr("Europe"), "");

  const unsigned short port = freePort();
  ::setenv("CORVEX_HTTP_ADDR", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);
  ::setenv("CORVEX_BRIDGE_TOKEN", "0123456789abcdef0123456789abcdef", 1);
  std::error_code ec;
  auto gui = std::make_unique<xlog::FileLogger>(xlog::New("gui", ec));
  app::App a("Corvex2_GLOBAL");
  shell::Options opts;
  opts.title = "Corvex2_GLOBAL";
  opts.exeName = "Corvex-Test";
  opts.logger = gui.get();
  opts.app = &a;
  opts.fallback = cxs::NewApiProxy(reg);
  std::atomic<host::Context*> ctx{nullptr};
  opts.onStartup = [&](host::Context* c) { ctx = c; };
  std::thread runner([&] { shell::runHttp(opts); });
  ASSERT_TRUE(waitFor([&] { return ctx.load() != nullptr; }));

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

  ctx.load()->quit();
  runner.join();
  for (auto v : {"CORVEX_HTTP_ADDR", "CORVEX_BRIDGE_TOKEN"}) ::unsetenv(v);
}

}  // namespace
