/*
 * Runs a helper program through pkexec and turns what comes back into either its output or one
 * error text. RunHelper builds the command line, runCaptured starts it and collects both outputs
 * and the exit status, and RunHelper then maps that status to a message. The call blocks while the
 * user answers the dialog and until the child has ended. The helper itself exits with 0, 1 or 2,
 * so 126 and 127 can be read as pkexec's own.
 */
#include "ztsdk/elevate.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "binx/binx.h"
#include "xlog/xlog.h"

extern char** environ;

namespace ztsdk {

namespace {

// pkexec's own exit statuses: the user dismissed the dialog, or no rights
// could be had at all (no agent, not authorised, program missing).
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecFailed = 127;

// Trailing line ends and spaces go first, or the text after the last newline could be empty:
// "a\nb\n" gives "b".
std::string lastLine(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  auto nl = text.rfind('\n');
  return std::string(nl == std::string_view::npos ? text : text.substr(nl + 1));
}

struct Ran {
  int status = -1;  // exit status, -1 after a signal
  std::string out, err;
};

// Runs argv with standard input on /dev/null and both outputs captured.
base::Result<Ran> runCaptured(std::vector<std::string> args) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return base::Result<Ran>::Fail(std::strerror(errno));
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return base::Result<Ran>::Fail(std::strerror(errno));
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // dup2 clears close-on-exec on the copies, so 1 and 2 survive in the child while the original
  // pipe ends close at exec.
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  ::close(err[1]);
  Ran r;
  if (rc == 0) {
    // Both pipes are drained together, since a child that fills one blocks while the parent waits
    // on the other. End of file can arrive only because the parent has closed its own write ends.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* into[2] = {&r.out, &r.err};
    int open = 2;
    while (open > 0) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[4096];
        ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
          // Only the end of a long complaint matters.
          if (into[i]->size() < 64 * 1024) into[i]->append(buf, std::size_t(n));
        } else if (n == 0 || errno != EINTR) {
          // poll skips negative descriptors, so a finished pipe no longer wakes the loop; out and
          // err still hold the numbers to close.
          fds[i].fd = -1;
          --open;
        }
      }
    }
  }
  ::close(out[0]);
  ::close(err[0]);
  // posix_spawn returns its error number instead of setting errno, and after a failure there is no
  // child to wait for.
  if (rc != 0) return base::Result<Ran>::Fail("fork/exec " + args[0] + ": " + std::strerror(rc));
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0) {
    if (errno != EINTR) return base::Result<Ran>::Fail(std::string("wait: ") + std::strerror(errno));
  }
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return base::Result<Ran>::Ok(std::move(r));
}

}  // namespace

std::string HelperPath() { return CORVEX_ZT_HELPER_PATH; }

bool NeedsElevation() { return ::geteuid() != 0; }

base::Result<std::string> RunHelper(const std::vector<std::string>& args) {
  using R = base::Result<std::string>;
  // Looked up like the user's own shell would, so the system's pkexec (a
  // setuid program) is the one that asks.
  std::string pkexec = binx::FindInPath("pkexec");
  if (pkexec.empty()) {
    xlog::error("zt helper not run", "err", kNoPkexec);
    return R::Fail(kNoPkexec);
  }
  std::vector<std::string> argv{pkexec, HelperPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  xlog::info("zt helper", "op", args.empty() ? "" : args[0]);
  auto ran = runCaptured(std::move(argv));
  if (!ran.ok()) {
    xlog::error("zt helper not run", "err", ran.err);
    return R::Fail(ran.err);
  }
  const Ran& r = ran.value;
  if (r.status == 0) return R::Ok(r.out);
  std::string err;
  if (r.status == kPkexecDismissed) {
    err = kElevationDeclined;
  } else if (r.status == kPkexecFailed && r.err.find("No authentication agent found") != std::string::npos) {
    err = kNoPolkitAgent;
  } else if (r.status == kPkexecFailed && r.err.find("Not authorized") != std::string::npos) {
    err = kElevationDeclined;
  } else {
    // Everything else, a 127 with other text included, is reported by the last line of standard
    // error; a silent failure names the signal or the status, such as "exit status 1".
    err = lastLine(r.err);
    if (err.empty()) err = r.status < 0 ? "zt helper ended by a signal" : "exit status " + std::to_string(r.status);
  }
  xlog::error("zt helper failed", "status", r.status, "err", err);
  return R::Fail(err);
}

}  // namespace ztsdk
