// The watch loop with a scripted pinger and a clock the test advances.
#include <condition_variable>
#include <map>
#include <set>
#include <mutex>

#include <gtest/gtest.h>

#include "rtt/watch.h"
#include "support.h"

namespace {

using namespace std::chrono_literals;
using rtt::RttMap;
using testsupport::FakeContext;
using testsupport::waitFor;

// Every tick advances Unix time by the given seconds and releases one cycle.
class FakeClock : public rtt::Clock {
 public:
  std::int64_t unixNow() override {
    std::lock_guard l(mu_);
    return now_;
  }
  // The interval is ignored, so a cycle runs when the test ticks and not when time passes. The
  // ticker keeps a plain pointer to this clock, which must therefore outlive it.
  std::unique_ptr<rtt::Ticker> ticker(std::chrono::milliseconds) override { return std::make_unique<T>(this); }
  // Time and the permit for a cycle change under one lock, so the loop released by this tick reads
  // the advanced time. Ticks are counted rather than just signalled: one sent before the loop
  // waits is kept for its next call.
  void tick(std::int64_t seconds = 1) {
    std::lock_guard l(mu_);
    now_ += seconds;
    ++pending_;
    cv_.notify_all();
  }

 private:
  struct T : rtt::Ticker {
    explicit T(FakeClock* c) : c(c) {}
    bool next(std::stop_token st) override {
      std::unique_lock l(c->mu_);
      // The wait returns the condition's value once a stop is requested. Without a pending tick
      // that is false and the loop ends at once; a tick still pending is taken first.
      if (!c->cv_.wait(l, st, [&] { return c->pending_ > 0; })) return false;
      --c->pending_;
      return true;
    }
    FakeClock* c;
  };
  std::mutex mu_;
  // The plain condition_variable has no wait that takes a stop token, and with it a stopped watch
  // would stay blocked until the next tick.
  std::condition_variable_any cv_;
  std::int64_t now_ = 1'700'000'000;
  int pending_ = 0;
};

struct Reply {
  int received = 2;  // of two requests
  std::chrono::microseconds avg{0};
  std::string err;
};

class FakePinger : public rtt::Pinger {
 public:
  void set(const std::string& ip, Reply r) {
    std::lock_guard l(mu_);
    replies_[ip] = r;
  }
  int calls(const std::string& ip) {
    std::lock_guard l(mu_);
    return calls_[ip];
  }
  // The call is counted before the reply is looked up, so failed measurements show up in calls()
  // too. An address without a reply fails like an unknown host, and a reply with err set fails
  // whatever its other fields say.
  base::Result<rtt::PingStats> ping(const std::string& ip) override {
    std::lock_guard l(mu_);
    ++calls_[ip];
    auto it = replies_.find(ip);
    if (it == replies_.end()) return base::Result<rtt::PingStats>::Fail("lookup " + ip + ": no such host");
    if (!it->second.err.empty()) return base::Result<rtt::PingStats>::Fail(it->second.err);
    rtt::PingStats s;
    s.sent = 2;
    s.received = it->second.received;
    // The mean is passed on in full, 12900us as 12900000ns, so the cut to whole milliseconds is
    // left to the code under test.
    s.avg = s.received ? std::chrono::nanoseconds(it->second.avg) : 0ns;
    return base::Result<rtt::PingStats>::Ok(s);
  }

 private:
  std::mutex mu_;
  std::map<std::string, Reply> replies_;
  std::map<std::string, int> calls_;
};

RttMap rttOf(const FakeContext::Event& e) { return e.values.at(0).get<RttMap>(); }

class WatchTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakePinger> pinger = std::make_shared<FakePinger>();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  FakeContext ctx;
  // Declared last and so destroyed first: the watcher goes while the context, whose bare address
  // start() receives, still exists.
  std::unique_ptr<rtt::Watcher> w = std::make_unique<rtt::Watcher>(pinger, clock);

  // One tick and the cycle it starts, up to its "ip:rtt:long" event.
  void cycle(std::int64_t seconds = 1) {
    // The count is taken before the tick, since the loop may emit its event before the next
    // statement runs. A failed ASSERT here leaves only this helper, and the calling test goes on.
    auto before = ctx.events("ip:rtt:long").size();
    clock->tick(seconds);
    ASSERT_TRUE(waitFor([&] { return ctx.events("ip:rtt:long").size() == before + 1; }));
  }
  // Needs at least one finished cycle, because back() on an empty list is undefined.
  bool lastLong() { return ctx.events("ip:rtt:long").back().values.at(0).get<bool>(); }
  bool listening(const std::string& key) { return ctx.listenerCount("ip:rtt:cancel:" + key) == 1; }
};

TEST(GetIpRtt, StoresTruncatedMeanOrMinusOneAndNothingOnError) {
  struct Case {
    const char* name;
    Reply reply;
    bool stored;
    std::int64_t want;
  } cases[] = {
      {"both answered", {2, 12900us, ""}, true, 12},
      {"one of two answered", {1, 7999us, ""}, true, 7},
      {"under a millisecond", {2, 300us, ""}, true, 0},
      {"none answered", {0, 0us, ""}, true, -1},
      {"measurement failed", {2, 5000us, "sendto: Network is unreachable"}, false, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePinger p;
    p.set("10.1.1.1", c.reply);
    rtt::RttTable t;
    t.set("10.9.9.9", 3);
    auto err = rtt::GetIpRtt(p, "10.1.1.1", t);
    std::int64_t ms = 0;
    // A failed measurement must leave no entry at all. The failing case carries two replies and
    // 5000us, so a value stored despite the error would be noticed.
    EXPECT_EQ(t.get("10.1.1.1", ms), c.stored);
    if (c.stored) {
      EXPECT_EQ(err, "");
      EXPECT_EQ(ms, c.want);
    } else {
      EXPECT_EQ(err, c.reply.err);
    }
  }
  // A failed measurement keeps the value an address already had.
  FakePinger p;
  p.set("10.1.1.1", {2, 4000us, ""});
  rtt::RttTable t;
  ASSERT_EQ(rtt::GetIpRtt(p, "10.1.1.1", t), "");
  p.set("10.1.1.1", {0, 0us, "sendto: No buffer space available"});
  EXPECT_NE(rtt::GetIpRtt(p, "10.1.1.1", t), "");
  std::int64_t ms = 0;
  ASSERT_TRUE(t.get("10.1.1.1", ms));
  EXPECT_EQ(ms, 4);
}

TEST_F(WatchTest, AnsweringAddressesAreMeasuredEveryFifthCycleOthersEveryCycle) {
  pinger->set("10.0.0.1", {2, 5000us, ""});
  pinger->set("10.0.0.2", {0, 0us, ""});
  // 10.0.0.3 cannot be measured at all.
  w->start(&ctx, "KeyAaaaaaa", {"10.0.0.1", "10.0.0.2", "10.0.0.3"});
  for (int i = 0; i < 11; ++i) cycle();
  // Counter 0,1,2,3,4,0,1,2,3,4,0: the first cycle finds no entry, then the
  // cycles with counter 4.
  EXPECT_EQ(pinger->calls("10.0.0.1"), 3);
  // A stored -1 does not count as a known time, and an error stores nothing, so both of these
  // addresses are tried again in each cycle.
  EXPECT_EQ(pinger->calls("10.0.0.2"), 11);
  EXPECT_EQ(pinger->calls("10.0.0.3"), 11);
  auto events = ctx.events("ip:rtt");
  ASSERT_EQ(events.size(), 11u);  // none at start: nothing was known
  EXPECT_EQ(rttOf(events.back()), (RttMap{{"10.0.0.1", 5}, {"10.0.0.2", -1}}));
  // The address that stops answering shows -1 at its next measurement.
  pinger->set("10.0.0.1", {0, 0us, ""});
  // These are cycles 12 to 15. Event index 13 belongs to cycle 14 with counter 3 and still shows
  // the old 5; cycle 15 has counter 4, makes the fourth call and stores -1.
  for (int i = 0; i < 4; ++i) cycle();  // counter 1..4
  EXPECT_EQ(rttOf(ctx.events("ip:rtt")[13]).at("10.0.0.1"), 5);
  EXPECT_EQ(rttOf(ctx.events("ip:rtt").back()).at("10.0.0.1"), -1);
  cycle();
  EXPECT_EQ(pinger->calls("10.0.0.1"), 5);  // measured every cycle from now on
  w->stopAll();
  // Checked without waiting, so stopAll() must have removed the cancel listener by the time it
  // returns.
  EXPECT_FALSE(listening("KeyAaaaaaa"));
}

TEST_F(WatchTest, LongOutageAfterMoreThan120SecondsAndClearedByOneReply) {
  pinger->set("10.0.0.7", {2, 2000us, ""});
  pinger->set("10.0.0.8", {0, 0us, ""});
  w->start(&ctx, "KeyBbbbbbb", {"10.0.0.7", "10.0.0.8"});
  cycle();  // first failure seen now
  EXPECT_FALSE(lastLong());
  // Counted from the first failure, the cycles fall at 119, 120 and 121 seconds. The limit is
  // strict: 120 is not yet a long outage.
  cycle(119);
  cycle(1);  // exactly 120 s
  EXPECT_FALSE(lastLong());
  cycle(1);  // 121 s
  EXPECT_TRUE(lastLong());
  EXPECT_EQ(w->firstFailures().count("10.0.0.8"), 1u);
  // One answer out of two requests is enough to end the outage.
  pinger->set("10.0.0.8", {1, 9000us, ""});
  cycle();
  EXPECT_FALSE(lastLong());
  EXPECT_EQ(w->firstFailures().count("10.0.0.8"), 0u);
  // A new run of failures starts counting again. With a time the address is
  // measured again only in the cycle with counter 4.
  pinger->set("10.0.0.8", {0, 0us, ""});
  // The reply came in the fifth cycle, which had counter 4. These four have counters 0 to 3 and
  // keep showing 9; the next one measures, stores -1 and starts the new count.
  for (int i = 0; i < 4; ++i) cycle();
  EXPECT_EQ(rttOf(ctx.events("ip:rtt").back()).at("10.0.0.8"), 9);
  cycle();
  EXPECT_EQ(rttOf(ctx.events("ip:rtt").back()).at("10.0.0.8"), -1);
  cycle(120);
  EXPECT_FALSE(lastLong());
  cycle(1);
  EXPECT_TRUE(lastLong());
  EXPECT_EQ(rttOf(ctx.events("ip:rtt").back()).at("10.0.0.7"), 2);
}

TEST_F(WatchTest, NewWatchShowsKnownValuesAtOnceAndPrunesOthers) {
  pinger->set("10.0.0.1", {2, 3000us, ""});
  pinger->set("10.0.0.2", {0, 0us, ""});
  w->start(&ctx, "KeyCccccc1", {"10.0.0.1", "10.0.0.2"});
  cycle();
  cycle(200);
  ASSERT_EQ(w->firstFailures().count("10.0.0.2"), 1u);
  auto before = ctx.events("ip:rtt").size();

  w->start(&ctx, "KeyCccccc2", {"10.0.0.1", "10.0.0.5"});
  // Before any tick: the known value of the requested address only.
  ASSERT_TRUE(waitFor([&] { return ctx.events("ip:rtt").size() == before + 1; }));
  EXPECT_EQ(rttOf(ctx.events("ip:rtt").back()), (RttMap{{"10.0.0.1", 3}}));
  // Read as soon as the event has been seen, so the tables must be pruned by then and not at the
  // next tick.
  EXPECT_EQ(w->rtts(), (RttMap{{"10.0.0.1", 3}}));
  EXPECT_EQ(w->firstFailures().count("10.0.0.2"), 0u);
  // The older watch has ended.
  EXPECT_TRUE(waitFor([&] { return !listening("KeyCccccc1"); }));
  EXPECT_TRUE(listening("KeyCccccc2"));
  cycle();
  // Both calls come from the first watch's two cycles; the new watch does not ask for this
  // address.
  EXPECT_EQ(pinger->calls("10.0.0.2"), 2);
}

TEST_F(WatchTest, EmptyListStopsThePreviousWatchAndClearsTheTables) {
  pinger->set("10.0.0.2", {0, 0us, ""});
  w->start(&ctx, "KeyDddddd1", {"10.0.0.2"});
  cycle();
  ASSERT_EQ(w->rtts().size(), 1u);
  auto before = ctx.events().size();
  w->start(&ctx, "KeyDddddd2", {});
  EXPECT_TRUE(waitFor([&] { return !listening("KeyDddddd1") && w->rtts().empty(); }));
  EXPECT_TRUE(waitFor([&] { return w->firstFailures().empty(); }));
  EXPECT_FALSE(listening("KeyDddddd2"));
  // cycle() would not do here, as it fails unless an event arrives. The pause gives a loop wrongly
  // left running time to take the tick and betray itself.
  clock->tick();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(ctx.events().size(), before);
  EXPECT_EQ(pinger->calls("10.0.0.2"), 1);
}

TEST_F(WatchTest, CancelEventEndsOnlyTheWatchWithThatKey) {
  pinger->set("10.0.0.1", {2, 1000us, ""});
  w->start(&ctx, "KeyEeeeeee", {"10.0.0.1"});
  cycle();
  // A key that differs in its last letter and an empty key name other events. The cycle() that
  // follows succeeds only if the watch is still running.
  ctx.uiEmit("ip:rtt:cancel:KeyEeeeeeX");
  ctx.uiEmit("ip:rtt:cancel:");
  cycle();
  EXPECT_TRUE(listening("KeyEeeeeee"));
  // Waiting for a tick: the watch ends at once, with any values.
  ctx.uiEmit("ip:rtt:cancel:KeyEeeeeee", host::Json::array({1, "x"}));
  EXPECT_TRUE(waitFor([&] { return !listening("KeyEeeeeee"); }));
  auto before = ctx.events().size();
  clock->tick();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(ctx.events().size(), before);
}

TEST(WatchKey, TenAsciiLetters) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto k = rtt::NewWatchKey();
    ASSERT_EQ(k.size(), 10u);
    for (char c : k) ASSERT_TRUE((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) << k;
    seen.insert(k);
  }
  // With 52 letters in 10 places there are about 1.4e17 keys, so a repeat among 200 evenly drawn
  // ones is practically ruled out.
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
