#include "shell/workers.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "support.h"

namespace {

using namespace std::chrono_literals;

// A call that waits until the test lets it end.
struct Gate {
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
  std::function<void()> call() {
    return [f = opened] { f.wait(); };
  }
};

TEST(WindowWorkers, TakeNoMoreCallsThanTheirCapUntilOneEnds) {
  shell::Workers workers(3);
  Gate gate;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(workers.spawn(gate.call())) << i;
  // The fourth waits for nobody: it is refused (the window answers 503).
  std::atomic<bool> ran{false};
  EXPECT_FALSE(workers.spawn([&] { ran = true; }));
  gate.open.set_value();
  // Ended calls give their places back.
  ASSERT_TRUE(testsupport::waitFor([&] { return workers.spawn([&] { ran = true; }); }));
  EXPECT_TRUE(testsupport::waitFor([&] { return ran.load(); }));
  EXPECT_TRUE(workers.joinAll(std::chrono::steady_clock::now() + 5s));
}

TEST(WindowWorkers, ClosingLetsGoOfACallThatDoesNotEnd) {
  shell::Workers workers(4);
  auto gate = std::make_shared<Gate>();
  std::atomic<bool> quick{false};
  ASSERT_TRUE(workers.spawn([gate] { gate->opened.wait(); }));
  ASSERT_TRUE(workers.spawn([&] { quick = true; }));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(workers.joinAll(start + 200ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(quick);
  // Nothing is left to wait for once they were let go.
  EXPECT_TRUE(workers.joinAll(std::chrono::steady_clock::now()));
  gate->open.set_value();
}

}  // namespace
