#include "singleton/singleton.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>

#include "support.h"
#include "unprivileged.h"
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

// Without a session's runtime folder each user's lock lives in a private
// folder of the user's own under the temporary folder.
class SingletonWithoutRuntimeDir : public SingletonTest {
 protected:
  void SetUp() override {
    SingletonTest::SetUp();
    ::unsetenv("XDG_RUNTIME_DIR");
    const char* t = std::getenv("TMPDIR");
    hadTmp_ = t != nullptr;
    oldTmp_ = t ? t : "";
    // Shared by every user, as /tmp is.
    tmp = dir / "tmp";
    testsupport::fs::create_directories(tmp);
    ::chmod(dir.c_str(), 0755);
    ::chmod(tmp.c_str(), 01777);
    ::setenv("TMPDIR", tmp.c_str(), 1);
  }
  void TearDown() override {
    if (hadTmp_)
      ::setenv("TMPDIR", oldTmp_.c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    SingletonTest::TearDown();
  }
  testsupport::fs::path own(uid_t uid) const { return tmp / ("corvex-" + std::to_string(uid)); }

  // Runs the probe as the account with that home; answers its first line.
  std::string probeAs(const testsupport::Unprivileged& who, const testsupport::fs::path& home) {
    std::vector<std::string> args = who.prefix();
    args.push_back(SINGLETON_PROBE);
    args.push_back("Corvex2_GLOBAL");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string tmpEnv = "TMPDIR=" + tmp.string(), homeEnv = "HOME=" + home.string();
    char* envp[] = {tmpEnv.data(), homeEnv.data(), nullptr};
    const auto out = dir / "probe.out";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return "spawn failed";
    int status = 0;
    ::waitpid(pid, &status, 0);
    auto text = testsupport::readFile(out);
    return text.substr(0, text.find('\n'));
  }

  testsupport::fs::path tmp;

 private:
  bool hadTmp_ = false;
  std::string oldTmp_;
};

TEST_F(SingletonWithoutRuntimeDir, LockLivesInAPrivateFolderOfTheUser) {
  // A folder of the user's that others could enter is closed first.
  testsupport::fs::create_directories(own(::geteuid()));
  ::chmod(own(::geteuid()).c_str(), 0755);
  auto [release, err] = singleton::Use("Corvex2_GLOBAL");
  ASSERT_EQ(err, "");
  struct stat st {};
  ASSERT_EQ(::lstat(own(::geteuid()).c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_TRUE(testsupport::fs::exists(own(::geteuid()) / "Corvex2_GLOBALMutex.lock"));
  EXPECT_FALSE(testsupport::fs::exists(tmp / "Corvex2_GLOBALMutex.lock"));
  auto [noop, err2] = singleton::Use("Corvex2_GLOBAL");
  EXPECT_NE(err2, "");
  release();
}

// One user cannot keep another from starting: not by running the same
// edition, nor by taking the name of the other's folder first.
TEST_F(SingletonWithoutRuntimeDir, AnotherUserStartsBesideAndCannotBeBlocked) {
  if (!testsupport::Unprivileged::possible()) GTEST_SKIP() << "needs root and setpriv to act as another user";
  testsupport::Unprivileged user;
  auto home = dir / "home";
  testsupport::fs::create_directories(home);
  user.own(home);

  auto [release, err] = singleton::Use("Corvex2_GLOBAL");
  ASSERT_EQ(err, "");
  EXPECT_EQ(probeAs(user, home), "held");
  struct stat st {};
  ASSERT_EQ(::lstat(own(user.uid()).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, user.uid());
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  release();

  // Another user made the folder of that name first (and a link would do
  // the same): the user's lock moves to the home instead.
  testsupport::fs::remove_all(own(user.uid()));
  testsupport::fs::create_directories(own(user.uid()));
  ::chmod(own(user.uid()).c_str(), 0777);
  EXPECT_EQ(probeAs(user, home), "held");
  EXPECT_TRUE(testsupport::fs::is_directory(home / ".cache" / "corvex-run"));
  testsupport::fs::remove_all(own(user.uid()));
  testsupport::fs::create_directory_symlink(dir, own(user.uid()));
  EXPECT_EQ(probeAs(user, home), "held");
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
