// How long a request may wait: the connect and stall times, a caller's
// deadline, and the program's closing.
#include <stdlib.h>

#include <future>
#include <thread>

#include "reqwell/reqwell.h"
#include "support.h"
#include "upstream.h"

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

// Sends GET target on its own thread; the future has the error text ("" for an answer).
std::future<std::string> sendAsync(reqwell::HttpClient& c, std::string target,
                                   std::optional<std::chrono::steady_clock::time_point> until = std::nullopt) {
  return std::async(std::launch::async, [&c, target, until] {
    std::optional<reqwell::Deadline> d;
    if (until) d.emplace(*until);
    auto r = c.newRequest().send("GET", target);
    return r.ok() ? std::string() : r.err;
  });
}

// libcurl words a time-out either way, by the stage it ended in.
bool timedOut(const std::string& err) {
  return err.find("timed out") != std::string::npos || err.find("Timeout was reached") != std::string::npos;
}

// Generous against a hang: the limits under test are a second or two.
constexpr auto kHang = 20s;

class ReqwellLimits : public LoggedSandbox {
 protected:
  void TearDown() override {
    reqwell::stopAll(false);
    for (auto v : {"CORVEX_HTTP_CONNECT_TIMEOUT", "CORVEX_HTTP_STALL_TIMEOUT"}) ::unsetenv(v);
    LoggedSandbox::TearDown();
  }
};

}  // namespace

TEST_F(ReqwellLimits, SettingsGiveTheTimesOrTheDefaults) {
  struct Case {
    const char* connect;  // nullptr: unset
    const char* stall;
    std::chrono::milliseconds wantConnect, wantStall;
  } cases[] = {
      {nullptr, nullptr, 15s, 60s},
      {"5", "30", 5s, 30s},
      {"0", "-3", 15s, 60s},
      {"abc", "12s", 15s, 60s},
      {"", "999999999", 15s, 60s},
  };
  for (auto& c : cases) {
    if (c.connect) ::setenv("CORVEX_HTTP_CONNECT_TIMEOUT", c.connect, 1);
    else ::unsetenv("CORVEX_HTTP_CONNECT_TIMEOUT");
    if (c.stall) ::setenv("CORVEX_HTTP_STALL_TIMEOUT", c.stall, 1);
    else ::unsetenv("CORVEX_HTTP_STALL_TIMEOUT");
    auto t = reqwell::settingsTimeouts();
    EXPECT_EQ(t.connect, c.wantConnect) << (c.connect ? c.connect : "unset");
    EXPECT_EQ(t.stall, c.wantStall) << (c.stall ? c.stall : "unset");
    // A new client starts with them.
    reqwell::HttpClient h;
    EXPECT_EQ(h.timeouts().connect, c.wantConnect);
    EXPECT_EQ(h.timeouts().stall, c.wantStall);
  }
}

// A server that takes the connection and says nothing, and one whose
// connection is never even made: each request gives up at its time.
TEST_F(ReqwellLimits, SilentServerAndUnansweredConnectEndAtTheirTimes) {
  SilentServer silent;
  SilentServer full(true);
  reqwell::HttpClient stalls, connects;
  stalls.setTimeouts({30s, 1s});
  connects.setTimeouts({1s, 30s});
  auto stalled = sendAsync(stalls, "http://127.0.0.1:" + std::to_string(silent.port) + "/x");
  auto unconnected = sendAsync(connects, "http://127.0.0.1:" + std::to_string(full.port) + "/x");
  ASSERT_EQ(stalled.wait_for(kHang), std::future_status::ready);
  ASSERT_EQ(unconnected.wait_for(kHang), std::future_status::ready);
  const std::string stalledErr = stalled.get(), unconnectedErr = unconnected.get();
  EXPECT_NE(stalledErr.find("too slow"), std::string::npos) << stalledErr;
  EXPECT_TRUE(timedOut(unconnectedErr)) << unconnectedErr;
}

// Through the REST client the same failure is a transport error with its text.
TEST_F(ReqwellLimits, RestCallsToASilentServiceEnd) {
  SilentServer silent;
  ::setenv("CORVEX_HTTP_STALL_TIMEOUT", "1", 1);
  reqwell::RestOptions o;
  o.BaseURL = "http://127.0.0.1:" + std::to_string(silent.port);
  auto rc = reqwell::NewRestClient(o);
  auto done = std::async(std::launch::async, [&] { return rc->Get("/status"); });
  ASSERT_EQ(done.wait_for(kHang), std::future_status::ready);
  auto err = done.get();
  EXPECT_EQ(err.kind(), reqwell::Error::Kind::Transport);
  EXPECT_FALSE(err.text().empty());
}

TEST_F(ReqwellLimits, DeadlineEndsTheRequestAndTheEarlierOneHolds) {
  SilentServer silent;
  reqwell::HttpClient c;  // stall time of a minute: only the deadline can end it
  const std::string url = "http://127.0.0.1:" + std::to_string(silent.port) + "/x";
  auto now = std::chrono::steady_clock::now();
  auto ended = sendAsync(c, url, now + 1s);
  ASSERT_EQ(ended.wait_for(kHang), std::future_status::ready);
  const std::string endedErr = ended.get();
  EXPECT_TRUE(timedOut(endedErr)) << endedErr;

  // Nested: the later deadline inside an earlier one does not extend it.
  auto nested = std::async(std::launch::async, [&] {
    reqwell::Deadline outer(std::chrono::steady_clock::now() + 1s);
    reqwell::Deadline inner(std::chrono::steady_clock::now() + 1h);
    auto r = c.newRequest().send("GET", url);
    return r.ok() ? std::string() : r.err;
  });
  ASSERT_EQ(nested.wait_for(kHang), std::future_status::ready);
  const std::string nestedErr = nested.get();
  EXPECT_TRUE(timedOut(nestedErr)) << nestedErr;

  // One already passed sends nothing.
  Upstream up([](const UpRequest&, UpResponse& w) { w.send(200, {}, "ok"); });
  auto passed = sendAsync(c, up.url() + "/x", now - 1s);
  EXPECT_EQ(passed.get(), "request timed out");
  EXPECT_EQ(up.requestCount(), 0u);
  // Out of its scope the thread has no deadline left.
  EXPECT_FALSE(reqwell::Deadline::current().has_value());
}

// The program closing ends every request waiting on a silent peer at once
// and refuses later ones; only those under a deadline (its own last calls)
// still go out.
TEST_F(ReqwellLimits, StopAllEndsWaitingRequestsButNotTheLastCalls) {
  SilentServer silent;
  Upstream up([](const UpRequest&, UpResponse& w) { w.send(200, {}, "ok"); });
  reqwell::HttpClient c;
  auto waiting = sendAsync(c, "http://127.0.0.1:" + std::to_string(silent.port) + "/x");
  EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout);
  reqwell::stopAll();
  ASSERT_EQ(waiting.wait_for(kHang), std::future_status::ready);
  EXPECT_EQ(waiting.get(), "request stopped");

  EXPECT_EQ(sendAsync(c, up.url() + "/later").get(), "request stopped");
  EXPECT_EQ(sendAsync(c, up.url() + "/last", std::chrono::steady_clock::now() + 5s).get(), "");
  ASSERT_EQ(up.requestCount(), 1u);
  EXPECT_EQ(up.requests()[0].target, "/last");

  reqwell::stopAll(false);
  EXPECT_EQ(sendAsync(c, up.url() + "/again").get(), "");
}
