#include "reqwell/reqwell.h"

#include <atomic>
#include <thread>

#include "support.h"
#include "upstream.h"
#include "xlog/xlog.h"

using namespace testsupport;
using reqwell::Json;

namespace {

// The upstream answers by path:
//   /auth?set=V   200 with "X-Auth: V"       /plain      200 JSON labelled text/plain
//   /status/N     N with a small body         /plain-bad  200 text/plain that is not JSON
//   anything else 200 echoing method, target and body as JSON
void route(const UpRequest& r, UpResponse& w) {
  // The query is cut off first, so "/auth?set=v1" is matched as "/auth"; the echo branch still
  // reports the full target.
  std::string path = r.target.substr(0, r.target.find('?'));
  if (path == "/auth") {
    auto q = r.target.find("set=");
    UpHeaders h{{"Content-Type", "application/json"}};
    // Skips the four characters of "set=" and takes the rest as it stands, so "set=v1" gives v1.
    // The value is not percent-decoded, and a further parameter would become part of it.
    if (q != std::string::npos) h.emplace_back("X-Auth", r.target.substr(q + 4));
    w.send(200, h, "{}");
  } else if (path == "/plain") {
    w.send(200, {{"Content-Type", "text/plain; charset=utf-8"}}, R"({"name":"n1","n":7})");
  } else if (path == "/plain-bad") {
    w.send(200, {{"Content-Type", "text/plain"}}, "not json");
  } else if (path == "/bad-header") {
    // "café" in Latin-1: not UTF-8.
    w.send(500, {{"Content-Type", "application/json"}, {"X-Name", "caf\xe9"}}, "{}");
  } else if (path.rfind("/status/", 0) == 0) {
    // "/status/" is eight characters long, so "/status/404" leaves "404". std::stoi throws if no
    // number follows.
    w.send(std::stoi(path.substr(8)), {{"Content-Type", "application/json"}}, R"({"ok":true,"result":"x"})");
  } else {
    Json echo{{"method", r.method}, {"target", r.target}, {"body", r.body}, {"ct", r.header("Content-Type")}};
    w.send(200, {{"Content-Type", "application/json"}}, echo.dump());
  }
}

struct Rec {
  std::string name;
  int n = 0;
};
// Found by the JSON library through argument-dependent lookup, so it has to stay in the namespace
// of Rec. Absent keys become "" and 0, but j itself must be an object or value() throws.
void from_json(const Json& j, Rec& r) {
  r.name = j.value("name", "");
  r.n = j.value("n", 0);
}

// The defaults give a client without authorisation or trace. A key without a value makes the
// client learn the value from answers; a key with a value fixes it.
reqwell::RestOptions opts(std::string base, std::string key = "", std::string val = "", bool debug = false) {
  reqwell::RestOptions o;
  o.Debug = debug;
  o.BaseURL = std::move(base);
  o.AuthKey = std::move(key);
  o.AuthVal = std::move(val);
  return o;
}

// A result of this kind makes the client hand over the body text and content type as received,
// with no JSON parsing.
struct Raw : reqwell::RawBodyHolder {
  std::string body, type;
  void SetBody(std::string b, std::string t) override {
    body = std::move(b);
    type = std::move(t);
  }
};

class Reqwell : public testsupport::LoggedSandbox {
 protected:
  Upstream up{route};
};

}  // namespace

TEST(ReqwellUrl, SingleSlashBetweenBaseAndPath) {
  struct {
    std::string base, path, want;
  } cases[] = {
      {"http://h/cxs/", "/release-vpn", "http://h/cxs/release-vpn"},
      {"http://h/cxs//", "release-vpn", "http://h/cxs/release-vpn"},
      {"http://h/cxs", "/a/b?x=1", "http://h/cxs/a/b?x=1"},
      {"http://h", "status", "http://h/status"},
  };
  for (auto& c : cases) EXPECT_EQ(reqwell::joinURL(c.base, c.path), c.want) << c.base << " + " << c.path;
}

TEST_F(Reqwell, BaseWithTrailingSlashReachesOnePath) {
  auto c = reqwell::NewRestClient(opts(up.url() + "/cxs///"));
  Json got;
  ASSERT_FALSE(c->Get("/ctl/dtus?pp=0", &got));
  EXPECT_EQ(got["target"], "/cxs/ctl/dtus?pp=0");
  EXPECT_EQ(got["method"], "GET");
}

TEST_F(Reqwell, OnlyStatus200IsSuccess) {
  auto c = reqwell::NewRestClient(opts(up.url()));
  // 201 and 204 are in the list on purpose: other codes of the 2xx range count as failures here
  // too.
  for (int status : {201, 204, 401, 404, 502}) {
    // A marker value that shows whether the client wrote to the result.
    Json got = "untouched";
    auto err = c->Req("GET", "/status/" + std::to_string(status), nullptr, &got);
    ASSERT_TRUE(err) << status;
    EXPECT_EQ(err.text(), std::to_string(status));
    EXPECT_EQ(err.status(), status);
    EXPECT_EQ(err.kind(), reqwell::Error::Kind::Status);
    // The failure is the library's 500 acknowledgement with the status as cause.
    ASSERT_TRUE(err.ack());
    EXPECT_EQ(err.ack()->Code(), 500);
    EXPECT_EQ(err.ack()->toJson(), (Json{{"ok", false}, {"result", std::to_string(status)}}));
    EXPECT_EQ(got, "untouched") << "a failed answer must not fill the result";
  }
  // The same rule holds for a call that asks for no result.
  auto del = c->Del("/status/204");
  EXPECT_EQ(del.text(), "204");
  auto l = log();
  EXPECT_NE(l.find("level=DEBUG msg=\"request failed\" status=401"), std::string::npos) << l;
  EXPECT_NE(l.find("body=\"{\\\"ok\\\":true,\\\"result\\\":\\\"x\\\"}\""), std::string::npos) << l;
}

TEST_F(Reqwell, FailedAnswerWithHeaderNotInUtf8IsLoggedWithTheBadBytesReplaced) {
  auto c = reqwell::NewRestClient(opts(up.url()));
  reqwell::Error err;
  // The JSON library throws by default when it serialises text that is not UTF-8, so logging these
  // headers could turn a plain status 500 into an exception.
  ASSERT_NO_THROW(err = c->Get("/bad-header", nullptr));
  EXPECT_EQ(err.text(), "500");
  auto l = log();
  auto line = l.find("msg=\"request failed\" status=500");
  ASSERT_NE(line, std::string::npos) << l;
  // U+FFFD (escaped in the line) stands where the byte was; the rest of the
  // value is kept.
  EXPECT_NE(l.find(R"(X-Name\":[\"caf\ufffd\"])", line), std::string::npos) << l;
  EXPECT_EQ(l.find("caf\xE9"), std::string::npos) << l;
}

TEST_F(Reqwell, JsonBodiesAndResults) {
  auto c = reqwell::NewRestClient(opts(up.url()));
  Json got;
  ASSERT_FALSE(c->Post("/items", Json{{"a", 1}}, &got));
  EXPECT_EQ(got["method"], "POST");
  // The body goes out in compact form, without spaces, so it can be compared as text.
  EXPECT_EQ(got["body"], R"({"a":1})");
  EXPECT_EQ(got["ct"], "application/json");
  ASSERT_FALSE(c->Put("/items/1", Json::array({1, 2}), &got));
  EXPECT_EQ(got["method"], "PUT");
  EXPECT_EQ(got["body"], "[1,2]");
  // No body at all for a null body.
  ASSERT_FALSE(c->Post("/network/abc", nullptr, &got));
  EXPECT_EQ(got["body"], "");
}

TEST_F(Reqwell, PlainTextLabelledJsonFillsResult) {
  auto c = reqwell::NewRestClient(opts(up.url()));
  Rec r;
  // The label text/plain doesn't stop decoding: the body is parsed as JSON and turned into Rec by
  // from_json.
  ASSERT_FALSE(c->Get("/plain", &r));
  EXPECT_EQ(r.name, "n1");
  EXPECT_EQ(r.n, 7);

  // The status is 200, yet the call fails, because a body that can't be parsed is an error of its
  // own kind.
  auto err = c->Get("/plain-bad", &r);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.kind(), reqwell::Error::Kind::Decode);
  EXPECT_FALSE(err.text().empty());
}

TEST_F(Reqwell, RawBodyHolderGetsTheBodyUndecoded) {
  auto c = reqwell::NewRestClient(opts(up.url()));
  Raw raw;
  // The same path that gives a Decode error for a typed result succeeds here.
  ASSERT_FALSE(c->Get("/plain-bad", &raw));
  EXPECT_EQ(raw.body, "not json");
  EXPECT_EQ(raw.type, "text/plain");
}

TEST_F(Reqwell, FormGoesOutAsPostWithEncodedFields) {
  auto c = reqwell::NewRestClient(opts(up.url()));
  Json got;
  ASSERT_FALSE(c->Form("/login", {{"user", "a b"}, {"pw", "x&y=z"}}, &got));
  EXPECT_EQ(got["method"], "POST");
  EXPECT_EQ(got["ct"], "application/x-www-form-urlencoded");
  // Fields leave in key order, so pw comes before user although it was given second. A space
  // becomes "+", "&" becomes %26 and "=" becomes %3D.
  EXPECT_EQ(got["body"], "pw=x%26y%3Dz&user=a+b");
  // Through Req with "FORM": a body that is not all text counts as no fields.
  ASSERT_FALSE(c->Req("FORM", "/login", Json{{"n", 1}}, &got));
  EXPECT_EQ(got["method"], "POST");
  EXPECT_EQ(got["body"], "");
}

TEST_F(Reqwell, LearnedAuthorisationHeader) {
  auto c = reqwell::NewRestClient(opts(up.url(), "X-Auth"));
  auto authOf = [&](std::size_t i) {
    auto r = up.requests().at(i);
    return r.has("X-Auth") ? r.header("X-Auth") : std::string("<none>");
  };
  ASSERT_FALSE(c->Get("/auth?set=v1"));  // 0: nothing learned yet
  ASSERT_FALSE(c->Get("/auth"));         // 1: carries v1; the answer has no header
  ASSERT_FALSE(c->Get("/other"));        // 2: still v1
  ASSERT_TRUE(c->Get("/status/401"));    // 3: v1
  ASSERT_FALSE(c->Get("/auth?set=v2"));  // 4: v1, learns v2
  ASSERT_FALSE(c->Get("/other"));        // 5: v2
  EXPECT_EQ(authOf(0), "<none>");
  EXPECT_EQ(authOf(1), "v1");
  EXPECT_EQ(authOf(2), "v1");
  EXPECT_EQ(authOf(3), "v1");
  EXPECT_EQ(authOf(4), "v1");
  EXPECT_EQ(authOf(5), "v2");
  EXPECT_EQ(c->learnedAuth(), "v2");
}

TEST_F(Reqwell, FixedAuthorisationHeaderIsNeverReplaced) {
  auto c = reqwell::NewRestClient(opts(up.url(), "X-Auth", "fixed"));
  // The answer carries "other" under the same header name, which would be picked up if no value
  // had been given.
  ASSERT_FALSE(c->Get("/auth?set=other"));
  ASSERT_FALSE(c->Get("/other"));
  for (auto& r : up.requests()) EXPECT_EQ(r.header("X-Auth"), "fixed");
}

TEST_F(Reqwell, HeaderSetThroughMoreOptionStaysForLaterRequests) {
  auto c = reqwell::NewRestClient(opts(up.url()));
  ASSERT_FALSE(c->Get("/a"));
  // Installed after the first request, which is why only the two later ones carry the header.
  c->SetMoreOption([](reqwell::HttpClient& h) { h.setHeader("K-Token", "t1"); });
  ASSERT_FALSE(c->Get("/b"));
  ASSERT_FALSE(c->Del("/c"));
  auto rs = up.requests();
  EXPECT_FALSE(rs[0].has("K-Token"));
  EXPECT_EQ(rs[1].header("K-Token"), "t1");
  EXPECT_EQ(rs[2].header("K-Token"), "t1");
}

TEST_F(Reqwell, ConcurrentRequestsShareConnections) {
  auto c = reqwell::NewRestClient(opts(up.url(), "X-Auth"));
  constexpr int kThreads = 8, kEach = 25;
  std::atomic<int> bad{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    ts.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Unique per request, for example "3-7", so an answer delivered to the wrong caller is
        // noticed.
        std::string tag = std::to_string(t) + "-" + std::to_string(i);
        Json got;
        // Every thread also replaces the learned value now and then.
        std::string path = i % 5 == 0 ? "/auth?set=" + tag : "/echo/" + tag;
        if (c->Post(path, Json{{"tag", tag}}, &got)) ++bad;
        // The /auth answers are a bare "{}" without an echo, so only the other 20 of each thread's
        // 25 requests can be compared.
        if (i % 5 != 0 && got["body"] != Json{{"tag", tag}}.dump()) ++bad;
      }
    });
  }
  for (auto& th : ts) th.join();
  EXPECT_EQ(bad, 0);
  // 8 threads with 25 requests each make 200, while the limit below allows 16 connections.
  EXPECT_EQ(up.requestCount(), std::size_t(kThreads * kEach));
  // Connections are kept and reused, not opened per request.
  EXPECT_LE(up.connections(), kThreads * 2);
  // Every learned value is one that a peer sent whole.
  EXPECT_NE(c->learnedAuth().find('-'), std::string::npos);
}

TEST_F(Reqwell, TransportFailureKeepsItsOwnText) {
  int port;
  {
    // Started only to obtain a port and stopped at the end of the scope, so the connection
    // afterwards is refused.
    Upstream gone(route);
    port = gone.port();
  }
  auto c = reqwell::NewRestClient(opts("http://127.0.0.1:" + std::to_string(port)));
  auto err = c->Get("/status");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.kind(), reqwell::Error::Kind::Transport);
  // The address and the system's reason, as the UI recognises a stopped local service.
  EXPECT_NE(err.text().find("127.0.0.1:" + std::to_string(port) + ": connect: connection refused"), std::string::npos)
      << err.text();
  // No answer arrived, so there is no HTTP status and the field stays 0.
  EXPECT_EQ(err.status(), 0);
}

TEST_F(Reqwell, DebugTraceGoesToStandardErrorWithCredentialsMasked) {
  // One secret comes from the options and the other from a header set later; the trace has to hide
  // both while still showing the address, status and body.
  auto c = reqwell::NewRestClient(opts(up.url(), "X-ZT1-Auth", "sekret", true));
  c->SetMoreOption([](reqwell::HttpClient& h) { h.setHeader("K-Token", "tok123"); });
  testing::internal::CaptureStderr();
  ASSERT_FALSE(c->Post("/items", Json{{"a", 1}}));
  std::string trace = testing::internal::GetCapturedStderr();
  EXPECT_NE(trace.find("POST " + up.url() + "/items"), std::string::npos) << trace;
  EXPECT_NE(trace.find("status 200"), std::string::npos) << trace;
  EXPECT_NE(trace.find("{\"a\":1}"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("sekret"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("tok123"), std::string::npos) << trace;
  // Read after the request, when the trace has already gone to the captured stream.
  EXPECT_EQ(log().find("/items"), std::string::npos) << "the trace must not reach the log file";
}

TEST_F(Reqwell, AcknowledgementEnvelope) {
  reqwell::Ack ok(200, Json{{"a", 1}});
  EXPECT_TRUE(ok.IsOK());
  EXPECT_EQ(ok.Error(), "");
  EXPECT_EQ(ok.Data(), (Json{{"a", 1}}));
  EXPECT_EQ(ok.toJson(), (Json{{"ok", true}, {"result", {{"a", 1}}}}));

  // A failed acknowledgement returns the whole envelope from Data(), whereas a successful one
  // returns just the payload.
  auto fail = reqwell::ToFailAck("NG_OSS_ENV");
  EXPECT_EQ(fail.Code(), 500);
  EXPECT_EQ(fail.Error(), "NG_OSS_ENV");
  EXPECT_EQ(fail.Data(), (Json{{"ok", false}, {"result", "NG_OSS_ENV"}}));
  // An acknowledgement converts to an Error, and its cause becomes the error text.
  reqwell::Error asErr = fail;
  EXPECT_TRUE(asErr);
  EXPECT_EQ(asErr.text(), "NG_OSS_ENV");

  // An empty cause is replaced by NG_UNKNOWN and leaves a warning in the log, so a failure doesn't
  // go out without a text.
  EXPECT_EQ(reqwell::ToFailAck("").Error(), "NG_UNKNOWN");
  EXPECT_NE(log().find("level=WARN msg=\"cause is not given.\""), std::string::npos);
}

using testsupport::RecordingWriter;

TEST(ReqwellAck, WritesEnvelopeAsJsonResponse) {
  RecordingWriter w;
  reqwell::ToFailAck("NG_X").JSON(w);
  // The HTTP status is 200 although the acknowledgement's code is 500: the failure is told by "ok"
  // in the body.
  EXPECT_EQ(w.status, 200);
  EXPECT_TRUE(w.finished);
  EXPECT_EQ(Json::parse(w.body), (Json{{"ok", false}, {"result", "NG_X"}}));
  bool hasType = false;
  // Searches the list because neither the position of the header nor the absence of others is
  // assumed.
  for (auto& [k, v] : w.headers) hasType |= (k == "Content-Type" && v == "application/json");
  EXPECT_TRUE(hasType);
}

TEST(ReqwellOptions, JsonKeysAndSecretNeverSerialised) {
  auto o = opts("http://h", "X-K", "secret", true);
  Json j = o;
  // auth_val is missing from the output, so options read back from their own JSON have the key but
  // no value.
  EXPECT_EQ(j, (Json{{"debug", true}, {"base_url", "http://h"}, {"auth_key", "X-K"}}));
  auto back = j.get<reqwell::RestOptions>();
  EXPECT_EQ(back.BaseURL, "http://h");
  EXPECT_EQ(back.AuthVal, "");
}

TEST(ReqwellTls, VerifiesAgainstTrustStore) {
  auto dir = makeTempDir();
  auto certs = makeTestCerts(dir);
  Upstream up(route, Upstream::Tls{certs.certFile, certs.keyFile});
  reqwell::HttpClient http;
  // The throwaway authority is not in the system store: refused.
  auto refused = http.newRequest().send("GET", up.url() + "/x");
  EXPECT_FALSE(refused.ok());
  // The certificate is rejected during the handshake, before any HTTP request could reach the
  // server.
  EXPECT_EQ(up.requestCount(), 0u);
  // Trusting it explicitly lets the same request through.
  http.setCaFile(certs.caFile);
  auto ok = http.newRequest().send("GET", up.url() + "/x");
  ASSERT_TRUE(ok.ok()) << ok.err;
  EXPECT_EQ(ok.value.status, 200);
  std::filesystem::remove_all(dir);
}
