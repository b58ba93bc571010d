// The browser's bound methods through the bridge's table, against pyftpdlib.
#include <gtest/gtest.h>

#include "app/app.h"
#include "support.h"
#include "support/ftp_servers.h"
#include "xlog/xlog.h"

namespace {

using namespace std::chrono_literals;
using testsupport::FakeContext;
using testsupport::FtpKind;
using testsupport::FtpServer;
using Json = nlohmann::json;
namespace fs = std::filesystem;

// Fixture that drives the app by method name, as the table's callers do. Each test gets a fresh
// pyftpdlib server and a fresh app, and the app works against a fake context that answers dialogs
// and records events, so a test can queue a choice and later read what was emitted.
class AppFtpTest : public testsupport::LoggedSandbox {
 protected:
  void SetUp() override {
    LoggedSandbox::SetUp();
    std::string why;
    // A fatal failure in SetUp keeps the test body from running, so the tests can use srv without
    // checking it.
    srv = FtpServer::start(FtpKind::Pyftpdlib, why);
    ASSERT_TRUE(srv) << why;
    a.startup(&ctx);
  }
  void TearDown() override {
    srv.reset();
    LoggedSandbox::TearDown();
  }
  // An unknown method or a wrong argument list counts as a test failure. ASSERT macros need a void
  // function, so the checks here are EXPECTs, and the null pointer has to be caught by hand.
  Json call(const std::string& method, Json args = Json::array()) {
    auto* b = app::findBinding(method);
    EXPECT_NE(b, nullptr) << method;
    if (!b) return nullptr;
    EXPECT_TRUE(app::argsMatch(*b, args)) << method << " " << args.dump();
    return b->call(a, args);
  }
  static Json ok(Json data = nullptr) { return Json{{"data", data}, {"err", ""}}; }
  static Json fail(const std::string& err) { return Json{{"data", nullptr}, {"err", err}}; }

  std::unique_ptr<FtpServer> srv;
  // Declared before the app, so it is destroyed after it: startup hands the app a pointer to this
  // object.
  FakeContext ctx;
  app::App a{"Corvex2_GLOBAL"};
};

TEST_F(AppFtpTest, BrowsesAndAnswersAcks) {
  srv->put("logs/a.log", "0123456789");
  EXPECT_EQ(call("CurrenDtuFtpDir"), fail("NG_CONNECT"));
  EXPECT_EQ(call("ConnectDtuFtp", {srv->addr, srv->user, "wrong"}), fail("NG_AUTH"));
  EXPECT_EQ(call("ConnectDtuFtp", {srv->addr, srv->user, srv->password}), ok());

  auto root = call("CurrenDtuFtpDir");
  EXPECT_EQ(root["err"], "");
  EXPECT_EQ(root["data"]["path"], "/");
  EXPECT_EQ(root["data"]["dir_file"][0]["name"], "logs");
  EXPECT_EQ(call("EnterDtuFtpDir", {"/", "logs"}), ok());
  EXPECT_EQ(call("CurrenDtuFtpDir")["data"]["path"], "/logs");
  EXPECT_EQ(call("NewDtuFtpDir", {"sub"}), ok());
  EXPECT_EQ(call("DeleteDtuFtpDir", {"sub"}), ok());
  // Only the reply code and the space after it are compared; the rest is the server's own wording.
  EXPECT_EQ(call("DeleteDtuFtpFile", {"nope"})["err"].get<std::string>().substr(0, 4), "550 ");
  EXPECT_EQ(call("EnterDtuFtpParentDir"), ok());

  // This method answers plain null, not the data/err pair that ok() builds.
  EXPECT_EQ(call("DisconnectDtuFtp"), nullptr);
  EXPECT_EQ(call("CurrenDtuFtpDir"), fail("NG_CONNECT"));

  std::string log = testsupport::readFile(dir / "logs" / "app.log");
  EXPECT_NE(log.find("[APP] connect dtu ftp"), std::string::npos);
  EXPECT_NE(log.find("Login ftp failed."), std::string::npos);
  EXPECT_EQ(log.find(srv->password), std::string::npos);
  EXPECT_EQ(log.find("App Err ack"), std::string::npos);  // these methods fill err without it
}

TEST_F(AppFtpTest, TransfersRunOnAfterTheAnswer) {
  srv->put("logs/a.log", "0123456789");
  ASSERT_EQ(call("ConnectDtuFtp", {srv->addr, srv->user, srv->password}), ok());
  ASSERT_EQ(call("EnterDtuFtpDir", {"/", "logs"}), ok());

  // The answer must be queued before the call, since the download may ask for its folder as soon
  // as it starts.
  ctx.queueDialogAnswer((dir / "dl").string());
  EXPECT_EQ(call("DownloadDtuFtpFile", {"a.log", "Save to"}), ok());
  // The call's answer does not mean that the file has arrived. Waiting for the end event makes the
  // reads below valid, and ASSERT protects the [0].
  ASSERT_TRUE(ctx.waitEvent("ftp:get:end"));
  EXPECT_EQ(ctx.events("ftp:get:end")[0].values, Json::array({(dir / "dl" / "a.log").string()}));
  EXPECT_EQ(testsupport::readFile(dir / "dl" / "a.log"), "0123456789");

  testsupport::writeFile(dir / "up.txt", "uploaded");
  ctx.queueDialogAnswer((dir / "up.txt").string());
  EXPECT_EQ(call("UploadDtuFtpFile", {"Pick a file"}), ok());
  ASSERT_TRUE(ctx.waitEvent("ftp:put:end"));
  EXPECT_EQ(ctx.events("ftp:put:end")[0].values, Json::array({(dir / "up.txt").string()}));
  EXPECT_EQ(testsupport::readFile(srv->home / "logs" / "up.txt"), "uploaded");
  EXPECT_EQ(ctx.dialogTitles(), (std::vector<std::string>{"Save to", "Pick a file"}));
  EXPECT_TRUE(ctx.dialogFilters().back().empty());

  // Cancelled dialogs: answered at once, the tasks only log.
  EXPECT_EQ(call("DownloadDtuFtpFile", {"a.log", "Save to"}), ok());
  EXPECT_EQ(call("UploadDtuFtpFile", {"Pick a file"}), ok());
  // Both queued answers are used up by now, so these dialogs return no path. The counts below are
  // read only after both errors are logged, when the tasks have got past their dialogs.
  EXPECT_TRUE(testsupport::waitFor([&] {
    auto log = testsupport::readFile(dir / "logs" / "app.log");
    return log.find("Download file error:") != std::string::npos && log.find("Upload file error:") != std::string::npos;
  }));
  EXPECT_EQ(ctx.events("ftp:get:end").size(), 1u);
  EXPECT_EQ(ctx.events("ftp:put:end").size(), 1u);
}

}  // namespace
