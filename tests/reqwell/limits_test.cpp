// How long a request may wait and how much it may take in: the connect and
// stall times, a caller's deadline, a request's own time and size bounds, and
// the program's closing.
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
      {nullptr, nullptr, 15s, 60s}, {"5", "30", 5s, 30s},        {"0", "-3", 15s, 60s},
      {"abc", "12s", 15s, 60s},     {"", "999999999", 15s, 60s},
  };
  for (auto& c : cases) {
    if (c.connect)
      ::setenv("CORVEX_HTTP_CONNECT_TIMEOUT", c.connect, 1);
    else
      ::unsetenv("CORVEX_HTTP_CONNECT_TIMEOUT");
    if (c.stall)
      ::setenv("CORVEX_HTTP_STALL_TIMEOUT", c.stall, 1);
    else
      ::unsetenv("CORVEX_HTTP_STALL_TIMEOUT");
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

namespace {

// Answers by path: /big/N N bytes with their length announced, /chunked/N the
// same without it, /drip a few bytes every 50 ms for ten seconds (never a
// stall, never done soon).
void bodies(const UpRequest& r, UpResponse& w) {
  if (r.target.rfind("/big/", 0) == 0) {
    w.send(200, {}, std::string(std::stoul(r.target.substr(5)), 'b'));
  } else if (r.target.rfind("/chunked/", 0) == 0) {
    w.head(200, {});
    std::string all(std::stoul(r.target.substr(9)), 'c');
    for (std::size_t i = 0; i < all.size(); i += 300)
      if (!w.chunk(std::string_view(all).substr(i, 300))) return;
    w.end();
  } else {
    w.head(200, {});
    for (int i = 0; i < 200; ++i) {
      if (!w.chunk("drip")) return;
      std::this_thread::sleep_for(50ms);
    }
    w.end();
  }
}

}  // namespace

// The size bound holds for streamed and kept bodies alike; an announced
// length past it ends the request before any of the body is taken.
TEST_F(ReqwellLimits, AnswerPastItsSizeBoundEnds) {
  Upstream up(bodies);
  reqwell::HttpClient c;
  struct Case {
    const char* method;
    std::string target;
    bool streamed;
    std::string wantErr;
    std::size_t maxTaken;    // body bytes the caller may have been given
    std::size_t buffer = 0;  // a read buffer that takes the whole body in one piece
  } cases[] = {
      {"GET", "/big/2000", true, reqwell::kTooLarge, 0},
      {"GET", "/big/2000", false, reqwell::kTooLarge, 0},
      {"GET", "/chunked/2000", true, reqwell::kTooLarge, 1000},
      {"GET", "/chunked/2000", true, reqwell::kTooLarge, 1000, 1 << 20},
      {"GET", "/chunked/2000", false, reqwell::kTooLarge, 0},
      {"GET", "/chunked/1000", true, "", 1000},
      {"GET", "/chunked/1000", true, "", 1000, 1 << 20},
      {"GET", "/big/1000", false, "", 1000},
      {"HEAD", "/big/2000", false, "", 0},  // the length of a body that does not come
  };
  for (auto& k : cases) {
    std::size_t taken = 0;
    auto req = c.newRequest().maxBody(1000).receiveBuffer(k.buffer);
    if (k.streamed)
      req.onData([&](const char*, std::size_t n) {
        taken += n;
        return true;
      });
    auto r = req.send(k.method, up.url() + k.target);
    if (!k.streamed) taken = r.value.body.size();
    EXPECT_EQ(r.err, k.wantErr) << k.method << " " << k.target << (k.streamed ? " streamed" : "");
    EXPECT_LE(taken, k.maxTaken) << k.target;
    if (k.wantErr.empty() && k.method == std::string("GET")) {
      EXPECT_EQ(taken, 1000u) << k.target;
    }
  }
}

// A peer that keeps sending, too slowly to finish, is cut off at the
// request's time limit; a sooner deadline still has its own word, and the
// program's closing ends a bounded request as any other.
TEST_F(ReqwellLimits, TimeLimitEndsTheRequestThatGoesOnMoving) {
  Upstream up(bodies);
  reqwell::HttpClient c;
  std::size_t taken = 0;
  auto t0 = std::chrono::steady_clock::now();
  auto r = c.newRequest()
               .timeLimit(600ms)
               .onData([&](const char*, std::size_t n) {
                 taken += n;
                 return true;
               })
               .send("GET", up.url() + "/drip");
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(r.err, reqwell::kTooLong);
  EXPECT_GT(taken, 0u) << "the body was moving when the limit came";
  EXPECT_GE(took, 550ms);
  EXPECT_LT(took, 5s);

  EXPECT_EQ(c.newRequest().timeLimit(10s).send("GET", up.url() + "/big/10").err, "");

  SilentServer silent;
  const std::string quiet = "http://127.0.0.1:" + std::to_string(silent.port) + "/x";
  auto underDeadline = std::async(std::launch::async, [&] {
    reqwell::Deadline d(std::chrono::steady_clock::now() + 500ms);
    return c.newRequest().timeLimit(1h).send("GET", quiet).err;
  });
  ASSERT_EQ(underDeadline.wait_for(kHang), std::future_status::ready);
  const std::string deadlineErr = underDeadline.get();
  EXPECT_TRUE(timedOut(deadlineErr)) << deadlineErr;
  EXPECT_NE(deadlineErr, reqwell::kTooLong);

  auto waiting = std::async(std::launch::async, [&] { return c.newRequest().timeLimit(1h).send("GET", quiet).err; });
  EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout);
  reqwell::stopAll();
  ASSERT_EQ(waiting.wait_for(kHang), std::future_status::ready);
  EXPECT_EQ(waiting.get(), "request stopped");
}
