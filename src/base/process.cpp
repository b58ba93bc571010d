#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace base {

namespace {

using Clock = std::chrono::steady_clock;

std::string sysText(const std::string& what, int e) { return what + ": " + std::strerror(e); }

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The parent's side of a started child.
struct Child {
  pid_t pid = -1;
  int inW = -1;              // Input::Text: where its input is written
  int outR = -1, errR = -1;  // Output::capture(): where its output is read
};

// The file actions and attributes of one start, released on every way out.
struct SpawnSetup {
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// The text of a Command these calls do not take; empty when they take it.
std::string refused(const Command& cmd, bool waits, bool captures) {
  if (cmd.argv.empty() || cmd.argv[0].empty()) return "no program to run";
  if (cmd.out.kind == Output::Kind::Merged && cmd.err.kind == Output::Kind::Merged)
    return "output and errors cannot each join the other";
  if (!captures && (cmd.out.kind == Output::Kind::Capture || cmd.err.kind == Output::Kind::Capture))
    return "only runCaptured captures output";
  if (!waits && cmd.in.kind == Input::Kind::Text) return "input text needs a call that waits";
  if (cmd.in.kind == Input::Kind::Fd && cmd.in.fd < 0) return "no input descriptor";
  return {};
}

void direct(posix_spawn_file_actions_t* fa, int target, const Output& o, int captureW) {
  switch (o.kind) {
    case Output::Kind::Inherit:
      break;
    case Output::Kind::Null:
      posix_spawn_file_actions_addopen(fa, target, "/dev/null", O_WRONLY, 0);
      break;
    case Output::Kind::Append:
      posix_spawn_file_actions_addopen(fa, target, o.path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      break;
    case Output::Kind::Capture:
      posix_spawn_file_actions_adddup2(fa, captureW, target);
      break;
    case Output::Kind::Merged:
      posix_spawn_file_actions_adddup2(fa, target == 1 ? 2 : 1, target);
      break;
  }
}

// Starts cmd when the calling entry point takes it (waits: that call waits
// for the end; captures: it answers the captured output).
base::Result<Child> start(const Command& cmd, bool waits, bool captures, int* startErrno) {
  using R = base::Result<Child>;
  if (startErrno) *startErrno = 0;
  if (auto why = refused(cmd, waits, captures); !why.empty()) return R::Fail(why);
  Child c;
  int inR = -1, outW = -1, errW = -1;
  auto dropAll = [&] {
    for (int* fd : {&inR, &outW, &errW, &c.inW, &c.outR, &c.errR}) closeFd(*fd);
  };
  auto makePipe = [](int& r, int& w) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    r = fds[0];
    w = fds[1];
    return true;
  };
  if ((cmd.in.kind == Input::Kind::Text && !makePipe(inR, c.inW)) ||
      (cmd.out.kind == Output::Kind::Capture && !makePipe(c.outR, outW)) ||
      (cmd.err.kind == Output::Kind::Capture && !makePipe(c.errR, errW))) {
    int e = errno;
    dropAll();
    return R::Fail(sysText("pipe", e));
  }

  SpawnSetup s;
  switch (cmd.in.kind) {
    case Input::Kind::Inherit:
      break;
    case Input::Kind::Null:
      posix_spawn_file_actions_addopen(&s.fa, 0, "/dev/null", O_RDONLY, 0);
      break;
    case Input::Kind::Fd:
      posix_spawn_file_actions_adddup2(&s.fa, cmd.in.fd, 0);
      break;
    case Input::Kind::Text:
      posix_spawn_file_actions_adddup2(&s.fa, inR, 0);
      break;
  }
  // A stream that joins the other is set once the other has its place.
  if (cmd.out.kind == Output::Kind::Merged) {
    direct(&s.fa, 2, cmd.err, errW);
    direct(&s.fa, 1, cmd.out, outW);
  } else {
    direct(&s.fa, 1, cmd.out, outW);
    direct(&s.fa, 2, cmd.err, errW);
  }
  posix_spawn_file_actions_addclosefrom_np(&s.fa, 3);
  // After the streams, so that the Command's own paths are this process's;
  // a relative program is then looked up from dir.
  if (!cmd.dir.empty()) posix_spawn_file_actions_addchdir_np(&s.fa, cmd.dir.c_str());

  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  Group group = cmd.group;
  if (cmd.timeLimit.count() > 0 && group == Group::Same) group = Group::Own;
  if (group == Group::Session) flags |= POSIX_SPAWN_SETSID;
  if (group == Group::Own) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&s.attr, 0);
  }
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&s.attr, &none);
  posix_spawnattr_setsigdefault(&s.attr, &all);
  posix_spawnattr_setflags(&s.attr, flags);

  std::vector<char*> argv, envp;
  for (auto& a : cmd.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  char** env = environ;
  if (cmd.env) {
    for (auto& e : *cmd.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    env = envp.data();
  }
  int rc = cmd.searchPath ? ::posix_spawnp(&c.pid, argv[0], &s.fa, &s.attr, argv.data(), env)
                          : ::posix_spawn(&c.pid, argv[0], &s.fa, &s.attr, argv.data(), env);
  closeFd(inR);
  closeFd(outW);
  closeFd(errW);
  if (rc != 0) {
    dropAll();
    if (startErrno) *startErrno = rc;
    return R::Fail(sysText("fork/exec " + cmd.argv[0], rc));
  }
  return R::Ok(c);
}

// A write that a reader gone away fails with EPIPE instead of ending this
// process by SIGPIPE; a SIGPIPE that was already due stays due.
ssize_t writeQuiet(int fd, const char* p, std::size_t n) {
  sigset_t pipeSet, old, pending;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  sigpending(&pending);
  const bool due = sigismember(&pending, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  ssize_t r = ::write(fd, p, n);
  int e = errno;
  if (r < 0 && e == EPIPE && !due) {
    timespec zero{};
    while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = e;
  return r;
}

int msLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : left > 60'000 ? 60'000 : static_cast<int>(left);
}

// Whether the child ended before the deadline. It is not collected, so its
// id (and with it its group's) stays taken until it is.
bool endsBefore(pid_t pid, Clock::time_point deadline) {
  int pidfd = -1;
#ifdef SYS_pidfd_open
  pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#endif
  while (true) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) break;
    if (Clock::now() >= deadline) {
      closeFd(pidfd);
      return false;
    }
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      ::poll(&p, 1, msLeft(deadline));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(10, msLeft(deadline))));
    }
  }
  closeFd(pidfd);
  return true;
}

// Feeds the child's input, drains its captured streams and collects its end.
base::Result<Captured> finish(const Command& cmd, Child c) {
  using R = base::Result<Captured>;
  Captured got;
  const bool limited = cmd.timeLimit.count() > 0;
  const auto deadline = Clock::now() + cmd.timeLimit;
  auto killGroup = [&] {
    ::kill(-c.pid, SIGKILL);
    got.exit.timedOut = true;
  };

  std::size_t fed = 0;
  const std::string& text = cmd.in.text;
  if (c.inW >= 0 && text.empty()) closeFd(c.inW);
  if (c.inW >= 0) ::fcntl(c.inW, F_SETFL, ::fcntl(c.inW, F_GETFL) | O_NONBLOCK);
  while (c.inW >= 0 || c.outR >= 0 || c.errR >= 0) {
    pollfd fds[3] = {{c.inW, POLLOUT, 0}, {c.outR, POLLIN, 0}, {c.errR, POLLIN, 0}};
    int n = ::poll(fds, 3, limited ? msLeft(deadline) : -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (limited && Clock::now() >= deadline)) {
      if (limited) killGroup();
      break;
    }
    if (fds[0].fd >= 0 && fds[0].revents) {
      ssize_t w = writeQuiet(c.inW, text.data() + fed, text.size() - fed);
      if (w > 0) fed += static_cast<std::size_t>(w);
      if (fed == text.size() || (w < 0 && errno != EAGAIN && errno != EINTR)) closeFd(c.inW);
    }
    int* readers[2] = {&c.outR, &c.errR};
    std::string* into[2] = {&got.stdOut, &got.stdErr};
    for (int i = 0; i < 2; ++i) {
      if (fds[i + 1].fd < 0 || !(fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t r = ::read(*readers[i], buf, sizeof buf);
      if (r > 0) {
        std::size_t room = cmd.keep > into[i]->size() ? cmd.keep - into[i]->size() : 0;
        into[i]->append(buf, std::min(room, static_cast<std::size_t>(r)));
      } else if (r == 0 || errno != EINTR) {
        closeFd(*readers[i]);
      }
    }
  }
  closeFd(c.inW);
  closeFd(c.outR);
  closeFd(c.errR);

  if (limited && !got.exit.timedOut && !endsBefore(c.pid, deadline)) killGroup();
  int st = 0;
  while (::waitpid(c.pid, &st, 0) < 0) {
    if (errno != EINTR) return R::Fail(sysText("wait " + cmd.argv[0], errno));
  }
  if (WIFSIGNALED(st)) {
    got.exit.signal = WTERMSIG(st);
    got.exit.code = -1;
  } else {
    got.exit.code = WEXITSTATUS(st);
  }
  return R::Ok(std::move(got));
}

}  // namespace

base::Result<pid_t> spawnDetached(const Command& cmd, int* startErrno) {
  using R = base::Result<pid_t>;
  auto c = start(cmd, false, false, startErrno);
  if (!c.ok()) return R::Fail(c.err);
  const pid_t pid = c.value.pid;
  // Collecting the exit keeps the ended program from lingering as a zombie;
  // without a thread for it the start has still succeeded.
  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
  }
  return R::Ok(pid);
}

base::Result<Exit> runAndWait(const Command& cmd, int* startErrno) {
  using R = base::Result<Exit>;
  auto c = start(cmd, true, false, startErrno);
  if (!c.ok()) return R::Fail(c.err);
  auto done = finish(cmd, c.value);
  if (!done.ok()) return R::Fail(done.err);
  return R::Ok(done.value.exit);
}

base::Result<Captured> runCaptured(const Command& cmd, int* startErrno) {
  auto c = start(cmd, true, true, startErrno);
  if (!c.ok()) return base::Result<Captured>::Fail(c.err);
  return finish(cmd, c.value);
}

}  // namespace base
