#include "singleton/singleton.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stop_token>
#include <thread>

#include "xlog/xlog.h"

namespace singleton {
namespace {

// A folder of the user's own, made private if it is not: the user's and
// nobody else's, a real folder (no link), open to no one else. Answers ""
// or why it cannot be used.
std::string ownPrivateDir(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return dir + ": " + std::strerror(errno);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return dir + ": " + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return dir + ": not a folder";
  if (st.st_uid != ::geteuid()) return dir + ": not the user's own folder";
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return dir + ": " + std::strerror(errno);
  return {};
}

// The lock lives where the user's session keeps its runtime files, so that
// each user has an instance of each edition. Without such a place it lives
// in a folder of the user's own under the temporary folder: a lock file
// there cannot be taken, locked or replaced by another user, who could
// otherwise keep this one from starting. Should another user hold that
// folder's name, the user's home keeps the lock instead.
std::string runtimeDir() {
  const char* d = std::getenv("XDG_RUNTIME_DIR");
  if (d && *d) return d;
  const char* t = std::getenv("TMPDIR");
  const std::string tmp = t && *t == '/' ? t : "/tmp";
  const std::string own = tmp + "/corvex-" + std::to_string(::geteuid());
  auto why = ownPrivateDir(own);
  if (why.empty()) return own;
  xlog::warn("singleton folder unusable", "path", own, "err", why);
  const char* h = std::getenv("HOME");
  if (h && *h == '/') {
    const std::string cache = std::string(h) + "/.cache";
    ::mkdir(cache.c_str(), 0700);
    const std::string home = cache + "/corvex-run";
    if (ownPrivateDir(home).empty()) return home;
  }
  // Nowhere private: the lock file cannot be made, which start-up reports.
  return own;
}

std::string lockPath(const std::string& instance) { return runtimeDir() + "/" + instance + "Mutex.lock"; }
std::string sockPath(const std::string& instance) { return runtimeDir() + "/" + instance + "Mutex.sock"; }

bool fillAddr(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// A raise request may arrive before the window exists; it is kept and
// carried out once the shell installs its action.
struct RaiseState {
  std::mutex mu;
  std::function<void()> action;
  bool pending = false;
};
RaiseState& raiseState() {
  static RaiseState s;
  return s;
}

void requestRaise() {
  auto& s = raiseState();
  std::function<void()> action;
  {
    std::lock_guard lock(s.mu);
    if (!s.action) {
      s.pending = true;
      return;
    }
    action = s.action;
  }
  action();
}

// Serves raise requests of later starts until stopped.
void serve(std::stop_token st, int listenFd) {
  while (!st.stop_requested()) {
    pollfd p{listenFd, POLLIN, 0};
    int r = ::poll(&p, 1, 200);
    if (r <= 0) continue;
    int c = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    timeval tv{1, 0};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[16] = {};
    ssize_t n = ::recv(c, buf, sizeof buf - 1, 0);
    if (n > 0 && std::string_view(buf, static_cast<std::size_t>(n)).starts_with("raise")) {
      requestRaise();
      ::send(c, "ok\n", 3, MSG_NOSIGNAL);
    }
    ::close(c);
  }
}

}  // namespace

std::pair<std::function<void()>, std::string> Use(const std::string& instanceName) {
  auto nothing = [] {};
  const std::string path = lockPath(instanceName);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  int openErr = errno;
  xlog::info("use app singleton", "localeName", instanceName);
  if (fd < 0) {
    std::string err = std::strerror(openErr);
    xlog::error("create mutex error", "err", err);
    return {nothing, err};
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) {
      xlog::info("app is already running, bring to front", "localeName", instanceName);
      BringToFront(instanceName);
      return {nothing, "app is already running"};
    }
    std::string err = std::strerror(e);
    xlog::error("create mutex error", "err", err);
    return {nothing, err};
  }

  // Holding the lock makes any socket file left by a crashed run ours to replace.
  const std::string spath = sockPath(instanceName);
  int lfd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr;
  bool listening = false;
  if (lfd >= 0 && fillAddr(spath, addr)) {
    ::unlink(spath.c_str());
    mode_t old = ::umask(0077);
    listening = ::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(lfd, 4) == 0;
    ::umask(old);
  }
  if (!listening) {
    // Without the socket a second start cannot raise this window, but the
    // instance lock still holds, which is what matters.
    xlog::warn("singleton raise socket unavailable", "path", spath, "err", std::strerror(errno));
    if (lfd >= 0) ::close(lfd);
    lfd = -1;
  }

  auto server = std::make_shared<std::jthread>();
  if (lfd >= 0) *server = std::jthread(serve, lfd);

  auto released = std::make_shared<std::once_flag>();
  auto release = [fd, lfd, spath, server, released] {
    std::call_once(*released, [&] {
      if (server->joinable()) {
        server->request_stop();
        server->join();
      }
      if (lfd >= 0) {
        ::close(lfd);
        ::unlink(spath.c_str());
      }
      ::flock(fd, LOCK_UN);
      ::close(fd);
    });
  };
  return {release, ""};
}

void BringToFront(const std::string& title) {
  int c = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (c < 0) return;
  sockaddr_un addr;
  if (fillAddr(sockPath(title), addr) && ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    timeval tv{2, 0};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::send(c, "raise\n", 6, MSG_NOSIGNAL);
    // Waiting for the answer keeps this process alive until the running
    // instance has taken the request.
    char buf[8];
    (void)::recv(c, buf, sizeof buf, 0);
  }
  ::close(c);
}

void OnRaise(std::function<void()> raise) {
  auto& s = raiseState();
  bool run = false;
  {
    std::lock_guard lock(s.mu);
    s.action = std::move(raise);
    run = s.pending && s.action;
    s.pending = false;
  }
  if (run) requestRaise();
}

}  // namespace singleton
