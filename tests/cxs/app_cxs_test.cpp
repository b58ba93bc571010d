// The bound methods of server access and the VPN release at shutdown, against
// the process's registry as the program uses it.
#include <cstdlib>

#include "app/app.h"
#include "cxs/cxs.h"
#include "support.h"
#include "upstream.h"
#include "xlog/xlog.h"

using namespace testsupport;
using app::Json;

namespace {

// Runs a bound method the way the table offers it: lookup by name, then the argument check, then
// the call. An unknown name or unfit arguments give a plain string, which equals none of the
// expected answers and so fails the comparison.
Json call(app::App& a, const std::string& method, Json args) {
  auto* b = app::findBinding(method);
  if (!b || !app::argsMatch(*b, args)) return "<not bound>";
  return b->call(a, args);
}

// Two servers stand behind one process-wide registry, so tests can tell which of them a call
// reached. The registry outlives each fixture, hence every test picks its region before it relies
// on one. The servers are declared before the app and are therefore destroyed after it.
class AppServer : public testsupport::LoggedSandbox {
 protected:
  void SetUp() override {
    LoggedSandbox::SetUp();
    ASSERT_EQ(cxs::registry().UseCxsApi("Europe|" + europe.url() + "|eu:21,Asia|" + asia.url() + "|as:21"), "");
  }

  // The token chooses the reply: "refused" gets 401 on every target, "rejecting" gets a 200 whose
  // body says ok:false, but only for the upload, and other tokens succeed.
  static void answer(const UpRequest& r, UpResponse& w) {
    if (r.header("K-Token") == "refused") return w.send(401, {}, "");
    if (r.target == "/cxs/ctl/dtus-xls" && r.header("K-Token") == "rejecting")
      return w.send(200, {{"Content-Type", "application/json"}},
                    R"({"ok":false,"result":[{"id":1,"name":"a","dn":"SN1","err":"NG_DTU_EXIST"}]})");
    if (r.target == "/cxs/ctl/dtus-xls")
      return w.send(200, {{"Content-Type", "application/json"}}, R"({"ok":true,"result":[{"id":1,"err":""}]})");
    w.send(200, {{"Content-Type", "application/json"}}, R"({"ok":true,"result":null})");
  }

  Upstream europe{answer};
  Upstream asia{answer};
  app::App a{"Corvex2_GLOBAL"};
};

}  // namespace

TEST_F(AppServer, SelectAndReadRegion) {
  EXPECT_EQ(call(a, "SetCxsAddr", {"europe"}), (Json{{"data", nullptr}, {"err", "unknown cxs addr"}}));
  EXPECT_EQ(call(a, "SetCxsAddr", {"Asia"}), (Json{{"data", nullptr}, {"err", ""}}));
  EXPECT_EQ(call(a, "GetCxsAddr", Json::array()),
            (Json{{"data", {{"name", "Asia"}, {"api", asia.url()}, {"ftp", "as:21"}}}, {"err", ""}}));
  // The refused name is logged too, so the line does not depend on the selection succeeding.
  EXPECT_NE(log().find("level=INFO msg=\"[APP] set cxs addr\" name=europe"), std::string::npos) << log();
}

TEST_F(AppServer, UploadChecksTypeAndTokenBeforeAnyTraffic) {
  ASSERT_EQ(call(a, "SetCxsAddr", {"Europe"})["err"], "");
  writeFile(dir / "dtus.XLSX", "x");
  writeFile(dir / "v1.0" / "dtus", "x");
  writeFile(dir / "ok.xlsx", "x");
  EXPECT_EQ(call(a, "UploadDtuXls", {""}), Json(nullptr)) << "an empty path answers null, not an Ack";

  // The type is accepted here, so the error comes from the missing token; this call has to stay
  // ahead of PutSid.
  EXPECT_EQ(call(a, "UploadDtuXls", {(dir / "ok.xlsx").string()}), (Json{{"data", nullptr}, {"err", "NG_UPLOAD"}}))
      << "no token handed over yet";
  EXPECT_EQ(call(a, "PutSid", {"tok"}), (Json{{"data", nullptr}, {"err", ""}}));
  // An upper-case extension, dots that occur only in a directory name, with either kind of slash,
  // and a different type: all must be refused although a token is now present.
  struct {
    std::string path;
  } cases[] = {{(dir / "dtus.XLSX").string()},
               {(dir / "v1.0" / "dtus").string()},
               {"C:\\data.v2\\dtus"},
               {(dir / "dtus.csv").string()}};
  for (auto& c : cases)
    EXPECT_EQ(call(a, "UploadDtuXls", {c.path}), (Json{{"data", nullptr}, {"err", "NG_TYPE"}})) << c.path;
  EXPECT_EQ(europe.requestCount(), 0u);
  auto l = log();
  EXPECT_NE(l.find("msg=\"[APP] upload dtu xls\" path=" + (dir / "dtus.XLSX").string() + " ext=.XLSX"),
            std::string::npos)
      << l;
  EXPECT_NE(l.find("ext=\"\""), std::string::npos) << l;
}

TEST_F(AppServer, UploadAnswersTheServersRowsEvenWhenRefused) {
  ASSERT_EQ(call(a, "SetCxsAddr", {"Europe"})["err"], "");
  writeFile(dir / "dtus.xls", "workbook");

  call(a, "PutSid", {"rejecting"});
  // The HTTP status is 200, so the refusal is read from ok:false in the body; the rows still come
  // back as data, to show which device failed.
  EXPECT_EQ(call(a, "UploadDtuXls", {(dir / "dtus.xls").string()}),
            Json::parse(R"({"data":[{"id":1,"name":"a","dn":"SN1","err":"NG_DTU_EXIST"}],"err":"NG_UPLOAD"})"));

  call(a, "PutSid", {"good"});
  EXPECT_EQ(call(a, "UploadDtuXls", {(dir / "dtus.xls").string()}),
            Json::parse(R"({"data":[{"id":1,"err":""}],"err":""})"));
  EXPECT_EQ(europe.requests().back().header("K-Token"), "good");

  // The extension and token pass, so this error comes from opening the file.
  auto missing = call(a, "UploadDtuXls", {(dir / "gone.xlsx").string()});
  EXPECT_TRUE(missing["data"].is_null());
  EXPECT_NE(missing["err"].get<std::string>().find("No such file"), std::string::npos) << missing;
  EXPECT_NE(log().find("level=DEBUG msg=\"upload dtu xls\""), std::string::npos);
}

TEST_F(AppServer, ClosingReleasesTheVpnOnceWithTheLastToken) {
  ASSERT_EQ(call(a, "SetCxsAddr", {"Europe"})["err"], "");
  call(a, "PutSid", {"tok-1"});
  call(a, "PutSid", {"tok-last"});
  a.shutdown(nullptr);
  // Both tokens were handed over, yet shutdown sends a single request, and only to the selected
  // region.
  ASSERT_EQ(europe.requestCount(), 1u);
  auto r = europe.requests()[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/cxs/release-vpn");
  EXPECT_EQ(r.header("K-Token"), "tok-last");
  EXPECT_EQ(asia.requestCount(), 0u);
  EXPECT_EQ(log().find("shutdown release vpn err"), std::string::npos);
}

TEST_F(AppServer, RefusedReleaseIsLoggedAndShutdownGoesOn) {
  ASSERT_EQ(call(a, "SetCxsAddr", {"Asia"})["err"], "");
  call(a, "PutSid", {"refused"});
  a.shutdown(nullptr);
  EXPECT_EQ(asia.requestCount(), 1u);
  auto l = log();
  auto err = l.find("level=ERROR msg=\"shutdown release vpn err\" err=401");
  auto last = l.find("level=DEBUG msg=\"app shutdown reset-unet and sign-out success.\"");
  ASSERT_NE(err, std::string::npos) << l;
  // Checked on its own because npos is the largest value: a missing last line would still satisfy
  // the order check below.
  EXPECT_NE(last, std::string::npos) << l;
  EXPECT_LT(err, last);
}

// Before any selection the process has no server: this needs a process whose
// registry has never selected, so it runs in a fresh copy of the test program.
TEST(AppServerFresh, ClosingBeforeAnySelectionSendsNothing) {
  // This style starts the test program again for the child, whereas a plain fork would inherit any
  // selection made by earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto child = [] {
    Upstream up([](const UpRequest&, UpResponse& w) { w.send(200, {}, ""); });
    bool ok = cxs::registry().UseCxsApi("Europe|" + up.url() + "|eu:21").empty();
    app::App a("Corvex2_GLOBAL");
    // No selection is not an error: data is null and err is empty. Once ok is false it stays
    // false, so the exit code reports any failed step.
    ok = ok && call(a, "GetCxsAddr", Json::array()) == Json{{"data", nullptr}, {"err", ""}};
    call(a, "PutSid", {"tok"});
    a.shutdown(nullptr);
    ok = ok && up.requestCount() == 0;
    std::fprintf(stderr, ok ? "nothing sent\n" : "unexpected traffic or selection\n");
    // EXPECT_EXIT needs the statement to end the process; it then checks both the exit code and
    // the text on stderr.
    std::exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "nothing sent");
}
