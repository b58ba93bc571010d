/*
 * Exercises address-list parsing, server selection and the two HTTP calls, ReleaseVpn and
 * UploadDtuXls, that run against the selected server. UseCxsApi only fills the list; SetCxsAddr
 * then picks a record by name and sets up the client the calls go through, so the tests parse
 * first, select second and call last. The HTTP tests share a fixture with two local upstreams
 * whose reply depends on the K-Token header, which lets each test choose a server behaviour by its
 * token. Errors come back as strings, with empty text meaning success.
 */
#include <cstdlib>

#include "cxs/cxs.h"
#include "support.h"
#include "upstream.h"
#include "xlog/xlog.h"

using namespace testsupport;
using cxs::Json;

TEST(CxsRegistry, ParsesAddressList) {
  struct Case {
    std::string addr;
    std::string err;
    // Stays empty in the error cases: one malformed record rejects the whole list, even when a
    // valid one such as "Europe|a|b" precedes it.
    std::vector<std::string> names;
  } cases[] = {
      {"Europe|https://eu.example|eu.example:21,,Asia|https://as.example|as.example:21,", "", {"Europe", "Asia"}},
      {" Europe |a|b", "", {" Europe "}},  // fields are taken as written
      {"China|http://127.0.0.1:18100|127.0.0.1:12123", "", {"China"}},
      {"Europe|a|b,Asia|a|b|c", "NG_CXS_ADDR_LEN", {}},
      {"Europe|a,Asia|a|b", "NG_CXS_ADDR_LEN", {}},
      {"Europe|a|b,|", "NG_CXS_ADDR_LEN", {}},
      {"", "NG_CXS_ADDR", {}},
      {",,,", "NG_CXS_ADDR", {}},
  };
  for (auto& c : cases) {
    cxs::Registry r;
    EXPECT_EQ(r.UseCxsApi(c.addr), c.err) << c.addr;
    std::vector<std::string> names;
    for (auto& a : r.list()) names.push_back(a.Name);
    EXPECT_EQ(names, c.names) << c.addr;
    EXPECT_EQ(r.GetCxsAddr(), nullptr) << "parsing selects nothing";
  }
  cxs::Registry r;
  ASSERT_EQ(r.UseCxsApi("Europe|https://eu.example|eu.example:21,Asia|https://as.example|as.example:2121"), "");
  EXPECT_EQ(r.list()[1], (cxs::CxsAddr{"Asia", "https://as.example", "as.example:2121"}));
}

TEST(CxsRegistry, SelectsByExactName) {
  cxs::Registry r;
  ASSERT_EQ(r.UseCxsApi("Europe|https://eu.example|eu:21,Asia|https://as.example|as:21"), "");
  EXPECT_EQ(r.GetCxsAddr(), nullptr);
  EXPECT_EQ(r.client(), nullptr);

  // Case counts in the lookup, and a miss leaves the registry with no selection.
  EXPECT_EQ(r.SetCxsAddr("europe"), "unknown cxs addr");
  EXPECT_EQ(r.GetCxsAddr(), nullptr);

  ASSERT_EQ(r.SetCxsAddr("Asia"), "");
  auto asia = r.GetCxsAddr();
  ASSERT_NE(asia, nullptr);
  EXPECT_EQ(Json(*asia), (Json{{"name", "Asia"}, {"api", "https://as.example"}, {"ftp", "as:21"}}));
  auto asiaClient = r.client();
  // The client's base is the record's api address with "/cxs" appended.
  EXPECT_EQ(asiaClient->options().BaseURL, "https://as.example/cxs");
  EXPECT_EQ(asiaClient->options().AuthKey, "");

  // A failed selection keeps the current one; a new one replaces both whole.
  EXPECT_EQ(r.SetCxsAddr("Mars"), "unknown cxs addr");
  // Compares pointers, not fields: the failed call must leave the very same record in place.
  EXPECT_EQ(r.GetCxsAddr(), asia);
  ASSERT_EQ(r.SetCxsAddr("Europe"), "");
  EXPECT_EQ(r.GetCxsAddr()->Name, "Europe");
  EXPECT_NE(r.client(), asiaClient);
  EXPECT_EQ(asia->Name, "Asia") << "a record once handed out never changes";
}

TEST(CxsRegistry, DebugTraceFollowsEnvironmentAtSelection) {
  cxs::Registry r;
  ASSERT_EQ(r.UseCxsApi("Europe|https://eu.example|eu:21"), "");
  ::setenv("CXS_API_LOG", "1", 1);
  ASSERT_EQ(r.SetCxsAddr("Europe"), "");
  EXPECT_TRUE(r.client()->options().Debug);
  ::setenv("CXS_API_LOG", "", 1);
  // Selecting the same server again must read the variable afresh. Set but empty counts as off,
  // just like unset.
  ASSERT_EQ(r.SetCxsAddr("Europe"), "");
  EXPECT_FALSE(r.client()->options().Debug);
  ::unsetenv("CXS_API_LOG");
}

namespace {

// Both upstreams run the same handler, so only their request counts and recorded requests tell
// which server a call reached.
class DesktopCalls : public testsupport::LoggedSandbox {
 protected:
  void SetUp() override {
    LoggedSandbox::SetUp();
    // Fills the list without selecting, so each test has to call SetCxsAddr itself before a
    // request can go out.
    ASSERT_EQ(reg.UseCxsApi("Europe|" + europe.url() + "|h:21,Asia|" + asia.url() + "|h:21"), "");
  }

  static void answer(const UpRequest& r, UpResponse& w) {
    // Tested before the path, so this token is refused on both endpoints.
    if (r.header("K-Token") == "refused") return w.send(401, {{"Content-Type", "application/json"}}, "{}");
    if (r.target == "/cxs/ctl/dtus-xls") {
      if (r.header("K-Token") == "plain") return w.send(200, {{"Content-Type", "text/html"}}, "<html>");
      if (r.header("K-Token") == "rejected")
        return w.send(200, {{"Content-Type", "application/json"}},
                      R"({"ok":false,"result":[{"row":2,"err":"NG_SN"}]})");
      // The body claims success on purpose: a caller that read it despite the 500 would report Ok
      // as true.
      if (r.header("K-Token") == "broken") return w.send(500, {{"Content-Type", "application/json"}}, R"({"ok":true})");
      // Echoes the size of the body received, so a test can match the parsed result against the
      // recorded request.
      Json j{{"ok", true}, {"result", {{"len", r.body.size()}}}};
      return w.send(200, {{"Content-Type", "application/json; charset=utf-8"}}, j.dump());
    }
    w.send(200, {{"Content-Type", "application/json"}}, R"({"ok":true,"result":null})");
  }

  Upstream europe{answer};
  Upstream asia{answer};
  // Declared after the upstreams and therefore destroyed before them.
  cxs::Registry reg;
};

}  // namespace

TEST_F(DesktopCalls, ReleaseVpnGoesToTheSelectedServerWithTheToken) {
  EXPECT_EQ(cxs::ReleaseVpn(reg, "tok"), "") << "no selection: nothing to release";
  EXPECT_EQ(europe.requestCount() + asia.requestCount(), 0u);

  ASSERT_EQ(reg.SetCxsAddr("Europe"), "");
  EXPECT_EQ(cxs::ReleaseVpn(reg, "tok-1"), "");
  ASSERT_EQ(reg.SetCxsAddr("Asia"), "");
  EXPECT_EQ(cxs::ReleaseVpn(reg, "tok-2"), "");
  // An HTTP failure is reported as the bare status code in text.
  EXPECT_EQ(cxs::ReleaseVpn(reg, "refused"), "401");

  ASSERT_EQ(europe.requestCount(), 1u);
  auto e = europe.requests()[0];
  EXPECT_EQ(e.method, "POST");
  EXPECT_EQ(e.target, "/cxs/release-vpn");
  EXPECT_EQ(e.header("K-Token"), "tok-1");
  EXPECT_EQ(e.header("Content-Type"), "application/json");
  EXPECT_EQ(e.body, "");
  // The refused call counts too: it reached the server and was turned down there.
  ASSERT_EQ(asia.requestCount(), 2u);
  EXPECT_EQ(asia.requests()[0].target, "/cxs/release-vpn");
  EXPECT_EQ(asia.requests()[0].header("K-Token"), "tok-2");
}

TEST_F(DesktopCalls, UploadSendsTheFileAsPartF) {
  ASSERT_EQ(reg.SetCxsAddr("Europe"), "");
  // The explicit lengths keep the zero byte that a C string would stop at. The content is 4 + 3000
  // + 3 = 3007 bytes.
  std::string content = std::string("PK\x03\x04", 4) + std::string(3000, 'x') + std::string("\0\1\2", 3);
  writeFile(dir / "in dir" / "dtus.xlsx", content);

  auto res = cxs::UploadDtuXls(reg, "tok-9", (dir / "in dir" / "dtus.xlsx").string());
  ASSERT_TRUE(res.ok()) << res.err;
  EXPECT_TRUE(res.value.Ok);

  ASSERT_EQ(europe.requestCount(), 1u);
  auto r = europe.requests()[0];
  EXPECT_EQ(r.method, "PUT");
  EXPECT_EQ(r.target, "/cxs/ctl/dtus-xls");
  EXPECT_EQ(r.header("K-Token"), "tok-9");
  std::string ct = r.header("Content-Type");
  ASSERT_EQ(ct.rfind("multipart/form-data; boundary=", 0), 0u) << ct;
  std::string boundary = ct.substr(ct.find('=') + 1);
  // One part, named "f", carrying the base name and the bytes unchanged.
  EXPECT_NE(r.body.find("Content-Disposition: form-data; name=\"f\"; filename=\"dtus.xlsx\""), std::string::npos)
      << r.body.substr(0, 300);
  // The first blank line ends the part's headers; adding 4 steps over its two CRLF pairs to the
  // first content byte.
  auto start = r.body.find("\r\n\r\n") + 4;
  // The CRLF before the closing boundary belongs to the delimiter, not to the file, so it is left
  // out of the comparison.
  auto end = r.body.find("\r\n--" + boundary + "--");
  ASSERT_NE(end, std::string::npos);
  EXPECT_TRUE(r.body.substr(start, end - start) == content);
  EXPECT_EQ(res.value.Ret, (Json{{"len", r.body.size()}}));
}

TEST_F(DesktopCalls, UploadAnswersAreNotCheckedByStatus) {
  ASSERT_EQ(reg.SetCxsAddr("Europe"), "");
  writeFile(dir / "a.xls", "data");
  struct Case {
    std::string token;
    bool ok;
    Json ret;
  } cases[] = {
      {"rejected", false, Json::parse(R"([{"row":2,"err":"NG_SN"}])")},
      {"plain", false, nullptr},   // not JSON: the envelope stays as it was
      {"broken", false, nullptr},  // failure status: not read
      {"refused", false, nullptr},
  };
  for (auto& c : cases) {
    auto res = cxs::UploadDtuXls(reg, c.token, (dir / "a.xls").string());
    // An answer of any kind leaves err empty; the caller learns of a refusal only from Ok being
    // false.
    ASSERT_TRUE(res.ok()) << c.token << ": " << res.err;
    EXPECT_EQ(res.value.Ok, c.ok) << c.token;
    EXPECT_EQ(res.value.Ret, c.ret) << c.token;
  }
}

TEST_F(DesktopCalls, UploadTransportFailures) {
  // The file does not exist yet either, so this also shows that the selection is checked before
  // the file is opened.
  auto none = cxs::UploadDtuXls(reg, "t", (dir / "a.xlsx").string());
  EXPECT_EQ(none.err, "NG_CXS_ADDR");

  ASSERT_EQ(reg.SetCxsAddr("Europe"), "");
  auto missing = cxs::UploadDtuXls(reg, "t", (dir / "missing.xlsx").string());
  EXPECT_NE(missing.err.find("No such file"), std::string::npos) << missing.err;
  EXPECT_EQ(europe.requestCount(), 0u);

  // Kept outside the block so that the port number outlives the server that held it.
  int port;
  {
    Upstream gone(answer);
    port = gone.port();
  }
  cxs::Registry r;
  ASSERT_EQ(r.UseCxsApi("X|http://127.0.0.1:" + std::to_string(port) + "|h:21"), "");
  ASSERT_EQ(r.SetCxsAddr("X"), "");
  // The file exists this time, so the error can only come from the connection.
  writeFile(dir / "a.xlsx", "data");
  auto down = cxs::UploadDtuXls(r, "t", (dir / "a.xlsx").string());
  EXPECT_FALSE(down.err.empty());
}
