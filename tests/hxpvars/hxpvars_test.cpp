// The watch bridge: the library written out at start, the texts it is
// handed, and the bound methods end to end through the real library against
// the simulated HMI host in web mode.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "app/app.h"
#include "dllx/dllx.h"
#include "embed/embed.h"
#include "hxpvars/hxpvars.h"
#include "support.h"
#include "watch/hmi_host.h"
#include "xlog/xlog.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::FakeContext;
using testsupport::HmiHost;
using testsupport::readFile;
using testsupport::waitFor;

class Bridge : public testsupport::LoggedSandbox {
 protected:
  void TearDown() override {
    // The bridge was handed a pointer to ctx, which dies with the fixture. Shutting down here ends
    // a session that a test left open while ctx is still alive.
    hxpvars::Shutdown();
    LoggedSandbox::TearDown();
  }

  // Watch events as (code, text), in order.
  std::vector<std::pair<int, std::string>> watch() const {
    std::vector<std::pair<int, std::string>> out;
    for (auto& e : ctx.events(hxpvars::kEvent))
      out.emplace_back(e.values[0].get<int>(), e.values[1].get<std::string>());
    return out;
  }
  std::size_t count(int code, const std::string& text = {}) const {
    std::size_t n = 0;
    for (auto& [c, t] : watch())
      if (c == code && (text.empty() || t == text)) ++n;
    return n;
  }
  bool waitCode(int code, std::chrono::milliseconds t = 5s, const std::string& text = {}) const {
    return waitFor([&] { return count(code, text) > 0; }, t);
  }
  json last(int code) const {
    auto all = watch();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
      if (it->first == code) return json::parse(it->second);
    return nullptr;
  }
  bool startHost(HmiHost& h, const std::string& addr) {
    if (!HmiHost::installed()) {
      ADD_FAILURE() << "sim/hmi is not installed: run scripts/bootstrap";
      return false;
    }
    return h.start({"--host", addr, "--vars", "12", "--limit", "8", "--freq-unit-ms", "250"});
  }

  FakeContext ctx;
};

TEST_F(Bridge, UseDllWritesTheEmbeddedLibrary) {
  ASSERT_EQ(hxpvars::UseDLL(), "");
  const auto path = dir / "etc" / "dll" / "libhxpwatchc.so";
  const auto embedded = embed::file("dll/libhxpwatchc.so");
  ASSERT_TRUE(embedded);
  // A lower bound well above a stub or an empty file, either of which would pass the comparison of
  // the two copies below.
  EXPECT_GT(embedded->size(), 10000u);
  EXPECT_EQ(readFile(path), std::string(*embedded));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode carries beside the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0755u);  // not writable by others: the program loads it
  // A stale file is replaced whole.
  testsupport::writeFile(path, "stale");
  ASSERT_EQ(hxpvars::UseDLL(), "");
  EXPECT_EQ(readFile(path), std::string(*embedded));
  EXPECT_NE(log().find("Use Hxp IxIv  dll ok"), std::string::npos);
  EXPECT_TRUE(embed::file("dll/chxpwatch.h") && embed::file("dll/ctypedef.h"));
}

TEST_F(Bridge, StartupFailureIsWhatEveryMethodAnswers) {
  // With a plain file named etc in the way, the folder etc/dll cannot be created, so writing out
  // the library has to fail.
  testsupport::writeFile(dir / "etc", "a file where the folder belongs");
  const auto err = hxpvars::UseDLL();
  ASSERT_FALSE(err.empty());
  EXPECT_NE(log().find("Use Hxp IxIv  dll"), std::string::npos);
  app::App a("t");
  a.startup(&ctx);
  // The startup error is remembered: this and the next four calls, though their parameters are
  // valid, must answer with that same text.
  EXPECT_EQ(a.ConnectHxpHost("127.0.81.1").err, err);
  EXPECT_EQ(a.DisConnectHxpHost().err, err);
  EXPECT_EQ(a.FetchHxpVars().err, err);
  EXPECT_EQ(a.RegisterHxpVars(1, json::array({1})).err, err);
  EXPECT_EQ(a.WriteHxpVars(json{{"1", 2}}).err, err);
  EXPECT_TRUE(ctx.events(hxpvars::kEvent).empty());
}

TEST_F(Bridge, ParametersAndCallsWithoutSession) {
  ASSERT_EQ(hxpvars::UseDLL(), "");
  app::App a("t");
  a.startup(&ctx);
  const auto empty = a.ConnectHxpHost("");
  EXPECT_EQ(empty.err, "NG_PARAMS");
  EXPECT_TRUE(empty.data.is_null());
  // The ids must be a JSON array, and one element that is not an integer, like the "2" in the next
  // call, spoils the whole list.
  EXPECT_EQ(a.RegisterHxpVars(1, "1,2").err, "NG_PARAMS");
  EXPECT_EQ(a.RegisterHxpVars(1, json::array({1, "2"})).err, "NG_PARAMS");
  // The explicit length of 11 covers nine characters of address, the zero byte and the x. Without
  // it the string would end at the zero byte and be a valid address.
  EXPECT_EQ(hxpvars::ConnectHxpHost(&ctx, std::string("127.0.0.1\0x", 11)).err, "Invalid argument");
  // No session: nothing is sent and all is well.
  for (const auto& ack : {a.FetchHxpVars(), a.RegisterHxpVars(1, json::array({1})), a.WriteHxpVars(json{{"1", 1}}),
                          a.DisConnectHxpHost()}) {
    // Without a session the answer is the same as for success: null data and an empty error.
    EXPECT_EQ(ack.toJson(), (json{{"data", nullptr}, {"err", ""}}));
  }
  EXPECT_EQ(log().find("dll method call"), std::string::npos);  // the library was not even loaded
}

TEST(BridgeTexts, WhatTheLibraryIsHanded) {
  struct Case {
    std::int64_t freq;
    json ids;
    const char* want;
  };
  for (const auto& c : std::vector<Case>{{2, json::array({5, 1}), R"({"freq":2,"vars":[5,1]})"},
                                         {1, json::array(), R"({"freq":1,"vars":[]})"},
                                         {3, nullptr, R"({"freq":3,"vars":null})"}})
    EXPECT_EQ(hxpvars::RegisterText(c.freq, c.ids), c.want);
  // The keys are strings and sorted as such, so "12" comes before "7".
  EXPECT_EQ(hxpvars::WriteText(json::parse(R"({"7": "abc", "12": 3})")), R"({"12":3,"7":"abc"})");
  // A float with a whole value is written as an integer, also inside an array: 3.0 becomes 3 and
  // -1e3 becomes -1000, while 2.5 stays as it is.
  EXPECT_EQ(hxpvars::WriteText(json::parse(R"({"b": 3.0, "a": [2.0, 2.5, "x é"], "c": -1e3})")),
            R"({"a":[2,2.5,"x é"],"b":3,"c":-1000})");
}

TEST(Dllx, CallsByNameWithErrnoAsTheError) {
  auto libc = dllx::NewLazyDLL("libc.so.6");
  const auto pid = libc->Call("getpid", {});
  EXPECT_EQ(pid.err, "");
  // The result comes back as a machine word and is cast down to the type the procedure really
  // returns.
  EXPECT_EQ(static_cast<pid_t>(pid.r1), ::getpid());
  // close(-1) fails with EBADF, which is the call's error.
  EXPECT_EQ(libc->Call("close", {static_cast<dllx::Word>(-1)}).err, "Bad file descriptor");
  EXPECT_NE(libc->Call("no_such_procedure_here", {}).err.find("no_such_procedure_here"), std::string::npos);
  // A library that cannot be opened does not fail in NewLazyDLL: the error comes with the first
  // Call and names the path.
  EXPECT_NE(dllx::NewLazyDLL("/nonexistent/lib.so")->Call("f", {}).err.find("/nonexistent/lib.so"), std::string::npos);
}

TEST_F(Bridge, WatchEndToEndThroughTheBoundMethods) {
  HmiHost host;
  ASSERT_TRUE(startHost(host, "127.0.81.2"));
  ASSERT_EQ(hxpvars::UseDLL(), "");
  app::App a("t");
  a.startup(&ctx);

  const auto ack = a.ConnectHxpHost("127.0.81.2");
  ASSERT_EQ(ack.err, "");
  ASSERT_TRUE(ack.data.is_number_unsigned() && ack.data.get<unsigned>() > 0) << ack.data;
  ASSERT_TRUE(waitCode(0, 5s, "connected!"));

  EXPECT_EQ(a.FetchHxpVars().err, "");
  ASSERT_TRUE(waitCode(2));
  const auto list = last(2);
  EXPECT_EQ(list["limit"], 8);
  EXPECT_EQ(list["vars"].size(), 12u);

  // Frequency 2 with a unit of 250 ms means one event every 500 ms. Three events come at roughly
  // 0, 500 and 1000 ms, well within the 3 s allowed below.
  EXPECT_EQ(a.RegisterHxpVars(2, json::array({5, 1})).err, "");
  EXPECT_TRUE(host.waitLine("req 1 read {\"freq\":2,\"vars\":[5,1]}", 3s));
  // Values at once, then every 2 x 250 ms.
  ASSERT_TRUE(waitFor([&] { return count(3) >= 3; }, 3s));
  // One value for each of the two registered ids, 5 and 1.
  EXPECT_EQ(last(3).size(), 2u);

  // The call succeeds once the request is sent. The host's refusals come later, as an event with
  // code 4 that maps each variable to a reason.
  EXPECT_EQ(a.WriteHxpVars(json::parse(R"({"7": "abc", "12": 3})")).err, "");
  EXPECT_TRUE(host.waitLine("req 1 write {\"12\":3,\"7\":\"abc\"}", 3s));
  ASSERT_TRUE(waitCode(4));
  EXPECT_EQ(last(4), (json{{"12", "bad value"}, {"7", "read only"}}));

  // The host goes away and comes back: the watch reconnects by itself.
  ASSERT_EQ(host.command("stop"), "ok stopped");
  // Either code is accepted as the sign that the connection was lost.
  EXPECT_TRUE(waitFor([&] { return count(1) + count(5) > 0; }, 3s));
  // Taken while the host is down, so that the first connection's event cannot pass for the
  // reconnect.
  const auto connectedBefore = count(0);
  // Searching backwards from position 0 can match only there, so this tests that the reply starts
  // with "ok".
  ASSERT_EQ(host.command("start").rfind("ok", 0), 0u);
  EXPECT_TRUE(waitFor([&] { return count(0) > connectedBefore; }, 4s));

  const auto lg = log();
  for (const char* line : {"[App] connect hxp host", "[App] fetch hxp vars", "[App] register hxp vars",
                           "[App] write hxp vars", "[HxpWatch] receive hxp var watch msg", "dll method call"})
    EXPECT_NE(lg.find(line), std::string::npos) << line;
}

TEST_F(Bridge, ConnectingAgainClosesTheOpenSessionFirst) {
  HmiHost one, two;
  ASSERT_TRUE(startHost(one, "127.0.81.3"));
  ASSERT_TRUE(startHost(two, "127.0.81.4"));
  ASSERT_EQ(hxpvars::UseDLL(), "");
  app::App a("t");
  a.startup(&ctx);
  const auto first = a.ConnectHxpHost("127.0.81.3").data.get<unsigned>();
  ASSERT_TRUE(waitCode(0));
  const auto second = a.ConnectHxpHost("127.0.81.4").data.get<unsigned>();
  EXPECT_NE(first, second);
  // Session fills s and returns true while a session is open; after the disconnect at the end it
  // returns false.
  hxpvars::HxpSession s;
  ASSERT_TRUE(hxpvars::Session(s));
  EXPECT_EQ(s.host, "127.0.81.4");
  EXPECT_EQ(s.sid, second);
  // The old session must end in an orderly way, seen from both sides: by the event here and by the
  // first host's own line after it.
  EXPECT_TRUE(waitCode(1, 5s, "Normal closure"));
  EXPECT_TRUE(one.waitLine("conn 1 web closed", 5s));
  // The library got the disconnect of the old id before the new connect.
  const auto lg = log();
  // Takes the first disconnect and the last connect in the log, because the earlier connect to the
  // first host would otherwise stand before both.
  const auto close = lg.find("method=HxpWatch_DisConnectHost");
  const auto open2 = lg.rfind("method=HxpWatch_ConnectHost");
  ASSERT_NE(close, std::string::npos);
  EXPECT_LT(close, open2);
  EXPECT_EQ(a.DisConnectHxpHost().err, "");
  EXPECT_FALSE(hxpvars::Session(s));
}

}  // namespace
