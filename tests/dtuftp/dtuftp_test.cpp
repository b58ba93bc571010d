// The DTU file browser against real servers (pyftpdlib with MLSD, vsftpd
// with LIST): the one-connection slot, downloads and uploads with their
// events and cancels, and where downloaded files land.
#include "dtuftp/dtuftp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

#include "support.h"
#include "support/ftp_servers.h"

namespace {

using namespace std::chrono_literals;
using testsupport::FakeContext;
using testsupport::FtpKind;
using testsupport::FtpServer;
namespace fs = std::filesystem;

// Cancels a transfer the moment it starts listening for its cancel event,
// as a UI closing the browser right after starting a transfer would.
class CancelAtStart : public FakeContext {
 public:
  explicit CancelAtStart(std::string event) : event_(std::move(event)) {}
  std::function<void()> on(const std::string& name, host::Listener l) override {
    auto off = FakeContext::on(name, l);
    if (name == event_) l(host::Json::array());
    return off;
  }

 private:
  std::string event_;
};

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i * 31 % 26);
  return s;
}

class BrowserTest : public testsupport::Sandbox, public ::testing::WithParamInterface<FtpKind> {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    std::string why;
    srv = FtpServer::start(GetParam(), why);
    if (!srv && FtpServer::cannotRunHere(why)) GTEST_SKIP() << why;
    ASSERT_TRUE(srv) << why;
    ASSERT_EQ(b.Connect(srv->addr, srv->user, srv->password), "");
    ASSERT_EQ(b.EnterDir(srv->homePath, "."), "");
  }
  void TearDown() override {
    b.Disconnect();
    srv.reset();
    Sandbox::TearDown();
  }
  std::string wrongAccountUser() const { return GetParam() == FtpKind::Vsftpd ? "nosuchuser" : srv->user; }

  std::unique_ptr<FtpServer> srv;
  dtuftp::Browser b;
  FakeContext ctx;
};

TEST_P(BrowserTest, ConnectErrors) {
  // No address: refused before anything else happens.
  EXPECT_EQ(b.Connect("", "u", "p"), "NG_CONNECT");
  EXPECT_TRUE(b.connected());
  b.Disconnect();
  EXPECT_FALSE(b.connected());
  EXPECT_EQ(b.CurrentDir().err, "NG_CONNECT");
  EXPECT_EQ(b.EnterParentDir(), "NG_CONNECT");
  EXPECT_EQ(b.NewDir("x"), "NG_CONNECT");

  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(b.Connect(testsupport::closedPortAddr(), "u", "p"), "NG_CONNECT");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5500ms);

  EXPECT_EQ(b.Connect(srv->addr, wrongAccountUser(), "wrong"), "NG_AUTH");
  EXPECT_FALSE(b.connected());
  EXPECT_EQ(b.Connect(srv->addr, srv->user, srv->password), "");
  EXPECT_TRUE(b.connected());
}

TEST_P(BrowserTest, NewConnectionClosesTheOldOneEvenWhenItFails) {
  EXPECT_FALSE(srv->received("QUIT"));
  EXPECT_EQ(b.Connect(testsupport::closedPortAddr(), "u", "p"), "NG_CONNECT");
  EXPECT_FALSE(b.connected());
  EXPECT_EQ(b.CurrentDir().err, "NG_CONNECT");
  EXPECT_TRUE(testsupport::waitFor([&] { return srv->received("QUIT"); }));
}

TEST_P(BrowserTest, BrowsesFolders) {
  srv->put("logs/today.log", "x");
  ASSERT_EQ(b.EnterDir(srv->homePath, "logs"), "");
  auto d = b.CurrentDir();
  ASSERT_EQ(d.err, "");
  EXPECT_EQ(d.value.path, ftpx::joinPath(srv->homePath, "logs"));
  ASSERT_EQ(d.value.dirFile.size(), 1u);
  EXPECT_EQ(d.value.dirFile[0].name, "today.log");
  ASSERT_EQ(b.EnterParentDir(), "");
  EXPECT_EQ(b.CurrentDir().value.path, srv->homePath);
  EXPECT_TRUE(srv->received("CWD " + ftpx::joinPath(srv->homePath, "logs")));

  ASSERT_EQ(b.NewDir("made"), "");
  srv->put("made/inner/f.txt", "f");
  ASSERT_EQ(b.DeleteDir("made"), "");
  EXPECT_FALSE(fs::exists(srv->home / "made"));
  srv->put("gone.txt", "g");
  ASSERT_EQ(b.DeleteFile("gone.txt"), "");
  EXPECT_FALSE(fs::exists(srv->home / "gone.txt"));
  auto refused = b.EnterDir(srv->homePath, "no-such");
  EXPECT_EQ(refused.substr(0, 4), "550 ") << refused;
}

TEST_P(BrowserTest, DownloadsIntoTheChosenFolder) {
  std::string data = pattern(10000);
  srv->put("ten.bin", data);
  srv->put("zero.bin", "");
  fs::path dest = dir / "new" / "nested";

  ASSERT_EQ(b.PullIntoLocal(ctx, dest.string(), "ten.bin"), "");
  EXPECT_EQ(testsupport::readFile(dest / "ten.bin"), data);
  auto ends = ctx.events("ftp:get:end");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].values, host::Json::array({(dest / "ten.bin").string()}));

  ASSERT_EQ(b.PullIntoLocal(ctx, dest.string(), "zero.bin"), "");
  EXPECT_TRUE(fs::exists(dest / "zero.bin"));
  EXPECT_EQ(fs::file_size(dest / "zero.bin"), 0u);
  EXPECT_EQ(ctx.events("ftp:get:end").size(), 2u);
  EXPECT_EQ(ctx.listenerCount("ftp:get:cancel"), 0u);
}

TEST_P(BrowserTest, DownloadFailuresSendNoEnd) {
  EXPECT_NE(b.PullIntoLocal(ctx, dir.string(), "missing.bin"), "");
  srv->put("a.bin", "abc");
  // A cancelled folder dialog gives no folder.
  EXPECT_NE(b.PullIntoLocal(ctx, "", "a.bin"), "");
  EXPECT_TRUE(ctx.events("ftp:get:end").empty());
  EXPECT_EQ(b.CurrentDir().err, "");  // the connection is still in step
}

TEST_P(BrowserTest, RemoteNamesCannotLeaveTheChosenFolder) {
  srv->put("escape.txt", "outer");
  srv->put("inner/escape.txt", "inner");
  ASSERT_EQ(b.EnterDir(srv->homePath, "inner"), "");
  fs::path dest = dir / "dl" / "sub";
  fs::create_directories(dest);

  ASSERT_EQ(b.PullIntoLocal(ctx, dest.string(), "../escape.txt"), "");
  EXPECT_EQ(testsupport::readFile(dest / "escape.txt"), "outer");
  EXPECT_FALSE(fs::exists(dir / "dl" / "escape.txt"));

  // A rooted name is still taken within the current remote folder.
  ASSERT_EQ(b.PullIntoLocal(ctx, dest.string(), "/escape.txt"), "");
  EXPECT_EQ(testsupport::readFile(dest / "escape.txt"), "inner");

  for (std::string bad : {std::string(".."), std::string("sub/.."), std::string("/"), std::string("a\0b", 3)}) {
    EXPECT_EQ(b.PullIntoLocal(ctx, dest.string(), bad), "NG_PARAM") << bad;
  }
  std::size_t entries = 0;
  for (auto& e : fs::recursive_directory_iterator(dir / "dl")) {
    EXPECT_EQ(e.path().parent_path(), e.is_directory() ? dir / "dl" : dest) << e.path();
    ++entries;
  }
  EXPECT_EQ(entries, 2u);  // sub/ and sub/escape.txt
}

// Cancels on the first progress event of a transfer, from the transfer's
// own thread, as the user's cancel while data flows.
class CancelOnProgress : public FakeContext {
 public:
  explicit CancelOnProgress(std::string progress) : progress_(std::move(progress)) {}
  void emit(const std::string& name, host::Json v) override {
    FakeContext::emit(name, v);
    if (name == progress_ && !std::exchange(sent_, true)) uiEmit(progress_ + ":cancel");
  }

 private:
  std::string progress_;
  bool sent_ = false;
};

// The cases of a cancel: the moment the transfer listens for it (the browser
// closed right after starting), or on the first progress while data flows
// over a slow line. 16 MiB at 2 MiB/s is far more than the socket buffers
// take before that first progress, so the cancel finds the transfer running.
struct CancelCase {
  const char* when;
  long rate;
  std::size_t size;
  std::size_t progressEvents;  // none after the cancel
};
constexpr CancelCase kCancelCases[] = {{"at start", 0, 8 << 20, 0}, {"on progress", 2 << 20, 16 << 20, 1}};

// The server a cancel case runs against, the browser connected to it.
FtpServer* cancelServer(const CancelCase& c, FtpServer* plain, std::unique_ptr<FtpServer>& slow, dtuftp::Browser& b) {
  if (c.rate == 0) return plain;
  std::string why;
  FtpServer::Options o;
  o.rate = c.rate;
  slow = FtpServer::start(plain->kind, why, o);
  EXPECT_TRUE(slow) << why;
  if (!slow) return nullptr;
  EXPECT_EQ(b.Connect(slow->addr, slow->user, slow->password), "");
  EXPECT_EQ(b.EnterDir(slow->homePath, "."), "");
  return slow.get();
}

// Progress stops at the cancel, and what was sent tells the whole size.
void expectProgressUntilCancel(const FakeContext& ctx, const std::string& name, const CancelCase& c) {
  auto ticks = ctx.events(name);
  ASSERT_EQ(ticks.size(), c.progressEvents);
  for (auto& t : ticks) {
    EXPECT_EQ(t.values[0][1], c.size);
    EXPECT_GT(t.values[0][0], 0);
    EXPECT_LT(t.values[0][0], c.size);
  }
}

TEST_P(BrowserTest, DownloadCancelKeepsTheOldFileAndEnds) {
  for (auto& c : kCancelCases) {
    SCOPED_TRACE(c.when);
    std::unique_ptr<FtpServer> slow;
    FtpServer* s = cancelServer(c, srv.get(), slow, b);
    ASSERT_TRUE(s);
    s->put("big.bin", pattern(c.size));
    testsupport::writeFile(dir / "big.bin", "an older copy");
    CancelAtStart atStart("ftp:get:cancel");
    CancelOnProgress onProgress("ftp:get");
    FakeContext& cctx = c.rate == 0 ? static_cast<FakeContext&>(atStart) : onProgress;
    ASSERT_EQ(b.PullIntoLocal(cctx, dir.string(), "big.bin"), "");
    EXPECT_EQ(testsupport::readFile(dir / "big.bin"), "an older copy");
    EXPECT_EQ(cctx.events("ftp:get:end").size(), 1u);
    EXPECT_EQ(cctx.listenerCount("ftp:get:cancel"), 0u);
    expectProgressUntilCancel(cctx, "ftp:get", c);
    auto d = b.CurrentDir();  // the aborted transfer's reply was consumed
    EXPECT_EQ(d.err, "");
    EXPECT_EQ(d.value.path, s->homePath);
  }
}

TEST_P(BrowserTest, UploadStoresIntoTheCurrentFolder) {
  srv->mkdir("dst");
  ASSERT_EQ(b.EnterDir(srv->homePath, "dst"), "");
  std::string data = pattern(300000);
  testsupport::writeFile(dir / "up load.bin", data);
  ASSERT_EQ(b.Upload(ctx, (dir / "up load.bin").string()), "");
  EXPECT_EQ(testsupport::readFile(srv->home / "dst" / "up load.bin"), data);
  auto ends = ctx.events("ftp:put:end");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].values, host::Json::array({(dir / "up load.bin").string()}));
  EXPECT_EQ(ctx.listenerCount("ftp:put:cancel"), 0u);
}

// A cancel ends the upload with an empty end: the server keeps at most a
// part, and the connection goes on.
TEST_P(BrowserTest, UploadCancelEndsWithEmptyText) {
  for (auto& c : kCancelCases) {
    SCOPED_TRACE(c.when);
    std::unique_ptr<FtpServer> slow;
    FtpServer* s = cancelServer(c, srv.get(), slow, b);
    ASSERT_TRUE(s);
    const std::string data = pattern(c.size);
    testsupport::writeFile(dir / "big.bin", data);
    CancelAtStart atStart("ftp:put:cancel");
    CancelOnProgress onProgress("ftp:put");
    FakeContext& cctx = c.rate == 0 ? static_cast<FakeContext&>(atStart) : onProgress;
    EXPECT_NE(b.Upload(cctx, (dir / "big.bin").string()), "");
    auto ends = cctx.events("ftp:put:end");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].values, host::Json::array({""}));
    EXPECT_EQ(cctx.listenerCount("ftp:put:cancel"), 0u);
    expectProgressUntilCancel(cctx, "ftp:put", c);
    std::error_code absent;
    auto kept = fs::file_size(s->home / "big.bin", absent);
    EXPECT_TRUE(absent || kept < data.size()) << kept;

    // The aborted store's reply was consumed: the connection goes on.
    auto d = b.CurrentDir();
    ASSERT_EQ(d.err, "");
    EXPECT_EQ(d.value.path, s->homePath);
    testsupport::writeFile(dir / "after.txt", "after the cancel");
    FakeContext after;
    ASSERT_EQ(b.Upload(after, (dir / "after.txt").string()), "");
    EXPECT_EQ(testsupport::readFile(s->home / "after.txt"), "after the cancel");
    auto listed = b.CurrentDir();
    ASSERT_EQ(listed.err, "");
    EXPECT_TRUE(std::any_of(listed.value.dirFile.begin(), listed.value.dirFile.end(),
                            [](auto& f) { return f.name == "after.txt"; }));
  }
}

TEST_P(BrowserTest, UploadFailuresBeforeStoringSendNoEnd) {
  // No file chosen: fails at opening, nothing sent.
  EXPECT_NE(b.Upload(ctx, ""), "");
  testsupport::writeFile(dir / "f.txt", "x");
  b.Disconnect();
  EXPECT_EQ(b.Upload(ctx, (dir / "f.txt").string()), "NG_CONNECT");
  EXPECT_TRUE(ctx.events("ftp:put:end").empty());
  EXPECT_EQ(ctx.listenerCount("ftp:put:cancel"), 0u);
}

TEST_P(BrowserTest, OperationsDuringATransferWaitForIt) {
  std::string data = pattern(8 << 20);
  srv->put("big.bin", data);
  srv->put("small.txt", "s");
  std::atomic<bool> done{false};
  b.spawn([&](std::stop_token st) {
    EXPECT_EQ(b.PullIntoLocal(ctx, dir.string(), "big.bin", st), "");
    done = true;
  });
  // Listings and sizes asked for meanwhile must not mix with the transfer's
  // commands on the one control connection.
  int rounds = 0;
  while (!done && rounds < 200) {
    auto d = b.CurrentDir();
    ASSERT_EQ(d.err, "");
    ASSERT_EQ(d.value.path, srv->homePath);
    ++rounds;
  }
  ASSERT_TRUE(testsupport::waitFor([&] { return done.load(); }, 30s));
  EXPECT_EQ(testsupport::readFile(dir / "big.bin"), data);
  EXPECT_EQ(b.CurrentDir().err, "");
}

TEST_P(BrowserTest, DestroyingTheBrowserStopsItsTransfers) {
  srv->put("big.bin", pattern(32 << 20));
  auto own = std::make_unique<dtuftp::Browser>();
  ASSERT_EQ(own->Connect(srv->addr, srv->user, srv->password), "");
  ASSERT_EQ(own->EnterDir(srv->homePath, "."), "");
  own->spawn([&, br = own.get()](std::stop_token st) { br->PullIntoLocal(ctx, dir.string(), "big.bin", st); });
  ASSERT_TRUE(testsupport::waitFor([&] { return fs::exists(dir / "big.bin"); }));
  auto t0 = std::chrono::steady_clock::now();
  own.reset();  // stops the task, waits for it, closes the connection
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  EXPECT_EQ(ctx.listenerCount("ftp:get:cancel"), 0u);
  EXPECT_EQ(ctx.events("ftp:get:end").size(), 1u);
}

// The DTU's server goes away in the middle of a transfer, each way: the
// transfer ends with its error (an upload says so with an empty end), the
// user's files are as they were, and the browser connects again once a
// server answers.
TEST_P(BrowserTest, ServerLostMidTransferLosesNothing) {
  // A slow line: 4 MiB would take 16 s, more than the system's socket
  // buffers hold, so the server is still sending or taking when it goes.
  auto slowServer = [&] {
    std::string why;
    FtpServer::Options o;
    o.rate = 256 * 1024;
    auto s = FtpServer::start(GetParam(), why, o);
    EXPECT_TRUE(s) << why;
    return s;
  };
  auto killSoon = [](std::unique_ptr<FtpServer>& s) {
    return std::thread([&s] {
      std::this_thread::sleep_for(500ms);
      s.reset();
    });
  };
  const std::string data = pattern(4 << 20);
  fs::create_directories(dir / "mine");
  testsupport::writeFile(dir / "mine" / "big.bin", "the user's own copy");
  testsupport::writeFile(dir / "mine" / "up.bin", data);

  // Down.
  auto down = slowServer();
  ASSERT_TRUE(down);
  down->put("big.bin", data);
  ASSERT_EQ(b.Connect(down->addr, down->user, down->password), "");
  ASSERT_EQ(b.EnterDir(down->homePath, "."), "");
  FakeContext getCtx;
  auto t0 = std::chrono::steady_clock::now();
  std::thread killer = killSoon(down);
  EXPECT_NE(b.PullIntoLocal(getCtx, (dir / "mine").string(), "big.bin"), "");
  killer.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  EXPECT_TRUE(getCtx.events("ftp:get:end").empty());

  // Up.
  auto up = slowServer();
  ASSERT_TRUE(up);
  ASSERT_EQ(b.Connect(up->addr, up->user, up->password), "");
  ASSERT_EQ(b.EnterDir(up->homePath, "."), "");
  FakeContext putCtx;
  killer = killSoon(up);
  EXPECT_NE(b.Upload(putCtx, (dir / "mine" / "up.bin").string()), "");
  killer.join();
  auto ends = putCtx.events("ftp:put:end");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].values, host::Json::array({""}));

  // Nothing of the user's was lost or half-written.
  EXPECT_EQ(testsupport::readFile(dir / "mine" / "big.bin"), "the user's own copy");
  EXPECT_TRUE(testsupport::readFile(dir / "mine" / "up.bin") == data);
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir / "mine")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"big.bin", "up.bin"}));

  // A server answers again: a new connection works.
  ASSERT_EQ(b.Connect(srv->addr, srv->user, srv->password), "");
  srv->put("back.txt", "back");
  ASSERT_EQ(b.EnterDir(srv->homePath, "."), "");
  ASSERT_EQ(b.PullIntoLocal(ctx, (dir / "mine").string(), "back.txt"), "");
  EXPECT_EQ(testsupport::readFile(dir / "mine" / "back.txt"), "back");
}

INSTANTIATE_TEST_SUITE_P(Servers, BrowserTest, ::testing::Values(FtpKind::Pyftpdlib, FtpKind::Vsftpd),
                         testsupport::FtpKindName());

TEST(BrowserRefusal, RefusedStoreEndsWithEmptyText) {
  std::string why;
  auto srv = FtpServer::start(FtpKind::Vsftpd, why);
  if (!srv && FtpServer::cannotRunHere(why)) GTEST_SKIP() << why;
  ASSERT_TRUE(srv) << why;
  auto dir = testsupport::makeTempDir();
  testsupport::writeFile(dir / "f.txt", "x");
  dtuftp::Browser b;
  FakeContext ctx;
  ASSERT_EQ(b.Connect(srv->addr, srv->user, srv->password), "");
  // vsftpd's root is not writable for its anonymous account.
  auto err = b.Upload(ctx, (dir / "f.txt").string());
  EXPECT_EQ(err.substr(0, 4), "553 ") << err;
  ASSERT_EQ(ctx.events("ftp:put:end").size(), 1u);
  EXPECT_EQ(ctx.events("ftp:put:end")[0].values, host::Json::array({""}));
  EXPECT_EQ(b.CurrentDir().err, "");
  fs::remove_all(dir);
}

// ---- writeLocal with a slow source: chunking, throttling, cancel ---------------

class SlowSource : public iox::Reader {
 public:
  SlowSource(std::size_t total, std::chrono::milliseconds pause) : left_(total), pause_(pause) {}
  iox::ReadResult read(std::span<char> buf) override {
    asked.push_back(buf.size());
    if (left_ == 0) return {0, true, {}};
    std::this_thread::sleep_for(pause_);
    std::size_t n = std::min(left_, buf.size());
    std::fill_n(buf.data(), n, 'z');
    left_ -= n;
    return {n, false, {}};
  }
  std::vector<std::size_t> asked;

 private:
  std::size_t left_;
  std::chrono::milliseconds pause_;
};

class WriteLocalTest : public testsupport::Sandbox {};

TEST_F(WriteLocalTest, ReadsInChunksAndThrottlesProgress) {
  FakeContext ctx;
  SlowSource src(40 * 4096 + 17, 15ms);
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(dtuftp::writeLocal(ctx, "out.bin", src, 40 * 4096 + 17), "");
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(fs::file_size("out.bin"), 40u * 4096 + 17);
  for (auto n : src.asked) EXPECT_EQ(n, 4096u);
  auto ticks = ctx.events("ftp:get");
  ASSERT_FALSE(ticks.empty());
  EXPECT_LE(ticks.size(), static_cast<std::size_t>(took / 100ms) + 1);
  std::int64_t last = 0;
  for (auto& t : ticks) {
    EXPECT_GT(t.values[0][0].get<std::int64_t>(), last);
    last = t.values[0][0];
    EXPECT_EQ(t.values[0][1], 40 * 4096 + 17);
  }
  ASSERT_EQ(ctx.events("ftp:get:end").size(), 1u);
  EXPECT_EQ(ctx.events().back().name, "ftp:get:end");
}

// A download into a file that is already there: the old file stays as it
// was until the whole new one has come, and no partial file is ever left
// under its name or beside it.
TEST_F(WriteLocalTest, OnlyAWholeDownloadReplacesTheLocalFile) {
  // Fails after some chunks, as a connection lost mid-transfer.
  class FailingSource : public SlowSource {
   public:
    using SlowSource::SlowSource;
    iox::ReadResult read(std::span<char> buf) override {
      if (++reads > 20) return {0, false, "connection reset by peer"};
      return SlowSource::read(buf);
    }
    int reads = 0;
  };
  enum class End { Whole, Cancelled, Failed };
  for (End end : {End::Whole, End::Cancelled, End::Failed}) {
    SCOPED_TRACE(static_cast<int>(end));
    fs::remove_all("dl");
    fs::create_directories("dl");
    testsupport::writeFile("dl/report.bin", "the user's own file");
    CancelOnProgress cancelling("ftp:get");
    FakeContext plain;
    FakeContext& ctx = end == End::Cancelled ? cancelling : plain;
    SlowSource whole(100 * 4096, 2ms);
    FailingSource failing(100 * 4096, 2ms);
    iox::Reader& src = end == End::Failed ? static_cast<iox::Reader&>(failing) : whole;

    auto err = dtuftp::writeLocal(ctx, "dl/report.bin", src, 100 * 4096);
    if (end == End::Failed) {
      EXPECT_EQ(err, "connection reset by peer");
      EXPECT_TRUE(ctx.events("ftp:get:end").empty());
    } else {
      EXPECT_EQ(err, "");
      EXPECT_EQ(ctx.events("ftp:get:end").size(), 1u);
    }
    if (end == End::Whole)
      EXPECT_EQ(testsupport::readFile("dl/report.bin"), std::string(100 * 4096, 'z'));
    else
      EXPECT_EQ(testsupport::readFile("dl/report.bin"), "the user's own file");
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator("dl")) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"report.bin"});
    EXPECT_EQ(ctx.listenerCount("ftp:get:cancel"), 0u);
  }
}

TEST(Ticker, FiresAtMostOncePerPeriod) {
  dtuftp::Ticker t(50ms);
  EXPECT_FALSE(t.pending());
  std::this_thread::sleep_for(130ms);  // two periods missed collapse into one
  EXPECT_TRUE(t.pending());
  EXPECT_FALSE(t.pending());
}

}  // namespace
