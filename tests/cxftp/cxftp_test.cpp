// OTA push to a real FTP server (pyftpdlib): the stored file, its record,
// the progress events and the failures that end a push with a log line only.
#include "cxftp/cxftp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <utility>

#include "support.h"
#include "support/ftp_servers.h"
#include "xlog/xlog.h"

namespace {

using testsupport::FakeContext;
using testsupport::FtpKind;
using testsupport::FtpServer;
namespace fs = std::filesystem;

// The third group must start with 4, the version, and the fourth with 8, 9, a or b, the variant.
// Upper-case digits do not match.
const std::regex kUuidV4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

// Gives each test a running FTP server and an fc that already holds its account and address, so a
// test changes only what it wants to go wrong.
class PushTest : public testsupport::LoggedSandbox {
 protected:
  void SetUp() override {
    LoggedSandbox::SetUp();
    std::string why;
    srv = FtpServer::start(FtpKind::Pyftpdlib, why);
    // Skips only when the reason shows that the server cannot run on this machine; any other
    // failed start falls through to the assertion and fails the test.
    if (!srv && FtpServer::cannotRunHere(why)) GTEST_SKIP() << why;
    ASSERT_TRUE(srv) << why;
    // A plain pointer to the fixture's own context, which lives as long as the test, so events can
    // still be read after a push.
    fc.ctx = &ctx;
    fc.user = srv->user;
    fc.password = srv->password;
    fc.ftpAddr = srv->addr;
  }
  void TearDown() override {
    // Stops the server before the sandbox is taken down. This does nothing if a test has already
    // reset it.
    srv.reset();
    LoggedSandbox::TearDown();
  }
  std::string log() const { return testsupport::readFile(dir / "logs" / "app.log"); }
  // Directory order is unspecified, so callers compare the names only when one file is expected
  // and otherwise just count them.
  std::vector<std::string> stored() const {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(srv->home)) names.push_back(e.path().filename().string());
    return names;
  }

  std::unique_ptr<FtpServer> srv;
  FakeContext ctx;
  cxftp::FtpCtx fc;
};

TEST_F(PushTest, StoresTheFileUnderAFreshIdAndReportsItsRecord) {
  std::string data(300000, '\0');
  // The step 13 is odd, so the pattern runs through all 256 byte values before it repeats (5, 18,
  // 31 and so on). Carriage returns, line feeds and zeros are among them, so a transfer that
  // treated the file as text would show up in the comparison.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13 + 5);
  testsupport::writeFile("fw.v1.2.bin", data);
  // 2024-01-02T03:04:05.5Z, shown in a zone three hours east of UTC.
  fs::last_write_time("fw.v1.2.bin",
                      fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1704164645)) +
                                                          std::chrono::milliseconds(500)));
  // POSIX counts TZ offsets westward, so EET-3 lies three hours east of UTC and 03:04:05.5 becomes
  // 06:04:05.5+03:00. The old value is copied because setenv may invalidate the pointer;
  // afterwards the pointer only tells an unset TZ from an empty one.
  const char* oldTz = std::getenv("TZ");
  std::string savedTz = oldTz ? oldTz : "";
  ::setenv("TZ", "EET-3", 1);
  ::tzset();
  cxftp::FtpPutOta(fc, (dir / "fw.v1.2.bin").string(), "0");
  if (oldTz)
    ::setenv("TZ", savedTz.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();

  auto ends = ctx.events("ftp:put:end");
  ASSERT_EQ(ends.size(), 1u) << log();
  auto rec = ends[0].values[0];
  std::string id = rec["id"];
  EXPECT_TRUE(std::regex_match(id, kUuidV4)) << id;
  EXPECT_EQ(rec["name"], "fw.v1.2.bin");
  EXPECT_EQ(rec["size"], 300000);
  EXPECT_EQ(rec["md5_hash"], testsupport::md5Hex(data));
  EXPECT_EQ(rec["kind"], "0");
  EXPECT_EQ(rec["mod_time"], "2024-01-02T06:04:05.5+03:00");
  // The id is the file's name on the server; the original name survives only in the record.
  EXPECT_EQ(stored(), std::vector<std::string>{id});
  EXPECT_EQ(testsupport::readFile(srv->home / id), data);

  // Progress at every read, rising to the whole, then once more at the end.
  auto ticks = ctx.events("ftp:put");
  // At least two reads, plus the closing event that repeats the total.
  ASSERT_GE(ticks.size(), 3u);
  std::int64_t last = 0;
  // Leaves out the last event: it repeats the total, so it would fail the strict rise.
  for (std::size_t i = 0; i + 1 < ticks.size(); ++i) {
    EXPECT_GT(ticks[i].values[0][0].get<std::int64_t>(), last);
    last = ticks[i].values[0][0];
    EXPECT_EQ(ticks[i].values[0][1], 300000);
  }
  EXPECT_EQ(ticks[ticks.size() - 2].values[0], host::Json::array({300000, 300000}));
  EXPECT_EQ(ticks.back().values[0], host::Json::array({300000, 300000}));
  EXPECT_EQ(ctx.events().back().name, "ftp:put:end");
  EXPECT_NE(log().find("ftp:put:end"), std::string::npos);
  EXPECT_EQ(log().find(srv->password), std::string::npos);
}

TEST_F(PushTest, EmptyFile) {
  testsupport::writeFile("empty", "");
  cxftp::FtpPutOta(fc, (dir / "empty").string(), "");
  auto ticks = ctx.events("ftp:put");
  // With nothing to read, only the closing event remains.
  ASSERT_EQ(ticks.size(), 1u);
  EXPECT_EQ(ticks[0].values, host::Json::array({host::Json::array({0, 0})}));
  auto ends = ctx.events("ftp:put:end");
  ASSERT_EQ(ends.size(), 1u);
  auto rec = ends[0].values[0];
  EXPECT_EQ(rec["md5_hash"], "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(rec["size"], 0);
  EXPECT_EQ(rec["name"], "empty");
  EXPECT_EQ(rec["kind"], "");
  // file_size throws when the file is absent, so this also proves that the empty file was stored.
  EXPECT_EQ(fs::file_size(srv->home / rec["id"].get<std::string>()), 0u);
}

TEST_F(PushTest, TwoPushesOfOneFileGetTwoIdsAndOneHash) {
  testsupport::writeFile("recipe.csv", "a;b;c\n1;2;3\n");
  cxftp::FtpPutOta(fc, (dir / "recipe.csv").string(), "1");
  cxftp::FtpPutOta(fc, (dir / "recipe.csv").string(), "1");
  auto ends = ctx.events("ftp:put:end");
  ASSERT_EQ(ends.size(), 2u);
  // The id depends on the push and not on the content, so a second push does not overwrite the
  // first file.
  EXPECT_NE(ends[0].values[0]["id"], ends[1].values[0]["id"]);
  EXPECT_EQ(ends[0].values[0]["md5_hash"], ends[1].values[0]["md5_hash"]);
  EXPECT_EQ(ends[0].values[0]["md5_hash"], testsupport::md5Hex("a;b;c\n1;2;3\n"));
  EXPECT_EQ(stored().size(), 2u);
}

// A failed push sends no end event; its answer carries the reason so that the
// caller can tell the user why nothing arrived.
TEST_F(PushTest, FailuresAnswerTheirReasonAndSendNoEndEvent) {
  testsupport::writeFile("fw.bin", "firmware");
  struct Case {
    const char* name;
    // Applied to a copy of fc, so each case has one fault and leaves the next case a working
    // account.
    std::function<void(cxftp::FtpCtx&)> change;
    std::string path;
    const char* logged;
    std::string reason;  // a part of the answered error
  };
  std::vector<Case> cases = {
      {"wrong account", [](cxftp::FtpCtx& f) { f.password = "wrong"; }, "fw.bin", "FTP login error:", "530"},
      {"no server selected", [](cxftp::FtpCtx& f) { f.ftpAddr = ""; }, "fw.bin", "env:FTP_ADDR is empty.",
       "NG_CXS_ADDR"},
      {"server unreachable", [](cxftp::FtpCtx& f) { f.ftpAddr = testsupport::closedPortAddr(); }, "fw.bin",
       "FTP connect error:", "NG_CONNECT"},
      {"no local file", [](cxftp::FtpCtx&) {}, "missing.bin", "Open file error:", "No such file"},
  };
  // The log keeps growing across the cases. Each one looks for a different message, so a line from
  // an earlier case cannot satisfy a later check.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    cxftp::FtpCtx f = fc;
    c.change(f);
    auto r = cxftp::FtpPutOta(f, (dir / c.path).string(), "0");
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_NE(log().find(c.logged), std::string::npos) << log();
  }
  EXPECT_TRUE(ctx.events("ftp:put:end").empty());
  EXPECT_TRUE(stored().empty());
  EXPECT_EQ(log().find("wrong"), std::string::npos);  // passwords never reach the log
}

// The server goes away in the middle of the store: the push answers the
// transfer's error, never a record.
TEST_F(PushTest, ServerGoneMidTransferAnswersTheTransferError) {
  // Records each event like its base, then runs the hook at the first progress above zero. The
  // event name is tested first because other events carry values of another shape.
  struct KillingContext : FakeContext {
    std::function<void()> onFirstProgress;
    void emit(const std::string& name, host::Json values) override {
      FakeContext::emit(name, values);
      if (name == "ftp:put" && values[0][0].get<std::int64_t>() > 0 && onFirstProgress) {
        // The hook is emptied before it runs, so it fires once however many progress events
        // follow.
        std::exchange(onFirstProgress, nullptr)();
      }
    }
  } killing;
  killing.onFirstProgress = [this] { srv.reset(); };
  fc.ctx = &killing;
  // 16 MiB, so that plenty is still unsent when the first progress event stops the server.
  testsupport::writeFile("big.propkg", std::string(16 << 20, 'x'));
  auto r = cxftp::FtpPutOta(fc, (dir / "big.propkg").string(), "0");
  EXPECT_FALSE(r.ok());
  EXPECT_FALSE(r.err.empty());
  EXPECT_TRUE(killing.events("ftp:put:end").empty());
  EXPECT_NE(log().find("FTP put error:"), std::string::npos) << log();
}

TEST(Uuid, VersionFourAndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    auto u = cxftp::newUuid();
    EXPECT_TRUE(std::regex_match(u, kUuidV4)) << u;
    seen.insert(u);
  }
  // A set drops duplicates, so its size reaches 100 only if no id came twice.
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace

// ---- the bound method, with the address of the selected server ----------------

#include "app/app.h"
#include "cxs/cxs.h"

namespace {

TEST_F(PushTest, BoundMethodPushesToTheSelectedServersFtp) {
  // An entry reads name, API address and FTP address, parted by bars. It has to be registered
  // before SetCxsAddr can select it by name, and the push then takes its FTP address from the
  // selection.
  ASSERT_EQ(cxs::registry().UseCxsApi("Europe|http://127.0.0.1:9|" + srv->addr), "");
  ASSERT_EQ(cxs::registry().SetCxsAddr("Europe"), "");
  app::App a("Corvex2_GLOBAL");
  // Hands the app the recording context, so the bound method's events land in ctx.
  a.startup(&ctx);
  testsupport::writeFile("project.hxp", "project bytes");
  auto* b = app::findBinding("FtpPutOta");
  ASSERT_NE(b, nullptr);
  // In the order the method takes them: user, password, kind, path. Index 1, replaced further
  // down, is the password.
  auto args = nlohmann::json::array({srv->user, srv->password, "0", (dir / "project.hxp").string()});
  ASSERT_TRUE(app::argsMatch(*b, args));
  // Returns once the push has ended, with the record it sent as "ftp:put:end".
  auto answer = b->call(a, args);
  auto ends = ctx.events("ftp:put:end");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(answer, (nlohmann::json{{"data", ends[0].values[0]}, {"err", ""}}));
  EXPECT_EQ(testsupport::readFile(srv->home / ends[0].values[0]["id"].get<std::string>()), "project bytes");

  // A refused account: no end event, and the answer says why.
  args[1] = "not-the-password";
  answer = b->call(a, args);
  // Still the one event from the first push; the refused one added none.
  EXPECT_EQ(ctx.events("ftp:put:end").size(), 1u);
  EXPECT_TRUE(answer["data"].is_null());
  EXPECT_NE(answer["err"].get<std::string>().find("530"), std::string::npos) << answer;
  auto log = testsupport::readFile(dir / "logs" / "app.log");
  EXPECT_NE(log.find("use cxs ftp addr"), std::string::npos);
  EXPECT_EQ(log.find(srv->password), std::string::npos);
}

}  // namespace
