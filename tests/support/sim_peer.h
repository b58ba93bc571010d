#pragma once
// One service of the simulated cloud alone for a test (sim/peer): started on
// ephemeral loopback ports, driven through its control port (the /__sim/
// API of sim/src/control), stopped with the test.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

extern char** environ;

namespace testsupport {

class SimPeer {
 public:
  using Json = nlohmann::json;

  SimPeer() = default;
  SimPeer(const SimPeer&) = delete;
  SimPeer& operator=(const SimPeer&) = delete;
  ~SimPeer() { stop(); }

  static std::string simDir() { return std::string(CORVEX_SOURCE_DIR) + "/sim"; }
  static bool installed() { return std::filesystem::exists(simDir() + "/node_modules/tsx"); }

  // Starts "sim/peer <args>"; empty once it announced its ports, else why not.
  std::string start(const std::vector<std::string>& args) {
    if (!installed()) return "the simulator (sim/) is not installed: run scripts/bootstrap";
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::vector<std::string> argv{simDir() + "/peer"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    int rc = ::posix_spawn(&pid_, cargv[0], &fa, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (rc != 0) {
      ::close(fds[0]);
      pid_ = -1;
      return "cannot start sim/peer";
    }
    FILE* out = ::fdopen(fds[0], "r");
    char line[128] = {0};
    bool got = std::fgets(line, sizeof line, out) != nullptr;
    std::fclose(out);
    if (!got || std::sscanf(line, "PORTS %d %d", &port, &ctlPort) != 2) {
      stop();
      return "sim/peer did not start (see its error output)";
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

  // The base of the control API, as sim/bin/systemctl takes it (SIM_CONTROL).
  std::string control() const { return "http://127.0.0.1:" + std::to_string(ctlPort) + "/__sim"; }

  // A control request (path below /__sim); the answer's JSON (null when
  // empty or not JSON).
  Json ctl(const std::string& method, const std::string& path, const Json& body = nullptr) {
    std::string url = control() + path, resp, data = body.is_null() ? "" : body.dump();
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (method != "GET") {
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, data.c_str());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, long(data.size()));
    }
    curl_easy_setopt(
        c, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* u) {
          static_cast<std::string*>(u)->append(p, s * n);
          return s * n;
        });
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &resp);
    curl_easy_perform(c);
    curl_easy_cleanup(c);
    auto j = Json::parse(resp, nullptr, false);
    return j.is_discarded() ? Json(nullptr) : j;
  }

  int port = 0;
  int ctlPort = 0;

 private:
  pid_t pid_ = -1;
};

// The ZeroTier One service alone: its API checks the token of the home
// folder given; the simulator's service manager (sim/bin/systemctl) stops
// and starts it.
class SimZt : public SimPeer {
 public:
  std::string start(const std::filesystem::path& home, const std::string& nodeId = "89e92ceee5") {
    return SimPeer::start({"zt", "--home", home.string(), "--node-id", nodeId});
  }

  // The environment the client and the restart script need: the service
  // port, the control address for the stand-in systemctl, and that
  // systemctl first on PATH.
  void exportEnv() const {
    ::setenv("CORVEX_ZT_PORT", std::to_string(port).c_str(), 1);
    ::setenv("SIM_CONTROL", control().c_str(), 1);
    const std::string dir = systemctlDir();
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "";
    if (p.rfind(dir + ":", 0) != 0) ::setenv("PATH", (dir + ":" + p).c_str(), 1);
  }

  static std::string systemctlDir() { return simDir() + "/bin"; }

  // What the service manager was asked ("stop", "start"), in order.
  Json calls() { return ctl("GET", "/zt")["calls"]; }
  Json requests() { return ctl("GET", "/zt/requests"); }
  Json networks() { return ctl("GET", "/zt/networks"); }
  void setNetworks(const Json& records) { ctl("PUT", "/zt/networks", records); }
  void faults(const Json& switches) { ctl("POST", "/zt/faults", switches); }
};

}  // namespace testsupport
