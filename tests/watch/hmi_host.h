#pragma once
// Runs the simulated HMI host (sim/hmi) as a child process for a test: its
// standard output is collected line by line, commands go to its standard
// input. Header-only so that every suite that needs a host can include it.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace testsupport {

class HmiHost {
 public:
  HmiHost() = default;
  HmiHost(const HmiHost&) = delete;
  HmiHost& operator=(const HmiHost&) = delete;
  ~HmiHost() { kill(); }

  static std::string script() { return std::string(CORVEX_SOURCE_DIR) + "/sim/hmi/bin/hmi-host"; }
  static bool installed() {
    return std::filesystem::exists(std::string(CORVEX_SOURCE_DIR) + "/sim/hmi/node_modules/tsx");
  }

  // Starts the host with the given options; true once it printed a line
  // beginning with readyPrefix.
  bool start(const std::vector<std::string>& args, const std::string& readyPrefix = "hmi-host ready",
             std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<std::string> argv{script()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, cargv[0], &fa, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) {
      ::close(in[1]);
      ::close(out[0]);
      pid_ = -1;
      return false;
    }
    stdin_ = in[1];
    stdout_ = out[0];
    reader_ = std::thread([this] { readLoop(); });
    return waitLine(readyPrefix, timeout);
  }

  // True when a line beginning with prefix arrived after the line index
  // from (lines are kept, so nothing printed early is missed).
  bool waitLine(const std::string& prefix, std::chrono::milliseconds timeout, std::size_t from = 0) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return findLocked(prefix, from) >= 0; });
  }

  // Sends a command and waits for its answer line ("ok ...", "state ...").
  std::string command(const std::string& cmd, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::size_t from;
    {
      std::lock_guard lock(mu_);
      from = lines_.size();
    }
    const std::string line = cmd + "\n";
    if (::write(stdin_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return {};
    std::unique_lock lock(mu_);
    std::string answer;
    cv_.wait_for(lock, timeout, [&] {
      for (std::size_t i = from; i < lines_.size(); ++i) {
        const auto& l = lines_[i];
        if (l.rfind("ok", 0) == 0 || l.rfind("error", 0) == 0 || l.rfind("state", 0) == 0) {
          answer = l;
          return true;
        }
      }
      return false;
    });
    return answer;
  }

  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  std::size_t lineCount() const {
    std::lock_guard lock(mu_);
    return lines_.size();
  }
  // Lines that begin with prefix.
  std::vector<std::string> linesWith(const std::string& prefix) const {
    std::vector<std::string> out;
    for (auto& l : lines())
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }

  void kill() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      for (int i = 0; i < 300 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (::waitpid(pid_, &status, WNOHANG) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
      pid_ = -1;
    }
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
    if (reader_.joinable()) reader_.join();
    if (stdout_ >= 0) ::close(stdout_);
    stdout_ = -1;
  }

 private:
  long findLocked(const std::string& prefix, std::size_t from) const {
    for (std::size_t i = from; i < lines_.size(); ++i)
      if (lines_[i].rfind(prefix, 0) == 0) return static_cast<long>(i);
    return -1;
  }

  void readLoop() {
    std::string pending;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(stdout_, buf, sizeof buf);
      if (n <= 0) break;
      pending.append(buf, static_cast<std::size_t>(n));
      std::size_t nl;
      while ((nl = pending.find('\n')) != std::string::npos) {
        {
          std::lock_guard lock(mu_);
          lines_.push_back(pending.substr(0, nl));
        }
        cv_.notify_all();
        pending.erase(0, nl + 1);
      }
    }
  }

  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1;
  std::thread reader_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

}  // namespace testsupport
