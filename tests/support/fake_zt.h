#pragma once
// Test side of the ZeroTier One stand-in (fake_zt.py): starts it on
// ephemeral loopback ports with the token of a home folder, drives its
// control port, and puts the stand-in systemctl first on PATH.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

extern char** environ;

namespace testsupport {

class FakeZt {
 public:
  using Json = nlohmann::json;

  FakeZt() = default;
  FakeZt(const FakeZt&) = delete;
  FakeZt& operator=(const FakeZt&) = delete;
  ~FakeZt() { stop(); }

  // Starts the stand-in for the token file in home; empty on success, else
  // why it could not start.
  std::string start(const std::filesystem::path& home, const std::string& nodeId = "89e92ceee5") {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::string py = "/usr/bin/python3", script = std::string(CORVEX_SOURCE_DIR) + "/tests/support/fake_zt.py",
                homeArg = home.string(), nodeArg = nodeId;
    std::string a1 = "--home", a2 = "--node-id";
    char* argv[] = {py.data(), script.data(), a1.data(), homeArg.data(), a2.data(), nodeArg.data(), nullptr};
    int rc = ::posix_spawn(&pid_, py.c_str(), &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (rc != 0) {
      ::close(fds[0]);
      pid_ = -1;
      return "cannot start python3";
    }
    FILE* out = ::fdopen(fds[0], "r");
    char line[128] = {0};
    bool got = std::fgets(line, sizeof line, out) != nullptr;
    std::fclose(out);
    if (!got || std::sscanf(line, "PORTS %d %d", &port, &ctlPort) != 2) {
      stop();
      return "fake service did not start";
    }
    return {};
  }

  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int st;
      ::waitpid(pid_, &st, 0);
      pid_ = -1;
    }
  }

  // The environment the client and the restart script need: the service
  // port, the control port for the stand-in systemctl, and that systemctl
  // first on PATH.
  void exportEnv() const {
    ::setenv("CORVEX_ZT_PORT", std::to_string(port).c_str(), 1);
    ::setenv("FAKE_ZT_CTL", std::to_string(ctlPort).c_str(), 1);
    std::string dir = std::string(CORVEX_SOURCE_DIR) + "/tests/support/fake_systemctl";
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "";
    if (p.rfind(dir + ":", 0) != 0) ::setenv("PATH", (dir + ":" + p).c_str(), 1);
  }

  // A control request; the answer's JSON (null when empty or not JSON).
  Json ctl(const std::string& method, const std::string& path, const Json& body = nullptr) {
    std::string url = "http://127.0.0.1:" + std::to_string(ctlPort) + path, resp, data = body.is_null() ? "" : body.dump();
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (method != "GET") {
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, data.c_str());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, long(data.size()));
    }
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* u) {
      static_cast<std::string*>(u)->append(p, s * n);
      return s * n;
    });
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &resp);
    curl_easy_perform(c);
    curl_easy_cleanup(c);
    return Json::parse(resp, nullptr, false).is_discarded() ? Json(nullptr) : Json::parse(resp);
  }

  int port = 0;
  int ctlPort = 0;

 private:
  pid_t pid_ = -1;
};

}  // namespace testsupport
