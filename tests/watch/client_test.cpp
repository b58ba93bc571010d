// The five exported functions against the simulated HMI host (sim/hmi) and
// against a loopback byte source: the client table, both transports, their
// reconnection and what a broken host stream does.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chxpwatch.h"
#include "manager.h"
#include "protocol.h"
#include "support.h"
#include "watch/hmi_host.h"
#include "webclient.h"

namespace {

using namespace std::chrono_literals;
using testsupport::HmiHost;
using testsupport::waitFor;

struct Msg {
  int code;
  std::string text;
};

// MsgReceiver carries no context, so each test client reports into its own
// numbered slot through its own function.
struct Slots {
  std::mutex mu;
  std::map<int, std::vector<Msg>> msgs;
};
Slots& slots() {
  static Slots s;
  return s;
}
template <int N>
void rec(S32 code, const char* text) {
  std::lock_guard lock(slots().mu);
  slots().msgs[N].push_back({code, text ? text : ""});
}
std::vector<Msg> got(int slot) {
  std::lock_guard lock(slots().mu);
  return slots().msgs[slot];
}
std::size_t count(int slot, int code, const std::string& text = {}) {
  std::size_t n = 0;
  for (auto& m : got(slot))
    if (m.code == code && (text.empty() || m.text == text)) ++n;
  return n;
}
bool waitCode(int slot, int code, std::chrono::milliseconds t = 5s, const std::string& text = {}) {
  return waitFor([&] { return count(slot, code, text) > 0; }, t);
}
// The last message of a code.
nlohmann::json lastJson(int slot, int code) {
  auto all = got(slot);
  for (auto it = all.rbegin(); it != all.rend(); ++it)
    if (it->code == code) return nlohmann::json::parse(it->text);
  return nullptr;
}
void clear(int slot) {
  std::lock_guard lock(slots().mu);
  slots().msgs[slot].clear();
}

auto& mgr() { return hxpwatch::Manager::Instance(); }

// Every test leaves the client table empty and the reaper done.
class Watch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mgr().liveCount(), 0u);
    std::lock_guard lock(slots().mu);
    slots().msgs.clear();
  }
  void TearDown() override {
    for (U32 id : ids_) HxpWatch_DisConnectHost(id);
    EXPECT_TRUE(waitFor([] { return mgr().liveCount() == 0 && mgr().closingCount() == 0; }, 10s));
  }
  U32 connect(const std::string& host, MsgReceiver r, int web) {
    const U32 id = HxpWatch_ConnectHost(host.c_str(), r, web);
    if (id) ids_.push_back(id);
    return id;
  }
  bool startHost(HmiHost& h, const std::string& addr, std::vector<std::string> extra = {}) {
    if (!HmiHost::installed()) {
      ADD_FAILURE() << "sim/hmi is not installed: run scripts/bootstrap";
      return false;
    }
    std::vector<std::string> args{"--host", addr, "--vars", "30", "--limit", "20", "--freq-unit-ms", "200"};
    args.insert(args.end(), extra.begin(), extra.end());
    return h.start(args);
  }
  std::vector<U32> ids_;
};

TEST_F(Watch, ClientTableLimitsAndIds) {
  // Five clients, then a refusal that uses no id, then room after a disconnect.
  std::vector<U32> ids;
  for (int i = 1; i <= 5; ++i) ids.push_back(connect("127.0.78." + std::to_string(i), rec<1>, 1));
  for (int i = 1; i < 5; ++i) EXPECT_EQ(ids[i], ids[0] + static_cast<U32>(i));
  EXPECT_EQ(connect("127.0.78.6", rec<2>, 1), 0u);
  EXPECT_EQ(count(2, 5, "too may clients"), 1u);

  // The limit is checked first: even a host that has a client is refused.
  EXPECT_EQ(connect("127.0.78.3", rec<3>, 1), 0u);
  EXPECT_EQ(count(3, 5, "too may clients"), 1u);

  HxpWatch_DisConnectHost(ids[0]);
  const U32 sixth = connect("127.0.78.6", rec<2>, 1);
  EXPECT_EQ(sixth, ids[4] + 1);
}

// A receiver may call the library again from within its report, here to
// close a client and make room: the report comes without the library's
// lock, so the call returns rather than wait for ever. Run in a child
// process of its own, which a deadlock would keep until the alarm ends it.
std::atomic<U32> firstOfFive{0};
void closeOneWhenFull(S32 code, const char*) {
  if (code == MSG_ERROR) HxpWatch_DisConnectHost(firstOfFive);
}

TEST(WatchReceiver, MayCallTheLibraryFromTheTooManyReport) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::alarm(5);
        for (int i = 1; i <= 5; ++i) {
          U32 id = HxpWatch_ConnectHost(("127.0.79." + std::to_string(i)).c_str(), rec<1>, 1);
          if (i == 1) firstOfFive = id;
        }
        bool refused = HxpWatch_ConnectHost("127.0.79.6", closeOneWhenFull, 1) == 0;
        // The receiver's disconnect made room for the next client.
        bool room = HxpWatch_ConnectHost("127.0.79.7", rec<1>, 1) != 0;
        std::_Exit(refused && room ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(Watch, SameHostByModeAndUnknownIds) {
  const U32 web = connect("127.0.78.7", rec<1>, 1);
  EXPECT_EQ(connect("127.0.78.7", rec<1>, 7), web);  // any non-zero value is web mode
  const U32 native = connect("127.0.78.7", rec<1>, 0);
  EXPECT_NE(native, web);
  EXPECT_NE(native, 0u);
  EXPECT_EQ(mgr().liveCount(), 2u);
  // Unknown ids and absent texts do nothing and report nothing.
  clear(1);
  HxpWatch_FetchVars(0);
  HxpWatch_ReadVar(9999, R"({"freq":1,"vars":[1]})");
  HxpWatch_WriteVar(native, nullptr);
  HxpWatch_WriteVar(native, "not json");
  HxpWatch_DisConnectHost(9999);
  EXPECT_EQ(mgr().liveCount(), 2u);
  EXPECT_EQ(HxpWatch_ConnectHost(nullptr, rec<1>, 1), 0u);
}

TEST_F(Watch, WebModeEndToEnd) {
  HmiHost host;
  ASSERT_TRUE(startHost(host, "127.0.78.20"));
  const U32 id = connect("127.0.78.20", rec<1>, 1);
  ASSERT_TRUE(waitCode(1, 0, 5s, "connected!"));

  HxpWatch_FetchVars(id);
  ASSERT_TRUE(waitCode(1, 2));
  const auto list = lastJson(1, 2);
  EXPECT_EQ(list["limit"], 20);
  ASSERT_EQ(list["vars"].size(), 30u);
  for (const char* key : {"id", "name", "type", "varLen", "arrLen", "rwMode"})
    EXPECT_TRUE(list["vars"][0].contains(key)) << key;

  // Replies at the registered frequency (one unit is 200 ms here).
  HxpWatch_ReadVar(id, R"({"freq":1,"vars":[5,1]})");
  ASSERT_TRUE(waitFor([] { return count(1, 3) >= 4; }, 3s));
  const auto values = lastJson(1, 3);
  EXPECT_EQ(values.size(), 2u);
  EXPECT_TRUE(values.contains("5") && values.contains("1"));
  EXPECT_TRUE(host.waitLine("req 1 read {\"freq\":1,\"vars\":[5,1]}", 2s));

  HxpWatch_WriteVar(id, R"({"1":true,"7":1,"2":"text"})");
  ASSERT_TRUE(waitCode(1, 4));
  EXPECT_EQ(lastJson(1, 4), (nlohmann::json{{"1", "ok"}, {"2", "bad value"}, {"7", "read only"}}));
  EXPECT_EQ(count(1, 5), 0u);
}

TEST_F(Watch, WebModeReconnectsAfterTheHostComesBack) {
  HmiHost host;
  ASSERT_TRUE(startHost(host, "127.0.78.21"));
  connect("127.0.78.21", rec<1>, 1);
  ASSERT_TRUE(waitCode(1, 0));
  ASSERT_EQ(host.command("stop"), "ok stopped");
  ASSERT_TRUE(waitCode(1, 1, 3s, "Abnormal closure"));
  // Failed attempts are errors while the host is away.
  ASSERT_TRUE(waitCode(1, 5, 3s));
  clear(1);
  ASSERT_EQ(host.command("start").rfind("ok hmi-host ready", 0), 0u);
  // The longest wait between attempts is 3 s.
  EXPECT_TRUE(waitCode(1, 0, 4s, "connected!"));

  // A close frame's reason reaches the caller as it is.
  clear(1);
  EXPECT_EQ(host.command("close 4000 host going down"), "ok closed 1");
  EXPECT_TRUE(waitCode(1, 1, 3s, "host going down"));
  EXPECT_TRUE(waitCode(1, 0, 3s));
}

TEST_F(Watch, WebModeUnansweredPingCloses) {
  HmiHost host;
  ASSERT_TRUE(startHost(host, "127.0.78.22", {"--drop", "pong"}));
  connect("127.0.78.22", rec<1>, 1);
  ASSERT_TRUE(waitCode(1, 0));
  EXPECT_TRUE(waitCode(1, 1, 4s, "Ping timeout"));
}

TEST_F(Watch, FetchBeforeConnectionNativeWaitsWebIsLost) {
  HmiHost host;
  const U32 native = connect("127.0.78.23", rec<1>, 0);
  const U32 web = connect("127.0.78.23", rec<2>, 1);
  HxpWatch_FetchVars(native);
  HxpWatch_FetchVars(web);
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(startHost(host, "127.0.78.23"));
  ASSERT_TRUE(waitCode(1, 0, 5s));
  EXPECT_TRUE(waitCode(1, 2, 3s));
  ASSERT_TRUE(waitCode(2, 0, 5s));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(count(2, 2), 0u);
  // Sent while open, the same request is answered.
  HxpWatch_FetchVars(web);
  EXPECT_TRUE(waitCode(2, 2, 3s));
}

TEST_F(Watch, NativeModeEndToEndAndBatching) {
  HmiHost host;
  ASSERT_TRUE(startHost(host, "127.0.78.24"));
  const U32 id = connect("127.0.78.24", rec<1>, 0);
  ASSERT_TRUE(waitCode(1, 0));
  HxpWatch_FetchVars(id);
  ASSERT_TRUE(waitCode(1, 2));
  EXPECT_EQ(lastJson(1, 2)["limit"], 20);
  HxpWatch_ReadVar(id, R"({"freq":1,"vars":[3]})");
  ASSERT_TRUE(waitFor([] { return count(1, 3) >= 2; }, 3s));

  // Many requests at once go out packed; one too long for a batch is
  // dropped, the others still arrive.
  const std::string huge = R"({"12":")" + std::string(140000, 'x') + "\"}";
  for (int i = 0; i < 300; ++i) {
    HxpWatch_WriteVar(id, R"({"2":false})");
    if (i == 150) HxpWatch_WriteVar(id, huge.c_str());
  }
  EXPECT_TRUE(waitFor([&] { return host.linesWith("req 1 write").size() == 300; }, 5s))
      << host.linesWith("req 1 write").size();
  EXPECT_TRUE(waitFor([] { return count(1, 4) == 300; }, 5s)) << count(1, 4);
  // Heartbeats keep an idle link from timing out.
  HxpWatch_ReadVar(id, "{}");
  clear(1);
  std::this_thread::sleep_for(4s);
  EXPECT_EQ(count(1, 5), 0u);
  EXPECT_NE(host.command("state").find("\"heartbeat\":"), std::string::npos);
}

TEST_F(Watch, NativeModeTimesOutAndReconnects) {
  HmiHost host;
  ASSERT_TRUE(startHost(host, "127.0.78.25"));
  connect("127.0.78.25", rec<1>, 0);
  ASSERT_TRUE(waitCode(1, 0));
  ASSERT_EQ(host.command("stop"), "ok stopped");
  // A lost link shows as "timeout" reports, not as a closure.
  EXPECT_TRUE(waitCode(1, 5, 6s, "timeout"));
  EXPECT_EQ(count(1, 1), 0u);
  clear(1);
  ASSERT_EQ(host.command("start").rfind("ok", 0), 0u);
  EXPECT_TRUE(waitCode(1, 0, 6s, "connected!"));
}

TEST_F(Watch, DisconnectReportsNormalClosureOnceAndForgetsTheId) {
  HmiHost host;
  ASSERT_TRUE(startHost(host, "127.0.78.26"));
  const U32 native = connect("127.0.78.26", rec<1>, 0);
  const U32 web = connect("127.0.78.26", rec<2>, 1);
  const U32 down = connect("127.0.78.27", rec<3>, 1);  // never connects
  ASSERT_TRUE(waitCode(1, 0));
  ASSERT_TRUE(waitCode(2, 0));
  for (U32 id : {native, web, down}) HxpWatch_DisConnectHost(id);
  ASSERT_TRUE(waitFor([] { return mgr().closingCount() == 0 && mgr().liveCount() == 0; }, 5s));
  for (int slot : {1, 2, 3}) EXPECT_EQ(count(slot, 1, "Normal closure"), 1u) << slot;
  for (int slot : {1, 2, 3}) EXPECT_EQ(count(slot, 1), 1u) << slot;
  const auto before = host.linesWith("req").size();
  for (U32 id : {native, web}) {
    HxpWatch_FetchVars(id);
    HxpWatch_DisConnectHost(id);
  }
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(host.linesWith("req").size(), before);
  for (int slot : {1, 2}) EXPECT_EQ(count(slot, 1), 1u);
}

// A loopback byte source on the native port for what no host would send.
class RawHost {
 public:
  explicit RawHost(const std::string& addr) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(hxpwatch::kNativePort);
    ::inet_pton(AF_INET, addr.c_str(), &a.sin_addr);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0;
  }
  ~RawHost() {
    if (conn_ >= 0) ::close(conn_);
    ::close(fd_);
  }
  bool ok() const { return ok_; }
  bool accept() {
    conn_ = ::accept(fd_, nullptr, nullptr);
    return conn_ >= 0;
  }
  void send(const std::vector<std::uint8_t>& b) {
    ASSERT_EQ(::send(conn_, b.data(), b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.size()));
  }

 private:
  int fd_ = -1, conn_ = -1;
  bool ok_ = false;
};

std::vector<std::uint8_t> replyFrame(std::uint16_t type, std::vector<std::uint8_t> payload, std::int32_t len = 0) {
  hxpwatch::Message h;
  h.type = type;
  h.payloadLen = static_cast<std::uint32_t>(payload.size());
  h.length = len ? len : static_cast<std::int32_t>(16 + ((payload.size() + 3) & ~std::size_t{3}));
  std::vector<std::uint8_t> out(16);
  h.write(out.data());
  out.insert(out.end(), payload.begin(), payload.end());
  while (out.size() % 4) out.push_back(0);
  return out;
}

TEST_F(Watch, BrokenRepliesAreReportedAndTheStreamGoesOn) {
  RawHost raw("127.0.78.30");
  ASSERT_TRUE(raw.ok());
  connect("127.0.78.30", rec<1>, 0);
  ASSERT_TRUE(raw.accept());
  ASSERT_TRUE(waitCode(1, 0));
  const auto good = nlohmann::json::to_bson(nlohmann::json{{"1", 42}});
  std::vector<std::uint8_t> junk{0xde, 0xad};
  raw.send(junk);
  raw.send(replyFrame(hxpwatch::kRead, {9, 0, 0, 0, 0x07, 'x', 0, 1, 0}));  // not a valid document
  raw.send(replyFrame(hxpwatch::kRead, {}, 4 << 20));                       // longer than any buffer
  raw.send(std::vector<std::uint8_t>(64 * 1024, 0x52));                     // part of its skipped bytes
  // The rest of the overlong frame, then a good reply.
  std::vector<std::uint8_t> rest((4u << 20) - 16 - 64 * 1024, 0);
  raw.send(rest);
  raw.send(replyFrame(hxpwatch::kRead, good));
  ASSERT_TRUE(waitCode(1, 3, 5s));
  EXPECT_EQ(lastJson(1, 3), (nlohmann::json{{"1", 42}}));
  EXPECT_EQ(count(1, 5), 2u);
}

TEST(WebClient, RetryWaitsDoubleUpToThreeSeconds) {
  DSocket::WebOptions o;
  std::vector<long> waits;
  for (unsigned i = 0; i < 8; ++i) waits.push_back(DSocket::WebClient::retryWait(i, o).count());
  EXPECT_EQ(waits, (std::vector<long>{100, 200, 400, 800, 1600, 3000, 3000, 3000}));
}

// Holds the reaper inside one client's closure report, so that whatever a
// disconnected client does next happens before the reaper reaches it.
std::mutex reaperGateMu;
std::condition_variable reaperGateCv;
bool reaperHeld = false;
void heldClosure(S32 code, const char* text) {
  rec<7>(code, text);
  if (code != 1) return;
  std::unique_lock lock(reaperGateMu);
  reaperGateCv.wait(lock, [] { return !reaperHeld; });
}

// Accepts every dial on the native port and hangs up at once, counting them.
class DialCounter {
 public:
  explicit DialCounter(const std::string& addr) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(hxpwatch::kNativePort);
    ::inet_pton(AF_INET, addr.c_str(), &a.sin_addr);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 16) == 0;
    if (ok_) th_ = std::thread([this] { loop(); });
  }
  ~DialCounter() {
    stop_ = true;
    if (th_.joinable()) th_.join();
    ::close(fd_);
  }
  bool ok() const { return ok_; }
  int dials() const { return dials_.load(); }

 private:
  void loop() {
    while (!stop_) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c >= 0) {
        ++dials_;
        ::close(c);
      } else {
        std::this_thread::sleep_for(5ms);
      }
    }
  }
  int fd_ = -1;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> dials_{0};
  std::thread th_;
};

TEST_F(Watch, NoDialAfterDisconnectReturnsEvenWhileTheReaperIsBusy) {
  DialCounter host("127.0.78.40");
  ASSERT_TRUE(host.ok());
  const U32 held = connect("127.0.78.41", heldClosure, 0);  // nothing listens there
  const U32 dialing = connect("127.0.78.40", rec<8>, 0);
  ASSERT_TRUE(held && dialing);
  // The host hangs up on every connection, so the client keeps dialing.
  ASSERT_TRUE(waitFor([&] { return host.dials() >= 2; }, 10s));
  {
    std::lock_guard lock(reaperGateMu);
    reaperHeld = true;
  }
  HxpWatch_DisConnectHost(held);
  ASSERT_TRUE(waitFor([] { return count(7, 1) == 1; }, 5s));
  HxpWatch_DisConnectHost(dialing);
  // A connection made before the call returned may still be on its way to
  // the counter.
  std::this_thread::sleep_for(300ms);
  const int before = host.dials();
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(host.dials(), before);
  {
    std::lock_guard lock(reaperGateMu);
    reaperHeld = false;
  }
  reaperGateCv.notify_all();
  EXPECT_TRUE(waitFor([] { return count(8, 1, "Normal closure") == 1; }, 5s));
}

}  // namespace
