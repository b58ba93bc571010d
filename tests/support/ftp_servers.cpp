/*
 * Runs pyftpdlib or vsftpd as a child process on a loopback port, and offers ports that stay
 * silent or refuse connections. FtpServer::start prepares a temporary folder, spawns the server in
 * a process group of its own and hands out the object once the server has printed its port or
 * greeted a connection. When a start fails after that folder exists, dropping the object runs its
 * destructor, which ends the child and removes the folder. put and mkdir then work straight on
 * disk, while received searches the server's log for a command.
 */
#include "ftp_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "support.h"

extern char** environ;

namespace testsupport {

namespace {

// Port 0 lets the kernel pick a free port, which getsockname reads back into port. The caller owns
// the returned descriptor; the socket is bound but not listening. On failure the result is -1 and
// port keeps its value.
int bindLoopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

// Starts argv in a process group of its own, standard output into outFd
// (or the log), standard error into the log, and with logInput standard
// input into the log too: vsftpd says why it stops ("500 OOPS: ...") there,
// as on the control connection inetd would have given it.
pid_t spawn(const std::vector<std::string>& argv, const fs::path& log, int outFd, bool logInput = false) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The log must be opened on descriptor 2 first, since the actions below copy 2 onto 1 and 0.
  // O_APPEND keeps the messages of an earlier vsftpd attempt.
  posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (outFd >= 0) {
    // The copy made by dup2 survives exec although the pipe's own descriptors are close-on-exec,
    // so the child holds the write end as its standard output alone.
    posix_spawn_file_actions_adddup2(&fa, outFd, 1);
  } else {
    posix_spawn_file_actions_adddup2(&fa, 2, 1);
  }
  if (logInput) posix_spawn_file_actions_adddup2(&fa, 2, 0);
  posix_spawnattr_t at;
  posix_spawnattr_init(&at);
  posix_spawnattr_setflags(&at, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child's pid its group id, which is what lets stop signal the group with
  // kill(-pid).
  posix_spawnattr_setpgroup(&at, 0);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &fa, &at, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&at);
  return pid;
}

// True once the reply code 220 arrives within two seconds of connecting. A refused connection or a
// short read gives false, and the caller's polling simply asks again.
bool greets(const std::string& host, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    pollfd p{fd, POLLIN, 0};
    char buf[4];
    // No QUIT: the tests look for the client's own in the server's log.
    ok = ::poll(&p, 1, 2000) == 1 && ::recv(fd, buf, 3, 0) == 3 && std::string(buf, 3) == "220";
  }
  ::close(fd);
  return ok;
}

// The processes the server forked, children's children included: vsftpd's
// sessions leave its process group, so killing the group does not reach them.
std::vector<pid_t> descendants(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> all;  // pid, parent
  for (auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    ProcState st;
    // A process may end between the listing and this read; it is then left out.
    if (!procState(std::stoi(name), st)) continue;
    all.emplace_back(std::stoi(name), st.parent);
  }
  // The list grows while it is walked: with root 10, 11 a child of 10 and 12 a child of 11, it
  // becomes 10, 11, 12. The root is dropped at the end, leaving 11 and 12.
  std::vector<pid_t> out{root};
  for (std::size_t i = 0; i < out.size(); ++i)
    for (auto& [p, pp] : all)
      if (pp == out[i]) out.push_back(p);
  out.erase(out.begin());
  return out;
}

void stop(pid_t pid) {
  // Without this check, -1 would turn the group signal into one for process 1, and 0 would hit the
  // caller's own group.
  if (pid <= 0) return;
  // Descendants are looked up while the server still lives: once it ends, its children get another
  // parent and can't be traced from pid.
  for (pid_t child : descendants(pid)) ::kill(child, SIGKILL);
  ::kill(-pid, SIGTERM);
  // SIGTERM gets 100 polls 20 ms apart, about two seconds, before SIGKILL and a blocking wait that
  // reaps the child.
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) {
      ::kill(-pid, SIGKILL);  // sessions forked by the server
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(-pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

void ownByFtp(const fs::path& p) {
  if (passwd* pw = ::getpwnam("ftp")) (void)::chown(p.c_str(), pw->pw_uid, pw->pw_gid);
}

}  // namespace

namespace {
// This prefix is the only thing that tells a reason to skip from a real failure, so each reason to
// skip in start must begin with it.
constexpr const char* kNotHere = "cannot run here: ";
}  // namespace

bool FtpServer::cannotRunHere(const std::string& why) { return why.rfind(kNotHere, 0) == 0; }

std::unique_ptr<FtpServer> FtpServer::start(FtpKind kind, std::string& why, Options opts) {
  std::unique_ptr<FtpServer> s(new FtpServer());
  s->kind = kind;
  s->dir = makeTempDir("corvex-ftpd-");
  // mkdtemp makes the folder accessible to its owner alone; vsftpd's sessions run under another
  // account and must be able to pass through it.
  fs::permissions(s->dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  fs::path root = s->dir / "root";
  fs::create_directories(root);
  fs::path log = s->dir / "server.log";

  if (kind == FtpKind::Pyftpdlib) {
    if (std::system("/usr/bin/python3 -c 'import pyftpdlib' >/dev/null 2>&1") != 0) {
      why = std::string(kNotHere) + "pyftpdlib is not installed";
      return nullptr;
    }
    s->user = "dtu";
    s->password = "dtu-secret";
    s->home = root;
    s->homePath = "/";
    int pipefd[2];
    if (::pipe2(pipefd, O_CLOEXEC) != 0) {
      why = "pipe failed";
      return nullptr;
    }
    std::vector<std::string> argv = {"/usr/bin/python3", std::string(CORVEX_SOURCE_DIR) + "/tests/support/ftpd.py",
                                     root.string(), s->user, s->password};
    if (opts.dotEntries) argv.push_back("--dot-entries");
    if (opts.noEpsv) argv.push_back("--no-epsv");
    if (opts.rate > 0) {
      argv.push_back("--rate");
      argv.push_back(std::to_string(opts.rate));
    }
    s->pid_ = spawn(argv, log, pipefd[1]);
    ::close(pipefd[1]);
    std::string out;
    pollfd p{pipefd[0], POLLIN, 0};
    // Polling in slices of 200 ms keeps the 15 second limit in force while nothing arrives. A
    // child that exits closes the pipe, so read returns 0 and the loop ends early.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (out.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      if (::poll(&p, 1, 200) == 1) {
        char buf[64];
        ssize_t n = ::read(pipefd[0], buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
      }
    }
    ::close(pipefd[0]);
    if (s->pid_ < 0 || out.rfind("PORT ", 0) != 0) {
      why = "pyftpdlib did not start: " + readFile(log);
      return nullptr;
    }
    s->addr = "127.0.0.1:" + std::to_string(std::stoi(out.substr(5)));
    return s;
  }

  // vsftpd serves anonymous users from a root it insists is not writable,
  // so the account writes into "pub" below it.
  if (::geteuid() != 0) {
    why = std::string(kNotHere) + "vsftpd needs root to chroot its sessions";
    return nullptr;
  }
  if (::access("/usr/sbin/vsftpd", X_OK) != 0) {
    why = std::string(kNotHere) + "vsftpd is not installed";
    return nullptr;
  }
  s->user = "anonymous";
  s->password = "corvex@example.com";
  s->home = root / "pub";
  s->homePath = "/pub";
  fs::create_directories(s->home);
  ownByFtp(s->home);
  // The probe must be closed before vsftpd can bind its port, and another process may take it in
  // between, hence up to five attempts.
  for (int attempt = 0; attempt < 5; ++attempt) {
    int port = 0;
    int probe = bindLoopback(port);
    if (probe < 0) continue;
    ::close(probe);
    fs::path conf = s->dir / "vsftpd.conf";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // spawn. background=NO keeps the listener in the spawned process, the one pid_ names.
    std::ofstream(conf) << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\n"
                        << "listen_port=" << port << "\n"
                        << "background=NO\nanonymous_enable=YES\nlocal_enable=NO\n"
                        << "anon_root=" << root.string() << "\n"
                        << "write_enable=YES\nanon_upload_enable=YES\nanon_mkdir_write_enable=YES\n"
                        << "anon_other_write_enable=YES\nanon_world_readable_only=NO\nanon_umask=022\n"
                        << "no_anon_password=YES\nforce_dot_files=YES\nseccomp_sandbox=NO\n"
                        << "isolate=NO\nisolate_network=NO\nsecure_chroot_dir=/var/run/vsftpd/empty\n"
                        << "xferlog_enable=YES\nxferlog_std_format=NO\nlog_ftp_protocol=YES\n"
                        << "vsftpd_log_file=" << (s->dir / "commands.log").string() << "\n"
                        << "utf8_filesystem=YES\nmax_per_ip=0\nmax_clients=0\n"
                        << "anon_max_rate=" << opts.rate << "\n";
    fs::create_directories("/var/run/vsftpd/empty");
    s->pid_ = spawn({"/usr/sbin/vsftpd", conf.string()}, log, -1, true);
    if (s->pid_ < 0) break;
    bool exited = false;
    // The condition also holds when the child has exited, so a failed start doesn't use up the
    // five seconds; that is why up alone doesn't mean success.
    bool up = waitFor(
        [&] {
          exited = ::waitpid(s->pid_, nullptr, WNOHANG) == s->pid_;
          return exited || greets("127.0.0.1", port);
        },
        std::chrono::seconds(5));
    if (up && !exited) {
      s->addr = "127.0.0.1:" + std::to_string(port);
      return s;
    }
    if (exited) {
      // waitpid has already reaped the child and its pid may be reused, so the destructor must not
      // signal it.
      s->pid_ = -1;
      // Only a port taken since the probe is worth another try.
      if (readFile(log).find("could not bind") == std::string::npos) break;
    } else {
      stop(s->pid_);
      s->pid_ = -1;
    }
  }
  why = "vsftpd did not start: " + readFile(log);
  return nullptr;
}

// The server is stopped first so that it no longer writes into the folder being removed. The error
// code keeps remove_all from throwing in a destructor.
FtpServer::~FtpServer() {
  stop(pid_);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

void FtpServer::put(const std::string& rel, const std::string& content) const {
  fs::path p = home / rel;
  writeFile(p, content);
  if (kind == FtpKind::Vsftpd) {
    // Walks up from the file to home, so put("a/b.txt", ...) changes the owner of b.txt and then
    // of a. rel must be relative, since joining an absolute path would replace home.
    for (fs::path q = p; q != home && q.has_parent_path(); q = q.parent_path()) ownByFtp(q);
  }
}

void FtpServer::mkdir(const std::string& rel) const {
  fs::path p = home / rel;
  fs::create_directories(p);
  if (kind == FtpKind::Vsftpd) {
    for (fs::path q = p; q != home && q.has_parent_path(); q = q.parent_path()) ownByFtp(q);
  }
}

std::string FtpServer::log() const { return readFile(dir / "server.log"); }

// The text around the command makes the match exact at its end: "MKD /x" is not found in a line
// for "MKD /xy". Each server has its own line format and log file.
bool FtpServer::received(const std::string& command) const {
  if (kind == FtpKind::Pyftpdlib) return log().find("<- " + command + "\n") != std::string::npos;
  return readFile(dir / "commands.log").find(", \"" + command + "\"\n") != std::string::npos;
}

SilentPort::SilentPort(std::string says) {
  int port = 0;
  fd_ = bindLoopback(port);
  ::listen(fd_, 16);
  addr = "127.0.0.1:" + std::to_string(port);
  // With nothing to say, no thread calls accept: the kernel completes connections from the listen
  // backlog, and the client waits for a greeting.
  if (says.empty()) return;
  talker_ = std::thread([fd = fd_, says] {
    // Accepted sockets stay open until the port shuts down, otherwise the client would see a
    // closed connection instead of silence.
    std::vector<int> held;
    for (int c; (c = ::accept(fd, nullptr, nullptr)) >= 0;) {
      [[maybe_unused]] auto n = ::send(c, says.data(), says.size(), MSG_NOSIGNAL);
      held.push_back(c);
    }
    for (int c : held) ::close(c);
  });
}

SilentPort::~SilentPort() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);  // ends the talker's accept
  // The descriptor is closed only after the join, as its number could otherwise be reused while
  // the thread still accepts on it.
  if (talker_.joinable()) talker_.join();
  if (fd_ >= 0) ::close(fd_);
}

// Binding finds a free port number, and closing the socket without listening leaves connections to
// it refused.
std::string closedPortAddr() {
  int port = 0;
  int fd = bindLoopback(port);
  ::close(fd);
  return "127.0.0.1:" + std::to_string(port);
}

}  // namespace testsupport
