// The bound method over the process-wide watcher, with real ICMP.
#include <gtest/gtest.h>

#include "app/app.h"
#include "support.h"

namespace {

using namespace std::chrono_literals;

// Goes through the binding table and not the method itself, so the argument check and the JSON
// form of the answer are covered too.
TEST(AppWatchIpsRtt, AnswersTheKeyAtOnceAndReportsLoopbackTimes) {
  testsupport::FakeContext ctx;
  app::App a("Corvex2_GLOBAL");
  a.startup(&ctx);
  auto* b = app::findBinding("WatchIpsRtt");
  ASSERT_NE(b, nullptr);
  // The outer array is the argument list and the inner one is its single argument, so the flat
  // form below does not match.
  const auto args = nlohmann::json::array({nlohmann::json::array({"127.0.0.1", "127.0.0.9"})});
  ASSERT_TRUE(app::argsMatch(*b, args));
  EXPECT_FALSE(app::argsMatch(*b, nlohmann::json::array({"127.0.0.1"})));

  auto t0 = std::chrono::steady_clock::now();
  auto ack = b->call(a, args);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);  // the watch runs on
  ASSERT_EQ(ack["err"], "");
  const std::string key = ack["data"];
  ASSERT_EQ(key.size(), 10u);

  // Reading the last "ip:rtt" event afterwards relies on one having been sent before this event
  // arrives.
  ASSERT_TRUE(ctx.waitEvent("ip:rtt:long", 10s));
  auto rtt = ctx.events("ip:rtt").back().values.at(0);
  for (auto ip : {"127.0.0.1", "127.0.0.9"}) {
    ASSERT_TRUE(rtt.contains(ip)) << rtt.dump();
    EXPECT_GE(rtt[ip].get<std::int64_t>(), 0);
  }
  EXPECT_EQ(ctx.events("ip:rtt:long").back().values, nlohmann::json::array({false}));

  // The key is part of the event name, so a cancel reaches just this watch. Its listener
  // disappearing shows that the watch has ended.
  ctx.uiEmit("ip:rtt:cancel:" + key);
  EXPECT_TRUE(testsupport::waitFor([&] { return ctx.listenerCount("ip:rtt:cancel:" + key) == 0; }, 5s));

  // A watch still running at shutdown ends there.
  auto second = b->call(a, args)["data"].get<std::string>();
  ASSERT_TRUE(testsupport::waitFor([&] { return ctx.listenerCount("ip:rtt:cancel:" + second) == 1; }));
  a.shutdown(&ctx);
  // Checked without waiting, so shutdown must have removed the listener by the time it returns.
  EXPECT_EQ(ctx.listenerCount("ip:rtt:cancel:" + second), 0u);
}

}  // namespace
