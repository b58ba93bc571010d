/*
 * Tests the guard that lets one instance run per name. singleton::Use() gives a release action and
 * an error text: an empty text means the lock is held, while a refused call also makes the holder
 * run the callback set with OnRaise(). Holder and refused start both live in this one process, and
 * XDG_RUNTIME_DIR points at the sandbox folder so that lock and socket land there. Callback,
 * default logger and environment are shared by the whole process, so TearDown() resets them.
 */
#include "singleton/singleton.h"

#include <stdlib.h>

#include <atomic>

#include "support.h"
#include "xlog/xlog.h"

namespace {

using testsupport::Sandbox;

class SingletonTest : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    // Copied at once, because the setenv below may invalidate the pointer from getenv.
    oldRuntime_ = old ? old : "";
    // Kept apart from the value, so TearDown() can tell a variable that was empty from one that
    // was not set.
    hadRuntime_ = old != nullptr;
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    std::error_code ec;
    ASSERT_TRUE(xlog::WithApp(ec));
  }
  void TearDown() override {
    // The tests' callbacks capture local variables by reference, and those are gone by now.
    singleton::OnRaise(nullptr);
    xlog::SetDefault(nullptr);
    if (hadRuntime_)
      ::setenv("XDG_RUNTIME_DIR", oldRuntime_.c_str(), 1);
    else
      ::unsetenv("XDG_RUNTIME_DIR");
    Sandbox::TearDown();
  }
  std::string appLog() { return testsupport::readFile(dir / "logs" / "app.log"); }

 private:
  std::string oldRuntime_;
  bool hadRuntime_ = false;
};

TEST_F(SingletonTest, SecondUseIsRefusedAndRaisesTheFirstUntilReleased) {
  std::atomic<int> raised{0};
  auto [release, err] = singleton::Use("Corvex2_GLOBAL");
  ASSERT_EQ(err, "");
  EXPECT_TRUE(testsupport::fs::exists(dir / "Corvex2_GLOBALMutex.lock"));
  singleton::OnRaise([&] { ++raised; });

  auto [noop, err2] = singleton::Use("Corvex2_GLOBAL");
  EXPECT_NE(err2, "");
  // The second start waits for the first to take the request, so the raise
  // has happened by the time Use answers.
  EXPECT_EQ(raised.load(), 1);

  // Another edition is independent.
  auto [releaseCn, errCn] = singleton::Use("Corvex2_CN");
  EXPECT_EQ(errCn, "");
  releaseCn();

  noop();  // the refused start's action must not release the holder's lock
  auto [noop2, err3] = singleton::Use("Corvex2_GLOBAL");
  EXPECT_NE(err3, "");
  // One raise from each refused start for this name; taking the other edition's lock added none.
  EXPECT_EQ(raised.load(), 2);

  release();
  auto [release2, err4] = singleton::Use("Corvex2_GLOBAL");
  EXPECT_EQ(err4, "");
  release2();

  auto log = appLog();
  EXPECT_NE(log.find("level=INFO msg=\"use app singleton\" localeName=Corvex2_GLOBAL"), std::string::npos) << log;
  EXPECT_NE(log.find("level=INFO msg=\"app is already running, bring to front\" localeName=Corvex2_GLOBAL"),
            std::string::npos)
      << log;
}

TEST_F(SingletonTest, RaiseBeforeTheWindowExistsIsKeptUntilItDoes) {
  auto [release, err] = singleton::Use("Corvex2_GLOBAL");
  ASSERT_EQ(err, "");
  auto [noop, err2] = singleton::Use("Corvex2_GLOBAL");
  ASSERT_NE(err2, "");
  int raised = 0;
  singleton::OnRaise([&] { ++raised; });
  // Checked straight after OnRaise(), so the kept request must be delivered before that call
  // returns.
  EXPECT_EQ(raised, 1);
  release();
}

TEST_F(SingletonTest, LockThatCannotBeCreatedIsAnError) {
  // A runtime folder that is a file cannot hold the lock.
  testsupport::writeFile(dir / "notadir", "x");
  ::setenv("XDG_RUNTIME_DIR", (dir / "notadir").c_str(), 1);
  auto [release, err] = singleton::Use("Corvex2_GLOBAL");
  EXPECT_NE(err, "");
  // Even a failed Use() must hand back an action that can be called.
  release();
  EXPECT_NE(appLog().find("level=ERROR msg=\"create mutex error\" err="), std::string::npos) << appLog();
}

TEST_F(SingletonTest, StaleSocketOfACrashedRunIsReplaced) {
  // A plain file takes the socket's place. If it were not replaced, the second start could not
  // reach the holder and raised would stay 0.
  testsupport::writeFile(dir / "Corvex2_GLOBALMutex.sock", "left over");
  auto [release, err] = singleton::Use("Corvex2_GLOBAL");
  ASSERT_EQ(err, "");
  std::atomic<int> raised{0};
  singleton::OnRaise([&] { ++raised; });
  auto [noop, err2] = singleton::Use("Corvex2_GLOBAL");
  EXPECT_NE(err2, "");
  EXPECT_EQ(raised.load(), 1);
  release();
  EXPECT_FALSE(testsupport::fs::exists(dir / "Corvex2_GLOBALMutex.sock"));
}

}  // namespace
