// The six ZeroTier bound methods and the start-up/shutdown steps of App
// against the simulator's service.
#include <gtest/gtest.h>

#include "app/app.h"
#include "sim_peer.h"
#include "support.h"
#include "xlog/xlog.h"

namespace {

using namespace std::chrono_literals;
using testsupport::readFile;
using testsupport::SimZt;
using testsupport::writeFile;
using Json = nlohmann::json;
namespace fs = std::filesystem;

// Each bound method is called by name through findBinding, as a JSON array of arguments, and
// answers one object with "data" and "err". The tests check that answer against two other records:
// what the simulator saw (requests, networks, stop/start calls) and which lines app.log gained.
// The fixture puts token, environment and logger in place first; a test that needs another
// starting state changes it before started(), which runs startup. Faults and stops of the service
// are then set through zt between calls.
const Json kZeroStatus = {{"address", ""}, {"clock", 0}, {"online", false}, {"version", ""}};

class AppZtTest : public testsupport::Sandbox {
 protected:
  // Sandbox::SetUp comes first because everything below builds on dir. The token file has to exist
  // before zt.start(home), and the environment has to be set before a test creates its App.
  void SetUp() override {
    Sandbox::SetUp();
    std::error_code ec;
    xlog::SetDefault(xlog::New("app", ec));
    home = dir / "zt-home";
    writeFile(home / "authtoken.secret", "tok-77c1e0");
    ::setenv("CORVEX_ZT_HOME", home.c_str(), 1);
    // No token copy of the machine's user may stand in for a missing file.
    if (const char* h = std::getenv("HOME")) prevHome = h;
    ::setenv("HOME", dir.c_str(), 1);
    // A fatal failure here makes gtest skip the test body, while TearDown still runs.
    ASSERT_EQ(zt.start(home), "");
    zt.exportEnv();
  }
  void TearDown() override {
    zt.stop();
    xlog::SetDefault(nullptr);
    ::unsetenv("CORVEX_ZT_HOME");
    ::setenv("HOME", prevHome.c_str(), 1);
    Sandbox::TearDown();
  }
  std::unique_ptr<app::App> started() {
    auto a = std::make_unique<app::App>("Corvex2_GLOBAL");
    a->startup(&ctx);
    return a;
  }
  // Uses EXPECT because the ASSERT macros need a function returning void. The default empty array
  // suits the methods without parameters.
  Json call(app::App& a, const std::string& name, Json args = Json::array()) {
    auto* b = app::findBinding(name);
    EXPECT_NE(b, nullptr) << name;
    EXPECT_TRUE(app::argsMatch(*b, args)) << name;
    return b->call(a, args);
  }
  std::string log() { return readFile(dir / "logs" / "app.log"); }
  // Rereads the whole log on each call, so counts add up over a test. The search moves on by one
  // character, so overlapping matches count too: "aa" is found twice in "aaa".
  std::size_t count(const std::string& text) {
    std::size_t n = 0, pos = 0;
    auto s = log();
    while ((pos = s.find(text, pos)) != std::string::npos) ++n, ++pos;
    return n;
  }
  Json svcCalls() { return zt.calls(); }

  fs::path home;
  std::string prevHome;
  SimZt zt;
  testsupport::FakeContext ctx;
};

TEST_F(AppZtTest, WithoutTheServiceEveryMethodAnswersTheCreationError) {
  // The service itself is running; just its token is gone before startup. That is why the empty
  // request list below means something: the calls end before reaching a service that could answer.
  fs::remove(home / "authtoken.secret");
  auto a = started();
  for (auto name : {"ZnVid", "ResetUNet", "RebootZt"})
    EXPECT_EQ(call(*a, name), (Json{{"data", nullptr}, {"err", "NG_NO_ZNC"}})) << name;
  EXPECT_EQ(call(*a, "ZnJoin", {"8056c2e21c000001"}), (Json{{"data", nullptr}, {"err", "NG_NO_ZNC"}}));
  EXPECT_EQ(call(*a, "MakeZnRoot", {"a1b2", "Zm9v"}), (Json{{"data", nullptr}, {"err", "NG_NO_ZNC"}}));
  // Status differs from the other methods: its data is the zero record, not null, even when there
  // is no client.
  EXPECT_EQ(call(*a, "GetZtStatus"), (Json{{"data", kZeroStatus}, {"err", "NG_NO_ZNC"}}));
  // "Zm9v" is valid base64, so the content is not what keeps the folder from being made.
  EXPECT_FALSE(fs::exists(home / "moons.d"));
  EXPECT_TRUE(zt.requests().empty());
  EXPECT_TRUE(svcCalls().empty());
  // Shutdown skips the reset and still writes its last line.
  a->shutdown(&ctx);
  EXPECT_EQ(count("reset unet on shoutDown err."), 0u);
  EXPECT_EQ(count("app shutdown reset-unet and sign-out success."), 1u);
}

TEST_F(AppZtTest, NodeIdJoinAndReset) {
  // This network carries the prefix that ResetUNet looks for. With the one joined below there are
  // two, and the reset must bring them down to one.
  zt.setNetworks(Json::array({{{"nwid", "4444000000000001"}, {"name", "cx-unet-x"}}}));
  auto a = started();
  EXPECT_EQ(call(*a, "ZnVid"), (Json{{"data", "89e92ceee5"}, {"err", ""}}));
  auto joined = call(*a, "ZnJoin", {"8056c2e21c000001"});
  EXPECT_EQ(joined["err"], "");
  EXPECT_EQ(joined["data"]["nwid"], "8056c2e21c000001");
  EXPECT_EQ(joined["data"]["assignedAddresses"], Json::array());
  EXPECT_EQ(call(*a, "ResetUNet"), (Json{{"data", nullptr}, {"err", ""}}));
  auto nets = zt.networks();
  ASSERT_EQ(nets.size(), 1u);
  EXPECT_EQ(nets[0]["nwid"], "8056c2e21c000001");
  auto st = call(*a, "GetZtStatus");
  EXPECT_EQ(st["err"], "");
  EXPECT_EQ(st["data"]["address"], "89e92ceee5");
  EXPECT_EQ(st["data"]["online"], true);
  EXPECT_EQ(count("App Err ack"), 0u);
  EXPECT_EQ(count("get node id success"), 1u);
  EXPECT_EQ(count("join net success"), 1u);
  EXPECT_EQ(count("reset-unet success."), 1u);
}

TEST_F(AppZtTest, ServiceDownStatusIsTheZeroRecordWithTheErrorAndNoErrAckLine) {
  auto a = started();
  zt.ctl("POST", "/zt/stop");
  auto st = call(*a, "GetZtStatus");
  EXPECT_EQ(st["data"], kZeroStatus);
  EXPECT_NE(st["err"], "");
  EXPECT_EQ(count("App Err ack"), 0u);
  auto vid = call(*a, "ZnVid");
  EXPECT_TRUE(vid["data"].is_null());
  // Both methods pass on the same error text, but the ack line is logged for ZnVid alone: the
  // count goes from 0 after GetZtStatus to 1.
  EXPECT_EQ(vid["err"], st["err"]);
  EXPECT_EQ(count("App Err ack"), 1u);
}

// The service stopped under a joined network and started again: while it
// is down each call says so, afterwards the same client works on without a
// restart of its own and the network is still joined, once.
TEST_F(AppZtTest, ServiceStoppedAndStartedUnderAJoinedNetwork) {
  auto a = started();
  const std::string nwid = "8056c2e21c000001";
  ASSERT_EQ(call(*a, "ZnJoin", {nwid})["err"], "");
  zt.ctl("POST", "/zt/stop");
  auto down = call(*a, "GetZtStatus");
  EXPECT_EQ(down["data"], kZeroStatus);
  EXPECT_NE(down["err"], "");
  EXPECT_NE(call(*a, "ZnJoin", {nwid})["err"], "");

  zt.ctl("POST", "/zt/start");
  // Polls, because the service may need a moment after the start request before it reports itself
  // online.
  ASSERT_TRUE(testsupport::waitFor([&] { return call(*a, "GetZtStatus")["data"]["online"] == true; }));
  auto again = call(*a, "ZnJoin", {nwid});
  EXPECT_EQ(again["err"], "");
  EXPECT_EQ(again["data"]["nwid"], nwid);
  auto nets = zt.networks();
  // The id has now been joined successfully twice; one entry shows that the repeat adds no second
  // one.
  ASSERT_EQ(nets.size(), 1u);
  EXPECT_EQ(nets[0]["nwid"], nwid);
}

TEST_F(AppZtTest, MakeZnRootRestartsOnlyAfterWritingANewFile) {
  auto a = started();
  const fs::path moon = home / "moons.d" / "000000c0ffee0001.moon";

  // Bad content: nothing written, nothing restarted.
  auto bad = call(*a, "MakeZnRoot", {"000000c0ffee0001", "not base64!"});
  EXPECT_TRUE(bad["data"].is_null());
  EXPECT_NE(bad["err"], "");
  EXPECT_FALSE(fs::exists(moon));
  EXPECT_TRUE(svcCalls().empty());

  EXPECT_EQ(call(*a, "MakeZnRoot", {"000000c0ffee0001", "cm9vdHM="}), (Json{{"data", nullptr}, {"err", ""}}));
  // "cm9vdHM=" is base64 for "roots". The second call below sends "other", so the file's text
  // tells which of the two was written.
  EXPECT_EQ(readFile(moon), "roots");
  EXPECT_EQ(svcCalls(), Json::array({"stop", "start"}));
  EXPECT_EQ(count("make zn root file and restart success."), 1u);
  EXPECT_FALSE(fs::exists(dir / "r.sh"));

  // Already there: success at once, the file is not rewritten, no restart.
  EXPECT_EQ(call(*a, "MakeZnRoot", {"000000c0ffee0001", "b3RoZXI="}), (Json{{"data", nullptr}, {"err", ""}}));
  EXPECT_EQ(readFile(moon), "roots");
  // Still the stop and start of the first call.
  EXPECT_EQ(svcCalls().size(), 2u);
  EXPECT_FALSE(fs::exists(dir / "r.sh"));
}

TEST_F(AppZtTest, RebootZtRestartsTheService) {
  auto a = started();
  EXPECT_EQ(call(*a, "RebootZt"), (Json{{"data", nullptr}, {"err", ""}}));
  EXPECT_EQ(svcCalls(), Json::array({"stop", "start"}));
  EXPECT_EQ(count("[APP] reboot zt"), 1u);
  // A failing restart puts its error into err without the error-ack line.
  zt.faults({{"never_stop", true}});
  ::setenv("CORVEX_ZT_STOP_WAIT", "1", 1);
  // The fault keeps the service from stopping, and the wait of 1 set above keeps this failure
  // short.
  auto failed = call(*a, "RebootZt");
  ::unsetenv("CORVEX_ZT_STOP_WAIT");
  EXPECT_EQ(failed, (Json{{"data", nullptr}, {"err", "exit status 1"}}));
  EXPECT_EQ(count("App Err ack"), 0u);
}

TEST_F(AppZtTest, ShutdownLeavesTheUNetsAndLogsAFailure) {
  zt.setNetworks(Json::array(
      {{{"nwid", "5555000000000001"}, {"name", "cx-unet-a"}}, {{"nwid", "5555000000000002"}, {"name", "lab"}}}));
  auto a = started();
  a->shutdown(&ctx);
  // "cx-unet-a" is left and "lab" stays, so one of two remains.
  EXPECT_EQ(zt.networks().size(), 1u);
  EXPECT_EQ(count("app shutdown reset-unet and sign-out success."), 1u);

  zt.setNetworks(Json::array({{{"nwid", "5555000000000003"}, {"name", "cx-unet-b"}}}));
  zt.faults({{"fail_delete", Json::array({"5555000000000003"})}});
  auto b = started();
  b->shutdown(&ctx);
  auto text = log();
  auto failLine = text.find("reset unet on shoutDown err.");
  ASSERT_NE(failLine, std::string::npos);
  EXPECT_NE(text.find("err=500", failLine), std::string::npos);
  // Both Apps write to the same log, so the success line of the first stands before failLine.
  // rfind takes the last one, written by the second App after its failed reset; find would hit the
  // first and fail the comparison.
  EXPECT_LT(failLine, text.rfind("app shutdown reset-unet and sign-out success."));
}

}  // namespace
