// The built program in the HTTP shell, driven from outside as a browser or
// an end-to-end test would: the bridge contract, events, closing by signal,
// the instance lock.
#include <sys/file.h>
#include <sys/resource.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>
#include <sstream>

#include "corvex_build.h"
#include "shell_client.h"
#include "sim_peer.h"
#include "support.h"
#include "upstream.h"

namespace {

using namespace shelltest;
using testsupport::readFile;
using testsupport::waitFor;
using testsupport::writeFile;
namespace fs = std::filesystem;

// The wrong-token case below differs from this value in its last digit only, so a comparison that
// stops early would let it through.
const std::string kToken = "feedfacecafebeef0011223344556677";
// The edition "cn" gives Corvex2_CN and any other value gives Corvex2_GLOBAL. The inner
// std::string makes == compare text instead of pointers. The name must match the program's own,
// since lockHeld() builds the lock file's path from it and a log check expects it.
const std::string kInstance = "Corvex2_" + std::string(std::string(CORVEX_EDITION) == "cn" ? "CN" : "GLOBAL");

// Each test drives a real process through its port and reads the results from files under dir.
// Tests that inspect gui.log reset prog first, so the log is read only after the program has been
// let go.
class ProgramHttpTest : public testsupport::Sandbox {
 protected:
  // The runtime directory, the ZT home and HOME all lie under dir, so the lock is looked for there
  // and two programs given this map meet over the same one.
  std::map<std::string, std::string> env(unsigned short p) {
    return {{"CORVEX_SHELL", "http"},
            {"CORVEX_HTTP_ADDR", "127.0.0.1:" + std::to_string(p)},
            {"CORVEX_BRIDGE_TOKEN", kToken},
            {"XDG_RUNTIME_DIR", dir.string()},
            {"CORVEX_ZT_HOME", (dir / "zt").string()},
            {"HOME", dir.string()}};
  }
  // This returns void because ASSERT_ macros return from the function they stand in; a failure
  // here ends start() and not the test that called it.
  void start(const std::map<std::string, std::string>& extra = {}) {
    port = freePort();
    auto e = env(port);
    // Entries in extra replace those of env() under the same name, because they are assigned last.
    for (auto& [k, v] : extra) e[k] = v;
    prog = std::make_unique<Program>(std::string(CORVEX_BINARY_DIR) + "/" + CORVEX_EXE_NAME, dir.string(), e);
    ASSERT_TRUE(prog->started());
    // Waiting for this line keeps the tests from sending a request before the port is open. Only
    // the fixed part is matched here; the address and port are checked below.
    auto line = prog->waitLine("listening on http://");
    ASSERT_TRUE(line) << prog->output();
    EXPECT_NE(line->find("listening on http://127.0.0.1:" + std::to_string(port)), std::string::npos);
  }
  std::string appLog() { return readFile(dir / "logs" / "app.log"); }
  // Probes the lock by trying to take it without blocking: failure means someone else has it. A
  // missing file counts as not held, and without O_CREAT the probe never makes one itself. If the
  // probe does get the lock, closing the descriptor gives it back.
  bool lockHeld() {
    int fd = ::open((dir / (kInstance + "Mutex.lock")).c_str(), O_RDWR);
    if (fd < 0) return false;
    bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
  }

  unsigned short port = 0;
  std::unique_ptr<Program> prog;
};

TEST_F(ProgramHttpTest, BridgeCallsAndTheirRefusals) {
  start();
  auto greet = call(port, kToken, "Greet", R"(["Ada"])");
  EXPECT_EQ(greet.status, 200);
  EXPECT_EQ(greet.contentType, "application/json");
  EXPECT_EQ(host::Json::parse(greet.body), "Hello Ada, It's show time!");

  // An Ack-answering method with an effect the test can see.
  auto set = call(port, kToken, "SetAppLang", R"(["tr-TR"])");
  EXPECT_EQ(set.status, 200);
  EXPECT_EQ(host::Json::parse(set.body), host::Json::parse(R"({"data":null,"err":""})"));
  EXPECT_EQ(readFile(dir / "locale_env"), "APP_LANG=tr-TR");
  EXPECT_EQ(host::Json::parse(call(port, kToken, "GetAppLang", "[]").body), "tr-TR");

  struct Case {
    const char* what;
    std::map<std::string, std::string> headers;
    const char* method;
    const char* body;
    int status;
  } cases[] = {
      {"no token", {}, "Greet", R"(["x"])", 403},
      {"wrong token", {{"X-Bridge-Token", "feedfacecafebeef0011223344556678"}}, "Greet", R"(["x"])", 403},
      {"token of another length", {{"X-Bridge-Token", "feed"}}, "Greet", R"(["x"])", 403},
      {"unknown method, no token", {}, "NoSuchMethod", "[]", 403},
      {"unknown method", {{"X-Bridge-Token", kToken}}, "NoSuchMethod", "[]", 404},
      {"not JSON", {{"X-Bridge-Token", kToken}}, "Greet", "Ada", 400},
      {"not an array", {{"X-Bridge-Token", kToken}}, "Greet", R"({"name":"Ada"})", 400},
      {"wrong type", {{"X-Bridge-Token", kToken}}, "Greet", "[42]", 400},
      {"too few", {{"X-Bridge-Token", kToken}}, "Greet", "[]", 400},
      {"too many", {{"X-Bridge-Token", kToken}}, "Greet", R"(["a","b"])", 400},
      {"list of wrong items", {{"X-Bridge-Token", kToken}}, "WatchIpsRtt", "[[1,2]]", 400},
  };
  for (auto& c : cases) {
    auto r = request(port, http::verb::post, std::string("/__bridge/call/") + c.method, c.body, c.headers);
    EXPECT_EQ(r.status, c.status) << c.what;
  }

  // A foreign Host is refused before anything else, UI files included.
  for (const std::string& host :
       std::vector<std::string>{"evil.example:" + std::to_string(port), "127.0.0.1:" + std::to_string(port + 1),
                                "127.0.0.1", "localhost.evil.example:" + std::to_string(port)}) {
    EXPECT_EQ(
        request(port, http::verb::post, "/__bridge/call/Greet", R"(["x"])", {{"X-Bridge-Token", kToken}}, host).status,
        421)
        << host;
    EXPECT_EQ(request(port, http::verb::get, "/", "", {}, host).status, 421) << host;
  }
  EXPECT_EQ(request(port, http::verb::get, "/", "", {}, "localhost:" + std::to_string(port)).status, 200);

  // The UI comes from the embedded bundle, its address not passed on.
  auto page = request(port, http::verb::get, "/?token=" + kToken);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
  EXPECT_EQ(page.referrerPolicy, "no-referrer");

  // No token reaches a log.
  prog.reset();
  for (auto f : {"app.log", "gui.log"}) EXPECT_EQ(readFile(dir / "logs" / f).find(kToken), std::string::npos) << f;
}

TEST_F(ProgramHttpTest, RuntimeOperationsAndTheUiLog) {
  start();
  // Returns the status alone; what an operation did is read from gui.log once the program has been
  // let go.
  auto op = [&](const std::string& name, const std::string& args, const std::string& token = kToken) {
    return request(port, http::verb::post, "/__bridge/runtime/" + name, args, {{"X-Bridge-Token", token}}).status;
  };
  EXPECT_EQ(op("LogTrace", R"(["[UI] traced"])"), 200);
  EXPECT_EQ(op("LogPrint", R"(["[UI] printed"])"), 200);
  EXPECT_EQ(op("LogInfo", R"(["[UI] greet : answer = Hello"])"), 200);
  EXPECT_EQ(op("LogError", R"(["[UI] crashed"])"), 200);
  EXPECT_EQ(op("LogInfo", R"(["[UI] nope"])", "wrong"), 403);
  EXPECT_EQ(op("LogInfo", "[1]"), 400);
  EXPECT_EQ(op("LogInfo", "{}"), 400);
  EXPECT_EQ(op("WindowMinimise", "[]"), 404);  // the browser is the window
  EXPECT_EQ(op("NoSuchOperation", "[]"), 404);

  prog.reset();
  auto gui = readFile(dir / "logs" / "gui.log");
  // Trace messages are accepted with 200 but not written, while LogPrint comes out at DEBUG level.
  // The refused "nope" must leave no trace either.
  EXPECT_EQ(gui.find("traced"), std::string::npos) << gui;
  EXPECT_NE(gui.find("level=DEBUG msg=\"[UI] printed\""), std::string::npos) << gui;
  EXPECT_NE(gui.find("level=INFO msg=\"[UI] greet : answer = Hello\""), std::string::npos) << gui;
  EXPECT_NE(gui.find("level=ERROR msg=\"[UI] crashed\""), std::string::npos) << gui;
  EXPECT_EQ(gui.find("nope"), std::string::npos) << gui;
}

TEST_F(ProgramHttpTest, WithoutADisplayTheHttpShellServes) {
  port = freePort();
  auto e = env(port);
  // env() asks for the http shell by name. Overriding that together with both display variables
  // leaves the choice to the program, which must say that there is no display and then serve.
  e["CORVEX_SHELL"] = "<unset>";
  e["DISPLAY"] = "<unset>";
  e["WAYLAND_DISPLAY"] = "<unset>";
  prog = std::make_unique<Program>(std::string(CORVEX_BINARY_DIR) + "/" + CORVEX_EXE_NAME, dir.string(), e);
  ASSERT_TRUE(prog->waitLine("listening on http://127.0.0.1:" + std::to_string(port))) << prog->output();
  EXPECT_NE(prog->output().find("no display available"), std::string::npos) << prog->output();
  EXPECT_EQ(call(port, kToken, "Greet", R"(["Ada"])").status, 200);
  prog.reset();
  EXPECT_NE(readFile(dir / "logs" / "gui.log").find("no display available"), std::string::npos);
}

TEST_F(ProgramHttpTest, EventsBothWaysThroughTheRoundTripWatch) {
  start();
  EventClient ui;
  // The channel is opened before the watch starts, so its first report cannot be missed. 101 is
  // the status of a completed WebSocket upgrade.
  ASSERT_EQ(ui.connect(port, kToken), 101);
  auto ack = host::Json::parse(call(port, kToken, "WatchIpsRtt", R"([["127.0.0.1"]])").body);
  ASSERT_EQ(ack["err"], "");
  // The key names this one watch: the cancel event below carries it in its name, and the log line
  // repeats it.
  const std::string key = ack["data"].get<std::string>();

  // Back end to UI: the watch reports its times.
  bool sawRtt = false;
  // Other events may come in between, so up to 20 are read before giving up. A gap of three
  // seconds without an event fails the test at once.
  for (int i = 0; i < 20 && !sawRtt; ++i) {
    auto m = ui.next(std::chrono::seconds(3));
    ASSERT_TRUE(m);
    auto j = host::Json::parse(*m);
    sawRtt = j["name"] == "ip:rtt" && j["data"][0].contains("127.0.0.1");
  }
  EXPECT_TRUE(sawRtt);

  // UI to back end: the cancel event ends that watch.
  ui.send(host::Json{{"name", "ip:rtt:cancel:" + key}, {"data", host::Json::array()}}.dump());
  EXPECT_TRUE(waitFor([&] { return appLog().find("msg=\"watch ips rtt canceled\" key=" + key) != std::string::npos; },
                      std::chrono::seconds(15)))
      << appLog();
}

TEST_F(ProgramHttpTest, SignalsCloseLikeTheWindowAndReleaseTheLock) {
  // Both rounds share one directory. wait() has to come before the next start(), because assigning
  // prog builds the new Program before the old one is destroyed, and a first program still running
  // would keep the lock.
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    start();
    EXPECT_TRUE(lockHeld());
    ASSERT_EQ(::kill(prog->pid(), sig), 0);
    // Exit code 0 shows that the signal was handled; a process killed by it would not end with a
    // normal exit status.
    EXPECT_EQ(prog->wait(), 0);
    EXPECT_FALSE(lockHeld());
    auto log = appLog();
    auto at = log.rfind("app shutdown reset-unet and sign-out success.");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.rfind("level=DEBUG", at), std::string::npos);
    // Without this the second round could find the shutdown line of the first and pass on it.
    std::filesystem::remove(dir / "logs" / "app.log");
  }
}

// Established loopback connections whose far end is that port.
int connectionsTo(int port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  int n = 0;
  char want[8];
  std::snprintf(want, sizeof want, ":%04X", port);
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string slot, local, remote, state;
    f >> slot >> local >> remote >> state;
    if (state == "01" && remote.size() > 5 && remote.substr(remote.size() - 5) == want) ++n;
  }
  return n;
}

// A server and a ZeroTier service that take the connection and never say a
// word hold nothing: with calls waiting on both (a bound call, a proxied
// request) and shutdown's own calls to both, a signal ends the program in
// time, the last log line is written, the lock is free and the next start
// serves.
TEST_F(ProgramHttpTest, SilentServerAndServiceDoNotHoldTheWayOut) {
  // The edition's first region, and a port in its place that takes
  // connections and never answers.
  const std::string profile = readFile(fs::path(CORVEX_BINARY_DIR) / "generated" / "envs" / ".env");
  auto at = profile.find("CXS_ADDR=");
  ASSERT_NE(at, std::string::npos) << profile;
  const std::string first = profile.substr(at + 9, profile.find_first_of(",\r\n", at) - at - 9);
  const std::string region = first.substr(0, first.find('|'));
  const std::string api = first.substr(first.find('|') + 1, first.rfind('|') - first.find('|') - 1);
  const int apiPort = std::stoi(api.substr(api.rfind(':') + 1));
  int silentFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(apiPort));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int one = 1;
  ::setsockopt(silentFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(silentFd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(silentFd, 64) != 0) {
    ::close(silentFd);
    GTEST_SKIP() << api << " is taken (the simulated cloud runs?)";
  }
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } closeSilent{silentFd};
  testsupport::SilentServer service;
  writeFile(dir / "zt" / "authtoken.secret", "tok-silent");
  const std::map<std::string, std::string> silent = {{"CORVEX_ZT_PORT", std::to_string(service.port)}};
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    start(silent);
    ASSERT_EQ(host::Json::parse(call(port, kToken, "SetCxsAddr", host::Json::array({region}).dump()).body)["err"], "");
    ASSERT_EQ(call(port, kToken, "PutSid", R"(["tok-1"])").status, 200);
    std::vector<std::thread> waiting;
    for (std::string what : {"bound", "proxied"})
      waiting.emplace_back([&, what] {
        try {
          if (what == "bound")
            call(port, kToken, "ZnVid", "[]");
          else
            request(port, http::verb::get, "/cxs/ctl/usrs");
        } catch (const std::exception&) {
        }
      });
    // Both wait on their silent peer.
    ASSERT_TRUE(waitFor([&] { return connectionsTo(apiPort) >= 1 && connectionsTo(service.port) >= 1; }));
    ASSERT_EQ(::kill(prog->pid(), sig), 0);
    // Generous against a hang: the way out is meant to take at most about 5 s.
    EXPECT_EQ(prog->wait(std::chrono::seconds(10)), 0) << "the program did not end within 10 s";
    for (auto& t : waiting) t.join();
    EXPECT_FALSE(lockHeld());
    auto log = appLog();
    EXPECT_NE(log.find("msg=\"reset unet on shoutDown err.\""), std::string::npos) << log;
    EXPECT_NE(log.find("msg=\"shutdown release vpn err\""), std::string::npos) << log;
    EXPECT_NE(log.find("level=DEBUG msg=\"app shutdown reset-unet and sign-out success.\""), std::string::npos) << log;
    prog.reset();
    std::filesystem::remove(dir / "logs" / "app.log");
  }
  // The next start is not blocked.
  start(silent);
  EXPECT_EQ(call(port, kToken, "Greet", R"(["again"])").status, 200);
}

TEST_F(ProgramHttpTest, SecondStartOfTheSameEditionEndsQuietly) {
  start();
  Program second(std::string(CORVEX_BINARY_DIR) + "/" + CORVEX_EXE_NAME, dir.string(), env(freePort()));
  EXPECT_EQ(second.wait(), 0);
  EXPECT_FALSE(second.waitLine("listening on", std::chrono::milliseconds(100)));
  auto log = appLog();
  EXPECT_NE(log.find("msg=\"app is already running, bring to front\" localeName=" + kInstance), std::string::npos)
      << log;
  EXPECT_NE(log.find("level=ERROR msg=\"use app signalton\" err="), std::string::npos) << log;
  // The first still serves.
  EXPECT_EQ(call(port, kToken, "Greet", R"(["again"])").status, 200);
}

// Installing an update leaves through the normal way out: the shutdown
// leaves the user's networks and the program ends by itself, well before the
// watchdog would end it.
TEST_F(ProgramHttpTest, UpdateQuitsTheNormalWay) {
  testsupport::SimZt zt;
  writeFile(dir / "zt" / "authtoken.secret", "tok-update");
  ASSERT_EQ(zt.start(dir / "zt"), "");
  zt.setNetworks(host::Json::array({{{"nwid", "4444000000000001"}, {"name", "cx-unet-a"}}}));

  // A pulled release for a target no process carries the name of.
  const std::string target = "Corvex-u" + std::to_string(::getpid());
  writeFile(dir / target, "old release");
  writeFile(dir / "update.exe", "#!/bin/sh\necho started > new-started\n");
  fs::permissions(dir / "update.exe", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  fs::copy_file(fs::path(CORVEX_SOURCE_DIR) / "src/aoss/update.sh", dir / "update.sh");

  start({{"CORVEX_ZT_PORT", std::to_string(zt.port)}});
  std::thread ui([&] {
    try {
      call(port, kToken, "UpdateApp", "[]");
    } catch (const std::exception&) {
      // The program may close the connection as it quits.
    }
  });
  EXPECT_EQ(prog->wait(std::chrono::seconds(8)), 0) << "the watchdog (10 s) must not be what ends it";
  prog.reset();
  ui.join();

  auto log = appLog();
  EXPECT_NE(log.find("msg=\"[APP]UpdateApp Ret\" err="), std::string::npos) << log;
  EXPECT_NE(log.find("msg=exit: nwid=4444000000000001"), std::string::npos) << log;
  EXPECT_NE(log.find("level=DEBUG msg=\"app shutdown reset-unet and sign-out success.\""), std::string::npos) << log;
  EXPECT_EQ(log.find("update timeout force exit."), std::string::npos) << log;
  EXPECT_TRUE(zt.networks().empty());
  EXPECT_FALSE(lockHeld());

  // The replace script found nothing to force and put the release in place.
  ASSERT_TRUE(waitFor([&] { return !fs::exists(dir / "update.sh"); }, std::chrono::seconds(20)))
      << readFile(dir / "logs" / "upgrade.log");
  EXPECT_EQ(readFile(dir / "new-started"), "started\n");
  EXPECT_EQ(readFile(dir / "logs" / "upgrade.log").find("force close"), std::string::npos);
}

namespace {

// Counts occurrences, which equals the number of lines only while the needle appears once per
// line. The search moves on by one character, so overlapping matches count too: "aa" in "aaa"
// gives 2. The needle must not be empty.
int countLines(const std::string& text, const std::string& needle) {
  int n = 0;
  for (std::size_t at = 0; (at = text.find(needle, at)) != std::string::npos; ++at) ++n;
  return n;
}

// Each entry in the process's fd directory under /proc is one open descriptor. The process must
// still be running, or the iterator throws.
int openDescriptors(pid_t pid) {
  int n = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) ++n;
  return n;
}

}  // namespace

// Hostile clients against the running program: each one is refused or
// closed, and the program answers the UI all along.
TEST_F(ProgramHttpTest, HostileClientsAreRefusedAndTheProgramKeepsServing) {
  start();
  const std::string p = std::to_string(port);
  const std::pair<std::string, std::string> tok{"X-Bridge-Token", kToken};
  auto greets = [&] { return call(port, kToken, "Greet", R"(["Ada"])").status == 200; };

  // A client that sends its header one byte a second is cut off; it runs
  // beside everything else.
  std::atomic<bool> slowCut{false};
  std::thread slow([&] {
    net::io_context ioc;
    tcp::socket s(ioc);
    s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nX-Slow: " + std::string(60, 'a');
    for (char c : head) {
      if (::send(s.native_handle(), &c, 1, MSG_NOSIGNAL) != 1) break;
      pollfd pf{s.native_handle(), POLLIN, 0};
      if (::poll(&pf, 1, 1000) > 0) {
        slowCut = true;
        break;
      }
    }
  });

  struct Case {
    const char* what;
    std::map<std::string, std::string> headers;
    std::optional<std::string> host;
    int status;
  } cases[] = {
      {"no token", {}, {}, 403},
      {"wrong token", {{"X-Bridge-Token", std::string(32, '0')}}, {}, 403},
      {"foreign Host", {tok}, "evil.example:" + p, 421},
      {"name rebound to this address", {tok}, "rebind.attacker.example:" + p, 421},
      {"no Host port", {tok}, "127.0.0.1", 421},
      {"foreign Origin", {tok, {"Origin", "http://evil.example"}}, {}, 403},
  };
  for (auto& c : cases) {
    EXPECT_EQ(request(port, http::verb::post, "/__bridge/call/Greet", R"(["x"])", c.headers, c.host).status, c.status)
        << c.what;
  }
  // The event channel: the token alone does not do for a page of another site.
  const std::map<std::string, std::string> upgrade = {{"Connection", "Upgrade"},
                                                      {"Upgrade", "websocket"},
                                                      {"Sec-WebSocket-Version", "13"},
                                                      {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
                                                      {"Origin", "http://evil.example"}};
  EXPECT_EQ(request(port, http::verb::get, "/__bridge/events?token=" + kToken, "", upgrade).status, 403);
  EventClient own;
  EXPECT_EQ(own.connect(port, kToken), 101);

  // Out of descriptors: the newcomers it cannot take are told so (503), the
  // log does not fill, and it goes on serving.
  {
    rlimit old{};
    ASSERT_EQ(::prlimit(prog->pid(), RLIMIT_NOFILE, nullptr, &old), 0);
    rlimit low = old;
    low.rlim_cur = static_cast<rlim_t>(openDescriptors(prog->pid()) + 4);
    ASSERT_EQ(::prlimit(prog->pid(), RLIMIT_NOFILE, &low, nullptr), 0);
    int refused = 0, served = 0;
    net::io_context ioc;
    std::vector<tcp::socket> held;
    for (int i = 0; i < 60; ++i) {
      held.emplace_back(ioc);
      held.back().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
      try {
        auto r = exchange(held.back(), port, http::verb::post, "/__bridge/call/Greet", R"(["x"])", {tok});
        (r.status == 503 ? refused : served) += 1;
      } catch (const std::exception&) {
        ADD_FAILURE() << "a newcomer got no answer at all";
      }
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(served, 0);
    ASSERT_EQ(::prlimit(prog->pid(), RLIMIT_NOFILE, &old, nullptr), 0);
  }
  EXPECT_TRUE(greets());

  // Two thousand idle connections: the UI's requests are still answered.
  {
    // This side holds them all; a default soft limit of 1024 descriptors
    // would end the test, not the program.
    rlimit nofile{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &nofile), 0);
    if (nofile.rlim_cur < 2200 && nofile.rlim_max >= 2200) {
      nofile.rlim_cur = 2200;
      ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &nofile), 0);
    }
    ASSERT_GE(nofile.rlim_cur, 2200u) << "too few descriptors for this test";
    net::io_context ioc;
    std::vector<tcp::socket> idle;
    for (int i = 0; i < 2000; ++i) {
      idle.emplace_back(ioc);
      idle.back().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
      if (i % 500 == 499) {
        EXPECT_TRUE(greets()) << i;
      }
    }
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(greets());
  }

  slow.join();
  EXPECT_TRUE(slowCut) << "a header sent a byte a second must not hold its connection";
  EXPECT_TRUE(greets());

  prog.reset();
  auto gui = readFile(dir / "logs" / "gui.log");
  EXPECT_LE(countLines(gui, "http shell connection refused"), 3) << gui;
  EXPECT_LE(countLines(gui, "http shell accept error"), 3) << gui;
}

}  // namespace
