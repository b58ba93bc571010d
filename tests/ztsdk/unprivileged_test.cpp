// The built program run as an ordinary account against the ZeroTier
// stand-in, whose token file only root may read: the user's own token copy,
// the message without it, and the service changes asked for through the
// stand-in pkexec (allow, decline, no agent) and done by the helper.
#include <gtest/gtest.h>

#include <fstream>

#include "corvex_build.h"
#include "shell/shell_client.h"
#include "sim_peer.h"
#include "support.h"
#include "unprivileged.h"
#include "ztsdk/elevate.h"

namespace {

using namespace shelltest;
using testsupport::readFile;
using testsupport::SimZt;
using testsupport::Unprivileged;
using testsupport::writeFile;
using Json = nlohmann::json;
namespace fs = std::filesystem;

const std::string kToken = "tok-root-only-5b1e0c";
const std::string kBridge = "c0ffee00c0ffee00c0ffee00c0ffee00";
const std::string kWorld = "000000c0ffee0001";

class UnprivilegedZtTest : public testsupport::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    if (!Unprivileged::possible()) GTEST_SKIP() << "needs root to switch to an ordinary account";
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
    // The service's folder as the package leaves it: the token for root alone.
    home = dir / "zt-home";
    writeFile(home / "authtoken.secret", kToken);
    fs::permissions(home / "authtoken.secret", fs::perms::owner_read | fs::perms::owner_write);
    // The root-file folder is the helper's to write; here the helper runs
    // with the account's rights (the stand-in pkexec cannot give more).
    fs::create_directories(home / "moons.d");
    user.own(home / "moons.d");
    work = dir / "user";
    fs::create_directories(work);
    fs::permissions(work, fs::perms::owner_all);
    user.own(work);
    ASSERT_EQ(zt.start(home), "");
    zt.exportEnv();
    // What the account runs, where it can reach it: the tree may lie in a
    // private folder (a home of mode 0700).
    bin = dir / "bin";
    // The stand-in pkexec and systemctl go first on its PATH.
    fs::create_directories(bin / "stand-ins");
    fs::copy_file(std::string(CORVEX_BINARY_DIR) + "/" + CORVEX_EXE_NAME, bin / CORVEX_EXE_NAME);
    fs::copy_file(ZT_HELPER_BUILT, bin / "zt-helper");
    const std::string support = std::string(CORVEX_SOURCE_DIR) + "/tests/support/";
    fs::copy_file(support + "fake_pkexec/pkexec", bin / "stand-ins" / "pkexec");
    fs::copy_file(SimZt::systemctlDir() + "/systemctl", bin / "stand-ins" / "systemctl");
  }
  void TearDown() override {
    prog.reset();
    zt.stop();
    Sandbox::TearDown();
  }

  void start(const std::string& pkexecMode = "allow", const std::string& ztHome = "") {
    prog.reset();
    port = freePort();
    prog = std::make_unique<Program>(
        (bin / CORVEX_EXE_NAME).string(), work.string(),
        std::map<std::string, std::string>{{"CORVEX_SHELL", "http"},
                                           {"CORVEX_HTTP_ADDR", "127.0.0.1:" + std::to_string(port)},
                                           {"CORVEX_BRIDGE_TOKEN", kBridge},
                                           {"XDG_RUNTIME_DIR", work.string()},
                                           {"HOME", work.string()},
                                           {"CORVEX_ZT_HOME", ztHome.empty() ? home.string() : ztHome},
                                           {"CORVEX_ZT_STOP_WAIT", "2"},
                                           {"PATH", (bin / "stand-ins").string() + ":" + std::getenv("PATH")},
                                           {"FAKE_PKEXEC_MODE", pkexecMode},
                                           {"FAKE_PKEXEC_LOG", (work / "pkexec.log").string()},
                                           {"FAKE_PKEXEC_HELPER", (bin / "zt-helper").string()}},
        user.prefix());
    ASSERT_TRUE(prog->started());
    ASSERT_TRUE(prog->waitLine("listening on http://")) << prog->output();
  }
  Json ack(const std::string& method, const Json& args = Json::array()) {
    auto r = call(port, kBridge, method, args.dump());
    EXPECT_EQ(r.status, 200) << method << " " << r.body;
    return Json::parse(r.body, nullptr, false);
  }
  // Each pkexec call: its arguments.
  std::vector<std::vector<std::string>> pkexecCalls() {
    std::vector<std::vector<std::string>> out;
    std::ifstream in(work / "pkexec.log");
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> args;
      std::size_t start = 0;
      for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        args.push_back(line.substr(start, tab - start));
      args.push_back(line.substr(start));
      out.push_back(args);
    }
    return out;
  }
  Json svcCalls() { return zt.calls(); }
  std::string appLog() { return readFile(work / "logs" / "app.log"); }

  Unprivileged user;
  fs::path home, work, bin;
  SimZt zt;
  unsigned short port = 0;
  std::unique_ptr<Program> prog;
};

TEST_F(UnprivilegedZtTest, TheUsersTokenCopyIsUsedAndWithoutItTheUserIsToldHowToMakeIt) {
  // Not installed at all: the download offer, as before.
  start("allow", (dir / "no-zerotier").string());
  EXPECT_EQ(ack("ZnVid"), (Json{{"data", nullptr}, {"err", "NG_NO_ZNC"}}));

  // Installed, but the token is root's: the message that says how to copy it.
  start();
  EXPECT_EQ(ack("ZnVid"), (Json{{"data", nullptr}, {"err", "NG_ZNC_TOKEN"}}));
  auto st = ack("GetZtStatus");
  EXPECT_EQ(st["err"], "NG_ZNC_TOKEN");
  EXPECT_EQ(st["data"]["address"], "");
  EXPECT_TRUE(zt.requests().empty());
  EXPECT_NE(appLog().find("read auth token error:"), std::string::npos);

  // The copy as the shown command makes it (a line end typed with it is no
  // part of the token).
  writeFile(work / ".zeroTierOneAuthToken", kToken + "\n");
  fs::permissions(work / ".zeroTierOneAuthToken", fs::perms::owner_read | fs::perms::owner_write);
  user.own(work / ".zeroTierOneAuthToken");
  start();
  EXPECT_EQ(ack("ZnVid"), (Json{{"data", "89e92ceee5"}, {"err", ""}}));
  auto reqs = zt.requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs.back()["auth"], kToken);
  EXPECT_EQ(appLog().find(kToken), std::string::npos) << "the token never reaches the log";
  // Nothing needed rights so far.
  EXPECT_TRUE(pkexecCalls().empty());
}

TEST_F(UnprivilegedZtTest, ServiceChangesGoThroughTheHelperAskedForWithPkexec) {
  writeFile(work / ".zeroTierOneAuthToken", kToken);
  user.own(work / ".zeroTierOneAuthToken");
  const fs::path moon = home / "moons.d" / (kWorld + ".moon");
  const std::string helper = ztsdk::HelperPath();
  using Calls = std::vector<std::vector<std::string>>;

  struct Case {
    std::string mode, err;
  } refusals[] = {
      {"decline", ztsdk::kElevationDeclined},
      {"noagent", ztsdk::kNoPolkitAgent},
  };
  for (auto& c : refusals) {
    fs::remove(work / "pkexec.log");
    start(c.mode);
    // Anything else means the stand-in was not reached: nothing after it
    // can pass, so the test ends here.
    ASSERT_EQ(ack("MakeZnRoot", {kWorld, "cm9vdHM="}), (Json{{"data", nullptr}, {"err", c.err}})) << c.mode;
    EXPECT_EQ(ack("RebootZt"), (Json{{"data", nullptr}, {"err", c.err}})) << c.mode;
    EXPECT_FALSE(fs::exists(moon)) << c.mode;
    EXPECT_TRUE(svcCalls().empty()) << c.mode;
    // Asked once per step; the restart after a root file is never reached.
    EXPECT_EQ(pkexecCalls(), (Calls{{helper, "root", kWorld, "cm9vdHM="}, {helper, "restart"}})) << c.mode;
  }

  fs::remove(work / "pkexec.log");
  start("allow");
  // Bad content is refused before anyone is asked.
  EXPECT_NE(ack("MakeZnRoot", {kWorld, "not base64!"})["err"], "");
  EXPECT_TRUE(pkexecCalls().empty());

  EXPECT_EQ(ack("MakeZnRoot", {kWorld, "cm9vdHM="}), (Json{{"data", nullptr}, {"err", ""}}));
  EXPECT_EQ(readFile(moon), "roots");
  EXPECT_EQ(svcCalls(), Json::array({"stop", "start"}));
  EXPECT_EQ(pkexecCalls(), (Calls{{helper, "root", kWorld, "cm9vdHM="}, {helper, "restart"}}));
  // No restart script is left in (or ever written to) the working folder.
  EXPECT_FALSE(fs::exists(work / "r.sh"));

  // An installed root file: nothing to ask for.
  EXPECT_EQ(ack("MakeZnRoot", {kWorld, "b3RoZXI="}), (Json{{"data", nullptr}, {"err", ""}}));
  EXPECT_EQ(readFile(moon), "roots");
  EXPECT_EQ(pkexecCalls().size(), 2u);

  EXPECT_EQ(ack("RebootZt"), (Json{{"data", nullptr}, {"err", ""}}));
  EXPECT_EQ(svcCalls(), Json::array({"stop", "start", "stop", "start"}));
  EXPECT_EQ(pkexecCalls().back(), (std::vector<std::string>{helper, "restart"}));

  // A helper that cannot do its step reports why, in its own words.
  zt.faults({{"never_stop", true}});
  auto stuck = ack("RebootZt");
  EXPECT_NE(stuck["err"].get<std::string>().find("still active"), std::string::npos) << stuck;
}

}  // namespace
