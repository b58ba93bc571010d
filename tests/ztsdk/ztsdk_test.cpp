// The ZeroTier client against the simulator's service on loopback, with the
// simulator's systemctl first on PATH for restarts.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "sim_peer.h"
#include "support.h"
#include "xlog/xlog.h"
#include "ztsdk/ztsdk.h"

namespace {

using namespace std::chrono_literals;
using testsupport::readFile;
using testsupport::SimZt;
using testsupport::writeFile;
using Json = nlohmann::json;
namespace fs = std::filesystem;

// Three layers are tested here. ZtTest talks to the simulated service through a ZnClient and
// compares results with the requests, networks and systemctl calls the simulator recorded.
// RootFileTest needs no service, since MakeRootFile works on the file system alone. The remaining
// tests call plain functions for base64, the service address and the reading of a peer record.
// Clients report errors as text in err, empty on success, so most checks look at err before value.
// The environment is set before a client is made, because making one reads the token.
const std::string kToken = "tok-3f9a0c71e2b84d56";

class ZtTest : public testsupport::Sandbox {
 protected:
  // The stop wait of 2 bounds how long a restart waits for a service that does not stop;
  // RestartGivesUpOnAServiceThatNeverStops relies on it.
  void SetUp() override {
    Sandbox::SetUp();
    home = dir / "zt-home";
    writeFile(home / "authtoken.secret", kToken);
    ::setenv("CORVEX_ZT_HOME", home.c_str(), 1);
    ::setenv("CORVEX_ZT_STOP_WAIT", "2", 1);
    // The user's token copy lives in the home folder: the sandbox's here.
    if (const char* h = std::getenv("HOME")) prevHome = h;
    ::setenv("HOME", dir.c_str(), 1);
    auto err = zt.start(home);
    ASSERT_EQ(err, "");
    zt.exportEnv();
  }
  void TearDown() override {
    zt.stop();
    ::unsetenv("CORVEX_ZT_HOME");
    ::setenv("HOME", prevHome.c_str(), 1);
    Sandbox::TearDown();
  }
  // Expects a readable token. Tests about a missing or empty one call NewZnClient themselves to
  // see its error.
  std::shared_ptr<ztsdk::ZnClient> client() {
    auto c = ztsdk::NewZnClient(false);
    EXPECT_EQ(c.err, "");
    return c.value;
  }
  // Keeps the order in which the service received the requests, so tests can compare by index.
  Json requests(const std::string& method) {
    Json out = Json::array();
    for (auto& r : zt.requests())
      if (r["method"] == method) out.push_back(r);
    return out;
  }
  std::vector<std::string> joined() {
    std::vector<std::string> ids;
    for (auto& n : zt.networks()) ids.push_back(n["nwid"]);
    return ids;
  }

  fs::path home;
  std::string prevHome;
  SimZt zt;
};

TEST_F(ZtTest, NodeIdStatusAndJoinCarryTheTokenUnchanged) {
  auto c = client();
  auto vid = c->NodeID();
  ASSERT_EQ(vid.err, "");
  EXPECT_EQ(vid.value, "89e92ceee5");

  auto st = c->Status();
  ASSERT_EQ(st.err, "");
  EXPECT_EQ(st.value.ID, "89e92ceee5");
  EXPECT_TRUE(st.value.Online);
  EXPECT_EQ(st.value.Version, "1.14.2");
  // The clock is in milliseconds: a present-day value is above 1.6 million million, while the same
  // time in seconds would be near 1.6 thousand million and fail here.
  EXPECT_GT(st.value.Clock, 1'600'000'000'000);
  // Only the four keys go to the UI.
  EXPECT_EQ(Json(st.value).size(), 4u);

  auto net = c->Join("8056c2e21c000001");
  ASSERT_EQ(net.err, "");
  EXPECT_EQ(net.value.NetID, "8056c2e21c000001");
  EXPECT_EQ(net.value.ID, "8056c2e21c000001");
  EXPECT_EQ(net.value.MTU, 2800);
  // The join succeeded, yet OK() is false: an empty err says that the request worked, not that the
  // network is ready.
  EXPECT_FALSE(net.value.OK());
  // An empty device name is still sent as a key, whereas routes is left out altogether.
  EXPECT_EQ(Json(net.value)["portDeviceName"], "");
  EXPECT_FALSE(Json(net.value).contains("routes"));
  EXPECT_EQ(joined(), std::vector<std::string>{"8056c2e21c000001"});

  auto posts = requests("POST");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0]["path"], "/network/8056c2e21c000001");
  for (auto& r : zt.requests()) EXPECT_EQ(r["auth"], kToken);
}

TEST_F(ZtTest, NetworkIdCannotReachAnotherResource) {
  auto c = client();
  // The id is percent-encoded, dots included: "." becomes %2E, "/" %2F, "?" %3F and "=" %3D, while
  // letters and digits stay. Without this the path would lead to /status with a query.
  auto net = c->Join("../status?x=1");
  auto posts = requests("POST");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0]["path"], "/network/%2E%2E%2Fstatus%3Fx%3D1");
}

TEST_F(ZtTest, ResetUNetLeavesOnlyNetworksNamedWithThePrefix) {
  // The names probe the edges of the prefix "cx-unet-": the bare prefix matches, and so does
  // "cx-unet-a1b2". Other case, a missing last hyphen, the prefix further inside the name and a
  // null name do not match. So networks 1 and 5 go and the others stay.
  zt.setNetworks(Json::array({{{"nwid", "1111000000000001"}, {"name", "cx-unet-"}},
                              {{"nwid", "1111000000000002"}, {"name", "office"}},
                              {{"nwid", "1111000000000003"}, {"name", "CX-UNET-plant"}},
                              {{"nwid", "1111000000000004"}, {"name", "cx-unet"}},
                              {{"nwid", "1111000000000005"}, {"name", "cx-unet-a1b2"}},
                              {{"nwid", "1111000000000006"}, {"name", "xcx-unet-1"}},
                              {{"nwid", "1111000000000007"}, {"name", nullptr}}}));
  ASSERT_EQ(client()->ResetUNet(), "");
  EXPECT_EQ(joined(), (std::vector<std::string>{"1111000000000002", "1111000000000003", "1111000000000004",
                                                "1111000000000006", "1111000000000007"}));
  auto dels = requests("DELETE");
  // Two deletes, in the order of the network list; the networks that stay are not touched by a
  // request.
  ASSERT_EQ(dels.size(), 2u);
  EXPECT_EQ(dels[0]["path"], "/network/1111000000000001");
  EXPECT_EQ(dels[1]["path"], "/network/1111000000000005");
}

TEST_F(ZtTest, ResetUNetWithoutUNetsSendsNoDelete) {
  auto c = client();
  ASSERT_EQ(c->ResetUNet(), "");
  // The first reset ran before any network was set; this one has a network to look at, but without
  // the prefix.
  zt.setNetworks(Json::array({{{"nwid", "2222000000000001"}, {"name", "home"}}}));
  ASSERT_EQ(c->ResetUNet(), "");
  EXPECT_TRUE(requests("DELETE").empty());
}

TEST_F(ZtTest, ResetUNetStopsAtTheFirstFailedLeave) {
  zt.setNetworks(Json::array({{{"nwid", "3333000000000001"}, {"name", "cx-unet-one"}},
                              {{"nwid", "3333000000000002"}, {"name", "cx-unet-two"}}}));
  zt.faults({{"fail_delete", Json::array({"3333000000000001"})}});
  // The error is the HTTP status as text. The second network also has the prefix, but the loop
  // ends at the first failure, so there is one DELETE and both stay joined.
  EXPECT_EQ(client()->ResetUNet(), "500");
  EXPECT_EQ(joined(), (std::vector<std::string>{"3333000000000001", "3333000000000002"}));
  EXPECT_EQ(requests("DELETE").size(), 1u);
}

TEST_F(ZtTest, ServiceDownGivesTheZeroStatusAndTheTransportError) {
  auto c = client();
  // Stopped after the client was made. The token is therefore at hand, and the error comes from
  // the connection, not from NewZnClient.
  zt.ctl("POST", "/zt/stop");
  auto st = c->Status();
  // The words by which the UI recognises a service that is not running.
  EXPECT_NE(st.err.find("127.0.0.1:" + std::to_string(zt.port) + ": connect: connection refused"), std::string::npos)
      << st.err;
  EXPECT_EQ(Json(st.value), (Json{{"address", ""}, {"clock", 0}, {"online", false}, {"version", ""}}));
  EXPECT_FALSE(c->NodeID().ok());
  // Status and NodeID give the same text, so a caller can recognise the stopped service from
  // either.
  EXPECT_EQ(c->NodeID().err, st.err);
  EXPECT_NE(c->ResetUNet(), "");
  EXPECT_NE(c->Join("8056c2e21c000001").err, "");
}

TEST_F(ZtTest, TokenFileMissingOrEmpty) {
  // The token never reaches the log.
  std::error_code ec;
  // The logger has to be in place before the client is made, or the "read auth key" line looked
  // for below would be missed.
  auto log = xlog::New("app", ec);
  xlog::SetDefault(log);
  auto c = client();
  ASSERT_EQ(c->NodeID().err, "");

  fs::remove(home / "authtoken.secret");
  auto none = ztsdk::NewZnClient(false);
  // HOME points at the sandbox, which holds no token copy here, so there is nothing to fall back
  // on.
  EXPECT_EQ(none.err, "NG_NO_ZNC");
  EXPECT_EQ(none.value, nullptr);
  EXPECT_EQ(ztsdk::ReadAuthKey().err, "NG_NO_ZNC");
  xlog::SetDefault(nullptr);
  auto text = readFile(dir / "logs" / "app.log");
  EXPECT_NE(text.find("read auth key"), std::string::npos);
  EXPECT_NE(text.find("read auth token error:"), std::string::npos);
  EXPECT_EQ(text.find(kToken), std::string::npos);

  // An empty token: a client without the header, which the service refuses.
  writeFile(home / "authtoken.secret", "");
  auto empty = ztsdk::NewZnClient(false);
  // An empty token file is not an error at creation; it shows up as the service's 401 on the first
  // request.
  ASSERT_EQ(empty.err, "");
  auto before = zt.requests().size();
  EXPECT_EQ(empty.value->NodeID().err, "401");
  EXPECT_EQ(empty.value->Status().err, "401");
  auto reqs = zt.requests();
  // Makes sure that the last request came from the client with the empty token and not from the
  // earlier one, whose header was set.
  ASSERT_GT(reqs.size(), before);
  // Null means that no header was sent at all, as opposed to one with an empty value.
  EXPECT_TRUE(reqs.back()["auth"].is_null());
}

// Without the service's token file the user's copy (as ZeroTier's own
// command-line tool keeps it) is taken, without the line end it was typed
// with. Whether the service's file is closed to the user or missing makes
// the difference between "NG_ZNC_TOKEN" and "NG_NO_ZNC" (the ordinary-account
// cases run the built program).
TEST_F(ZtTest, TheUsersTokenCopyStandsInForTheServicesFile) {
  fs::remove(home / "authtoken.secret");
  // Both characters of the line end must go: key.value below has to equal kToken exactly.
  writeFile(dir / ".zeroTierOneAuthToken", kToken + "\r\n");
  EXPECT_EQ(ztsdk::appos::UserTokenFile(), dir / ".zeroTierOneAuthToken");
  auto key = ztsdk::ReadAuthKey();
  ASSERT_EQ(key.err, "");
  EXPECT_EQ(key.value, kToken);
  auto c = client();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->NodeID().value, "89e92ceee5");
  EXPECT_EQ(zt.requests().back()["auth"], kToken);

  // The service's own file wins when it can be read.
  writeFile(home / "authtoken.secret", "tok-service");
  // The user's copy is still there, so this shows the order of preference, not a lack of choice.
  EXPECT_EQ(ztsdk::ReadAuthKey().value, "tok-service");
}

TEST_F(ZtTest, RestartSucceedsAboutOnePollAfterTheServiceAnswers) {
  // Holds the service back for 3 seconds, so that Restart has to poll several times before it gets
  // an answer.
  zt.faults({{"start_delay_ms", 3000}});
  auto c = client();
  auto err = c->Restart(10s);
  // Taken right after Restart, so the request below is not counted. It uses the system clock
  // because up_at_ms is wall-clock time from the simulator; a steady clock could not be compared
  // with it.
  const double returned = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  ASSERT_EQ(err, "");
  auto svc = zt.ctl("GET", "/zt");
  EXPECT_EQ(svc["calls"], Json::array({"stop", "start"}));
  ASSERT_TRUE(svc["up_at_ms"].is_number());
  // Seconds between the service coming up and Restart returning: up at 5000 ms and back at 5.9 s
  // gives 0.9. A negative value would mean success was reported before the service was up.
  const double late = returned - svc["up_at_ms"].get<double>() / 1000;
  EXPECT_GE(late, 0.0);
  EXPECT_LE(late, 1.8);  // polls run every second (slack for a loaded machine)
  EXPECT_FALSE(fs::exists(dir / "r.sh"));
  EXPECT_EQ(c->NodeID().err, "");
}

TEST_F(ZtTest, RestartTimesOutWhenTheServiceNeverAnswers) {
  zt.faults({{"never_start", true}});
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(client()->Restart(2s), "NG_ZT_STS_OUT");
  auto took = std::chrono::steady_clock::now() - t0;
  // The lower bound shows that the full timeout was used, the upper one that little was added to
  // it.
  EXPECT_GE(took, 2s);
  EXPECT_LT(took, 5s);
  // Stop and start were both issued; what was missing is the answer afterwards.
  EXPECT_EQ(zt.calls(), Json::array({"stop", "start"}));
  EXPECT_FALSE(fs::exists(dir / "r.sh"));
}

TEST_F(ZtTest, RestartGivesUpOnAServiceThatNeverStops) {
  zt.faults({{"never_stop", true}});
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(client()->Restart(20s), "exit status 1");
  // Well under the 20 seconds allowed: the stop wait from SetUp ends this, not the timeout passed
  // to Restart.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  auto calls = zt.calls();
  EXPECT_GE(calls.size(), 2u);
  // Stop is asked for at least twice, and start is not reached while the service still runs.
  for (auto& call : calls) EXPECT_EQ(call, "stop");
  EXPECT_FALSE(fs::exists(dir / "r.sh"));
}

TEST_F(ZtTest, RestartThatCannotWriteItsScriptStartsNothing) {
  // A directory of that name cannot be opened for writing, not even by root, so this works
  // whichever account runs the tests.
  fs::create_directory(dir / "r.sh");
  EXPECT_NE(client()->Restart(2s), "");
  EXPECT_TRUE(zt.calls().empty());
}

TEST_F(ZtTest, RestartScriptIsOwnerOnlyWhileItRuns) {
  // The simulator's systemctl sees the script in the working directory.
  zt.faults({{"never_start", true}});
  // Restart blocks until it has finished and the script is gone by then, so it runs in its own
  // thread while this one looks at the file.
  std::thread t([&] { client()->Restart(2s); });
  ASSERT_TRUE(testsupport::waitFor([&] { return fs::exists(dir / "r.sh"); }));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "r.sh").c_str(), &st), 0);
  // The mask 07777 takes in the set-id and sticky bits as well, so the mode must be 0700 exactly.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  t.join();
  EXPECT_FALSE(fs::exists(dir / "r.sh"));
}

// The folder zt is not created here, so MakeRootFile has to make it together with moons.d, or
// leave both out when it refuses.
class RootFileTest : public testsupport::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    ::setenv("CORVEX_ZT_HOME", (dir / "zt").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("CORVEX_ZT_HOME");
    Sandbox::TearDown();
  }
  fs::path moons() { return dir / "zt" / "moons.d"; }
};

TEST_F(RootFileTest, NewFileIsWrittenAnExistingOneIsLeftAlone) {
  // The length is given because the second byte is zero: without it the string would end after one
  // byte. The content also checks that nothing treats the file as text.
  const std::string bytes("\x7f\x00moon\xff\x01", 8);
  auto r = ztsdk::MakeRootFile("000000a1b2c3d4e5", "fwBtb29u/wE=");
  ASSERT_EQ(r.err, "");
  // The value tells whether a file was written: true here, false for the repeat below, both with
  // an empty err.
  EXPECT_TRUE(r.value);
  const fs::path f = moons() / "000000a1b2c3d4e5.moon";
  EXPECT_EQ(readFile(f), bytes);
  struct stat st {};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  // Readable by every account and writable by the owner alone, and the same for the folder with
  // 0755.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat(moons().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // Exactly one entry, so no temporary file is left beside the finished one.
  EXPECT_EQ(std::distance(fs::directory_iterator(moons()), {}), 1);

  auto again = ztsdk::MakeRootFile("000000a1b2c3d4e5", "b3RoZXI=");
  EXPECT_EQ(again.err, "");
  EXPECT_FALSE(again.value);
  EXPECT_EQ(readFile(f), bytes);
}

TEST_F(RootFileTest, BadContentOrWorldIdWritesNothing) {
  // The byte in the message is where decoding failed. "Zm9v!" gives 4, as the first group of four
  // is good; "Zm9" gives 0, the start of its incomplete group; "Zg==Zg==" gives 4, as nothing may
  // follow the padding. The rows with a bad world id have valid content, so NG_PARAM comes from
  // the id.
  struct Case {
    const char* wid;
    const char* b64;
    const char* err;
  } cases[] = {
      {"a1b2", "Zm9", "illegal base64 data at input byte 0"},
      {"a1b2", "Zm9v!", "illegal base64 data at input byte 4"},
      {"a1b2", "Zg=v", "illegal base64 data at input byte 3"},
      {"a1b2", "Z===", "illegal base64 data at input byte 1"},
      {"a1b2", "Zg==Zg==", "illegal base64 data at input byte 4"},
      {"../../evil", "Zm9v", "NG_PARAM"},
      {"a/b", "Zm9v", "NG_PARAM"},
      {"", "Zm9v", "NG_PARAM"},
      {"..", "Zm9v", "NG_PARAM"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.wid) + " " + c.b64);
    auto r = ztsdk::MakeRootFile(c.wid, c.b64);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(r.value);
  }
  EXPECT_FALSE(fs::exists(dir / "zt"));
  // This is where "../../evil" would end up: two levels above zt/moons.d is dir itself.
  EXPECT_FALSE(fs::exists(dir / "evil.moon"));
}

TEST(Base64, StandardWithPaddingAndLineBreaks) {
  // "+/+/" covers the two characters in which the standard and URL alphabets differ: the values
  // 62, 63, 62, 63 make the bytes fb ff bf. The row with "\r\n" shows that line breaks between
  // groups are skipped.
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"", ""}, {"Zg==", "f"}, {"Zm8=", "fo"}, {"Zm9v", "foo"}, {"Zm9v\r\nYmFy", "foobar"}, {"+/+/", "\xfb\xff\xbf"}};
  for (auto& c : cases) {
    auto r = ztsdk::DecodeBase64(c.in);
    EXPECT_EQ(r.err, "") << c.in;
    EXPECT_EQ(r.value, c.out) << c.in;
  }
  EXPECT_FALSE(ztsdk::DecodeBase64("-_-_").ok());  // URL alphabet is not standard
}

TEST(ServiceAddress, LoopbackPort9993UnlessMovedForTests) {
  ::unsetenv("CORVEX_ZT_PORT");
  EXPECT_EQ(ztsdk::ServiceURL(), "http://127.0.0.1:9993");
  ::setenv("CORVEX_ZT_PORT", "19993", 1);
  EXPECT_EQ(ztsdk::ServiceURL(), "http://127.0.0.1:19993");
  ::setenv("CORVEX_ZT_PORT", "99999", 1);
  // 99999 is above 65535, the highest port, so the setting is ignored and the default is used.
  EXPECT_EQ(ztsdk::ServiceURL(), "http://127.0.0.1:9993");
  ::unsetenv("CORVEX_ZT_PORT");
  ::unsetenv("CORVEX_ZT_HOME");
  EXPECT_EQ(ztsdk::appos::GetRootDir(), "/var/lib/zerotier-one/moons.d");
}

}  // namespace

namespace {

// PeerPathOf works on the JSON alone, so no service is needed. A path counts if it is active and
// not expired, and the preferred one is reported even when it is listed second. Otherwise the
// result is "relayed" with an empty address, though the latency is still taken over, as with 140.
// Fields of the wrong type raise no error: a latency of "fast" becomes -1.
TEST(ZtPeerPath, DirectOnlyOverAnActiveUnexpiredPathToTheNode) {
  struct Case {
    const char* name;
    const char* peer;
    std::string path;
    std::int64_t latency;
    std::string address;
  } cases[] = {
      {"one active path",
       R"({"address":"a1b2c3d4e5","latency":18,"role":"LEAF","paths":[{"address":"203.0.113.7/9993","active":true,"expired":false,"preferred":true}]})",
       "direct", 18, "203.0.113.7/9993"},
      {"the preferred one of two",
       R"({"latency":9,"paths":[{"address":"10.0.0.7/9993","active":true,"expired":false,"preferred":false},
                                {"address":"198.51.100.2/41000","active":true,"expired":false,"preferred":true}]})",
       "direct", 9, "198.51.100.2/41000"},
      {"paths expired or inactive only",
       R"({"latency":140,"paths":[{"address":"203.0.113.7/9993","active":false,"expired":false,"preferred":true},
                                  {"address":"203.0.113.8/9993","active":true,"expired":true,"preferred":false}]})",
       "relayed", 140, ""},
      {"no paths: through a root", R"({"address":"a1b2c3d4e5","latency":-1,"role":"LEAF","paths":[]})", "relayed", -1,
       ""},
      {"a record of another shape", R"({"paths":"none","latency":"fast"})", "relayed", -1, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = ztsdk::PeerPathOf(Json::parse(c.peer));
    EXPECT_EQ(p.Path, c.path);
    EXPECT_EQ(p.Latency, c.latency);
    EXPECT_EQ(p.Address, c.address);
  }
}

}  // namespace

TEST_F(ZtTest, PeerTheServiceHasNotSeenIsUnknownAndItsIdStaysOnePathSegment) {
  auto c = client();
  auto p = c->PeerPath("a1b2c3d4e5");
  EXPECT_EQ(p.err, ztsdk::kPeerUnknown);
  c->PeerPath("../status");
  auto gets = requests("GET");
  // Guards the index below: with fewer than two entries, size() - 2 would wrap around to a huge
  // number.
  ASSERT_GE(gets.size(), 2u);
  // Counted from the end, so GET requests sent before these two calls do not matter.
  EXPECT_EQ(gets[gets.size() - 2]["path"], "/peer/a1b2c3d4e5");
  EXPECT_EQ(gets.back()["path"], "/peer/%2E%2E%2Fstatus");
}
