// The Secret Service as a desktop session offers it, on a private session
// bus: a bus without the service is no keyring (the key file serves), a
// service that never answers is not (nothing is made, nothing written).
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "secret/secret.h"
#include "support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Runs argv with the environment given; its standard output is read line
// by line. Killed on destruction.
class Child {
 public:
  explicit Child(std::vector<std::string> args) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    out_ = ::fdopen(fds[0], "r");
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int st;
      ::waitpid(pid_, &st, 0);
    }
    if (out_) std::fclose(out_);
  }
  std::string line() {
    char buf[512] = {0};
    if (!out_ || !std::fgets(buf, sizeof buf, out_)) return "";
    std::string s = buf;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
};

class SecretServiceBus : public testsupport::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    if (::access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "no dbus-daemon";
    const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    saved_ = old ? std::optional<std::string>(old) : std::nullopt;
    bus_ = std::make_unique<Child>(
        std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"});
    address_ = bus_->line();
    ASSERT_FALSE(address_.empty()) << "the session bus did not start";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }
  void TearDown() override {
    service_.reset();
    bus_.reset();
    if (saved_)
      ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_->c_str(), 1);
    else
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    Sandbox::TearDown();
  }
  fs::path keyFile(const std::string& name) const { return dir / "data" / name / "key"; }

  std::unique_ptr<Child> bus_, service_;
  std::string address_;
  std::optional<std::string> saved_;
};

TEST_F(SecretServiceBus, BusWithoutTheServiceIsNoKeyringAndTheKeyFileServes) {
  auto store = secret::secretServiceStore("Corvex-Test");
  auto found = store->load();
  EXPECT_EQ(found.kind, secret::Lookup::Absent) << found.err;

  secret::Vault v(keyFile("a"), secret::secretServiceStore("Corvex-Test"));
  auto sealed = v.protect("Corvex123!");
  ASSERT_TRUE(sealed.ok()) << sealed.err;
  EXPECT_TRUE(fs::exists(keyFile("a")));
  EXPECT_EQ(v.unprotect(sealed.value).value, "Corvex123!");
}

// The lookup waits for the bus's own time-out (about 25 s), then fails.
TEST_F(SecretServiceBus, ServiceThatNeverAnswersMakesNoKey) {
  service_ = std::make_unique<Child>(std::vector<std::string>{
      "/usr/bin/python3", std::string(CORVEX_SOURCE_DIR) + "/tests/support/silent_secrets.py"});
  if (service_->line() != "owned") GTEST_SKIP() << "the stand-in service did not start (python3-gi?)";

  // No key file is made as for a desktop without a keyring: that one would
  // win over the keyring's key for good.
  secret::Vault v(keyFile("b"), secret::secretServiceStore("Corvex-Test"));
  EXPECT_EQ(v.protect("Corvex123!").err, secret::kNoKey);
  EXPECT_FALSE(fs::exists(keyFile("b")));
}

}  // namespace
