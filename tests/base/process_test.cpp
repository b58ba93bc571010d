#include "base/process.h"
#include "support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

base::Command shell(const std::string& script) {
  base::Command cmd;
  cmd.argv = {"/bin/sh", "-c", script};
  return cmd;
}

// Whether pid names a process that still runs (an ended one not yet
// collected by its new parent does not).
bool alive(pid_t pid) {
  testsupport::ProcState st;
  return ::kill(pid, 0) == 0 && testsupport::procState(pid, st) && st.state != 'Z';
}

bool endsWithin(pid_t pid, std::chrono::milliseconds limit) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (!alive(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return !alive(pid);
}

TEST(Process, ExitStatusAndSignalAreToldApart) {
  struct Case {
    const char* script;
    int code, signal;
  } cases[] = {
      {"exit 0", 0, 0},
      {"exit 3", 3, 0},
      {"exit 255", 255, 0},
      {"kill -TERM $$", -1, SIGTERM},
      {"kill -KILL $$", -1, SIGKILL},
  };
  for (const auto& c : cases) {
    auto ran = base::runAndWait(shell(c.script));
    ASSERT_TRUE(ran.ok()) << c.script << ": " << ran.err;
    EXPECT_EQ(ran.value.code, c.code) << c.script;
    EXPECT_EQ(ran.value.signal, c.signal) << c.script;
    EXPECT_EQ(ran.value.success(), c.code == 0) << c.script;
    EXPECT_FALSE(ran.value.timedOut) << c.script;
  }
}

// A signal this process ignores or blocks is the child's to have again.
TEST(Process, ChildStartsWithDefaultSignals) {
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGTERM, &ignore, &old);
  sigset_t term, oldMask;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, &oldMask);
  auto ran = base::runAndWait(shell("kill -TERM $$; exit 7"));
  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  ::sigaction(SIGTERM, &old, nullptr);
  ASSERT_TRUE(ran.ok()) << ran.err;
  EXPECT_EQ(ran.value.signal, SIGTERM);
}

TEST(Process, CapturesEachStreamAndKeepsOnlyItsStart) {
  auto cmd = shell("printf out; printf err >&2; exit 4");
  cmd.out = base::Output::capture();
  cmd.err = base::Output::capture();
  auto ran = base::runCaptured(cmd);
  ASSERT_TRUE(ran.ok()) << ran.err;
  EXPECT_EQ(ran.value.stdOut, "out");
  EXPECT_EQ(ran.value.stdErr, "err");
  EXPECT_EQ(ran.value.exit.code, 4);

  // More than a pipe holds: the child must not stall on a full pipe once
  // the kept part is read.
  auto big = shell("head -c 300000 /dev/zero | tr '\\0' x; echo done >&2");
  big.out = base::Output::capture();
  big.err = base::Output::merged();
  big.keep = 1000;
  auto many = base::runCaptured(big);
  ASSERT_TRUE(many.ok()) << many.err;
  EXPECT_EQ(many.value.stdOut, std::string(1000, 'x'));
  EXPECT_TRUE(many.value.exit.success());
}

TEST(Process, MergedStreamFollowsTheOther) {
  auto cmd = shell("echo to-out; echo to-err >&2");
  cmd.err = base::Output::capture();
  cmd.out = base::Output::merged();
  auto ran = base::runCaptured(cmd);
  ASSERT_TRUE(ran.ok()) << ran.err;
  EXPECT_EQ(ran.value.stdErr, "to-out\nto-err\n");
  EXPECT_EQ(ran.value.stdOut, "");
}

TEST(Process, InputIsDeliveredFromTextOrDescriptor) {
  // Larger than a pipe's buffer, so that the writing has to wait for the
  // reader while its output is read.
  std::string text(200000, 'a');
  text += "\nend\n";
  auto cmd = shell("cat");
  cmd.in = base::Input::of(text);
  cmd.out = base::Output::capture();
  cmd.keep = text.size();
  auto ran = base::runCaptured(cmd);
  ASSERT_TRUE(ran.ok()) << ran.err;
  EXPECT_EQ(ran.value.stdOut, text);

  // A child that reads nothing: the unwritten rest is dropped, not fatal.
  auto deaf = shell("exit 0");
  deaf.in = base::Input::of(text);
  auto quiet = base::runAndWait(deaf);
  ASSERT_TRUE(quiet.ok()) << quiet.err;
  EXPECT_TRUE(quiet.value.success());

  char path[] = "/tmp/process_test.XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "from a file", 11), 11);
  ::lseek(fd, 0, SEEK_SET);
  auto fromFd = shell("cat");
  fromFd.in = base::Input::from(fd);
  fromFd.out = base::Output::capture();
  auto read = base::runCaptured(fromFd);
  ::close(fd);
  ::unlink(path);
  ASSERT_TRUE(read.ok()) << read.err;
  EXPECT_EQ(read.value.stdOut, "from a file");

  auto none = shell("cat");
  none.in = base::Input::null();
  none.out = base::Output::capture();
  auto empty = base::runCaptured(none);
  ASSERT_TRUE(empty.ok()) << empty.err;
  EXPECT_EQ(empty.value.stdOut, "");
}

TEST(Process, AppendsToAFileAndOpensItFromTheCallersFolder) {
  char dir[] = "/tmp/process_test.XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string log = std::string(dir) + "/run.log";
  { std::ofstream(log) << "before\n"; }
  auto cmd = shell("pwd; echo err >&2");
  cmd.dir = "/";
  cmd.out = base::Output::appendTo(log);
  cmd.err = base::Output::merged();
  auto ran = base::runAndWait(cmd);
  ASSERT_TRUE(ran.ok()) << ran.err;
  std::ifstream in(log);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), "before\n/\nerr\n");
  ::unlink(log.c_str());
  ::rmdir(dir);
}

// None of this process's descriptors beyond the standard three reach the
// child, close-on-exec or not.
TEST(Process, OnlyTheStandardStreamsAreInherited) {
  int leak = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leak, 3);
  auto cmd = shell("ls /proc/self/fd");
  cmd.out = base::Output::capture();
  auto ran = base::runCaptured(cmd);
  ::close(leak);
  ASSERT_TRUE(ran.ok()) << ran.err;
  // ls itself holds one more (3) while it reads the folder.
  std::istringstream fds(ran.value.stdOut);
  std::string seen;
  for (std::string fd; fds >> fd;) seen += fd + " ";
  EXPECT_EQ(seen, "0 1 2 3 ");
}

// The limit ends the child's whole group: the program a script started in
// the background does not stay behind it.
TEST(Process, TimeLimitKillsTheProcessGroup) {
  for (bool capture : {false, true}) {
    char dir[] = "/tmp/process_test.XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string pidFile = std::string(dir) + "/pid";
    auto cmd = shell("sleep 100 & echo $! > " + pidFile + "; sleep 100");
    cmd.timeLimit = 300ms;
    if (capture) cmd.out = base::Output::capture();
    const auto began = std::chrono::steady_clock::now();
    base::Exit exit;
    if (capture) {
      auto ran = base::runCaptured(cmd);
      ASSERT_TRUE(ran.ok()) << ran.err;
      exit = ran.value.exit;
    } else {
      auto ran = base::runAndWait(cmd);
      ASSERT_TRUE(ran.ok()) << ran.err;
      exit = ran.value;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - began, 20s);
    EXPECT_TRUE(exit.timedOut);
    EXPECT_EQ(exit.signal, SIGKILL);
    pid_t grandchild = 0;
    std::ifstream(pidFile) >> grandchild;
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(endsWithin(grandchild, 5s)) << "the background sleep " << grandchild << " outlived the limit";
    ::unlink(pidFile.c_str());
    ::rmdir(dir);
  }

  // Within the limit nothing is killed.
  auto quick = shell("exit 5");
  quick.timeLimit = 10s;
  auto ran = base::runAndWait(quick);
  ASSERT_TRUE(ran.ok()) << ran.err;
  EXPECT_EQ(ran.value.code, 5);
  EXPECT_FALSE(ran.value.timedOut);
}

TEST(Process, AMissingProgramIsAnError) {
  base::Command cmd;
  cmd.argv = {"/nonexistent/program", "x"};
  int e = -1;
  auto ran = base::runAndWait(cmd, &e);
  EXPECT_FALSE(ran.ok());
  EXPECT_EQ(ran.err, "fork/exec /nonexistent/program: " + std::string(std::strerror(ENOENT)));
  EXPECT_EQ(e, ENOENT);

  cmd.out = base::Output::capture();
  EXPECT_FALSE(base::runCaptured(cmd).ok());

  base::Command looked;
  looked.argv = {"corvex-no-such-program-anywhere"};
  looked.searchPath = true;
  e = -1;
  EXPECT_FALSE(base::spawnDetached(looked, &e).ok());
  EXPECT_EQ(e, ENOENT);
}

TEST(Process, SearchesThePathOnlyWhenAsked) {
  base::Command cmd;
  cmd.argv = {"true"};
  EXPECT_FALSE(base::runAndWait(cmd).ok());
  cmd.searchPath = true;
  auto ran = base::runAndWait(cmd);
  ASSERT_TRUE(ran.ok()) << ran.err;
  EXPECT_TRUE(ran.value.success());
}

TEST(Process, GivenEnvironmentIsTheWholeEnvironment) {
  ::setenv("CORVEX_PROCESS_TEST_OUTER", "1", 1);
  auto cmd = shell("echo \"[$ONLY][$CORVEX_PROCESS_TEST_OUTER]\"");
  cmd.env = std::vector<std::string>{"ONLY=this"};
  cmd.out = base::Output::capture();
  auto ran = base::runCaptured(cmd);
  ASSERT_TRUE(ran.ok()) << ran.err;
  EXPECT_EQ(ran.value.stdOut, "[this][]\n");

  cmd.env.reset();
  auto inherited = base::runCaptured(cmd);
  ::unsetenv("CORVEX_PROCESS_TEST_OUTER");
  ASSERT_TRUE(inherited.ok()) << inherited.err;
  EXPECT_EQ(inherited.value.stdOut, "[][1]\n");
}

TEST(Process, DetachedChildGetsItsOwnSessionAndIsCollected) {
  char dir[] = "/tmp/process_test.XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string out = std::string(dir) + "/sid";
  auto cmd = shell("read -r pid comm state ppid pgrp sid rest < /proc/$$/stat; echo $sid > " + out);
  cmd.group = base::Group::Session;
  auto pid = base::spawnDetached(cmd);
  ASSERT_TRUE(pid.ok()) << pid.err;
  EXPECT_TRUE(endsWithin(pid.value, 10s));
  // Collected in the background: no zombie stays under this process.
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i, std::this_thread::sleep_for(10ms)) gone = ::kill(pid.value, 0) != 0;
  EXPECT_TRUE(gone);
  pid_t sid = 0;
  std::ifstream(out) >> sid;
  EXPECT_EQ(sid, pid.value);
  ::unlink(out.c_str());
  ::rmdir(dir);
}

TEST(Process, RefusesWhatTheCallCannotDo) {
  auto capture = shell("true");
  capture.out = base::Output::capture();
  EXPECT_FALSE(base::runAndWait(capture).ok());
  EXPECT_FALSE(base::spawnDetached(capture).ok());

  auto text = shell("cat");
  text.in = base::Input::of("x");
  EXPECT_FALSE(base::spawnDetached(text).ok());

  auto both = shell("true");
  both.out = base::Output::merged();
  both.err = base::Output::merged();
  EXPECT_FALSE(base::runAndWait(both).ok());

  EXPECT_FALSE(base::runAndWait(base::Command{}).ok());
}

}  // namespace
