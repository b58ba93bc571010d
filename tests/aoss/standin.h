#pragma once
// Runs the object storage stand-in (tests/support/oss_standin.py) on an
// ephemeral loopback port for one test and stops it afterwards.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "support.h"

namespace standin {

// The MD5 digest in upper-case hex, as the program reports a file's digest.
inline std::string md5Upper(const std::string& s) { return testsupport::md5Hex(s, testsupport::HexCase::Upper); }

namespace fs = std::filesystem;

inline const char* kKeyId = "LTAItestkeyid00000000001";
inline const char* kSecret = "testsecretkey00000000000000001";
// A pair that may also upload (the release key).
inline const char* kWriterId = "LTAIreleasekeyid00000001";
inline const char* kWriterSecret = "releasesecretkey00000000000001";

class OssStandIn {
 public:
  // root holds one folder per bucket; faults is a JSON file (may not exist).
  OssStandIn(fs::path root, fs::path faults) : root_(std::move(root)), faults_(std::move(faults)) {}
  ~OssStandIn() { stop(); }

  void start() {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::vector<std::string> args = {"/usr/bin/python3", std::string(CORVEX_SOURCE_DIR) + "/tests/support/oss_standin.py",
                                     "--root", root_.string(), "--faults", faults_.string(),
                                     "--key", std::string(kKeyId) + ":" + kSecret,
                                     "--writer", std::string(kWriterId) + ":" + kWriterSecret};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    ASSERT_EQ(rc, 0);
    FILE* out = ::fdopen(fds[0], "r");
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, out), nullptr) << "stand-in did not start";
    std::fclose(out);
    std::string s(line);
    auto p = s.find("http://");
    ASSERT_NE(p, std::string::npos) << s;
    endpoint_ = s.substr(p);
    while (!endpoint_.empty() && (endpoint_.back() == '\n' || endpoint_.back() == '\r')) endpoint_.pop_back();
  }

  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int st;
      ::waitpid(pid_, &st, 0);
      pid_ = -1;
    }
  }

  const std::string& endpoint() const { return endpoint_; }

  // Stores an object with the given content and last-modified time (seconds
  // since the epoch; 0 keeps "now").
  void put(const std::string& bucket, const std::string& key, const std::string& content, std::time_t mtime = 0) {
    fs::create_directories(root_ / bucket);
    fs::path p = root_ / bucket / encode(key);
    testsupport::writeFile(p, content);
    if (mtime) {
      struct timespec ts[2] = {{mtime, 0}, {mtime, 0}};
      ::utimensat(AT_FDCWD, p.c_str(), ts, 0);
    }
  }

  void fault(const std::string& key, const std::string& kind) {
    testsupport::writeFile(faults_, "{\"" + key + "\": \"" + kind + "\"}");
  }

 private:
  static std::string encode(const std::string& key) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : key) {
      if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
        out += static_cast<char>(c);
      } else {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
      }
    }
    return out;
  }

  fs::path root_;
  fs::path faults_;
  pid_t pid_ = -1;
  std::string endpoint_;
};

}  // namespace standin
