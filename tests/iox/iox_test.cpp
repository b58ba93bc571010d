#include "iox/iox.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "support.h"

namespace {

// Answers a fixed list of reads.
class Script : public iox::Reader {
 public:
  explicit Script(std::deque<iox::ReadResult> steps) : steps_(std::move(steps)) {}
  iox::ReadResult read(std::span<char> buf) override {
    if (steps_.empty()) return {0, true, {}};
    auto r = steps_.front();
    steps_.pop_front();
    return r;
  }

 private:
  std::deque<iox::ReadResult> steps_;
};

using Calls = std::vector<std::pair<std::int64_t, std::int64_t>>;

void drain(iox::ProgressReader& pr) {
  char buf[16];
  while (true) {
    auto r = pr.read(buf);
    if (r.eof || !r.err.empty()) break;
  }
}

TEST(ProgressReader, HookSequence) {
  struct Case {
    const char* name;
    std::deque<iox::ReadResult> steps;
    Calls want;
    std::int64_t progressAfter;
  };
  std::vector<Case> cases = {
      {"chunks then end", {{4, false, {}}, {4, false, {}}, {2, false, {}}, {0, true, {}}},
       {{4, 10}, {8, 10}, {10, 10}, {10, 10}}, 0},
      {"last bytes with end", {{4, false, {}}, {6, true, {}}}, {{4, 10}, {10, 10}}, 0},
      {"only end", {{10, true, {}}}, {{10, 10}}, 0},
      {"empty source", {{0, true, {}}}, {{0, 0}}, 0},
      {"error keeps bytes, no hook", {{4, false, {}}, {3, false, "read: boom"}}, {{4, 10}}, 7},
      {"zero-byte read is not progress", {{0, false, {}}, {5, false, {}}, {0, true, {}}}, {{5, 10}, {5, 10}}, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script src(c.steps);
    Calls got;
    std::int64_t total = c.want.empty() ? 0 : c.want.back().second;
    iox::ProgressReader pr(src, total, [&](std::int64_t p, std::int64_t t) { got.emplace_back(p, t); });
    drain(pr);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(pr.progress(), c.progressAfter);
  }
}

TEST(ProgressReader, PassesResultsThroughUnchanged) {
  Script src({{3, false, {}}, {2, true, {}}});
  iox::ProgressReader pr(src, 5, nullptr);
  char buf[8];
  auto a = pr.read(buf);
  EXPECT_EQ(a.n, 3u);
  EXPECT_FALSE(a.eof);
  auto b = pr.read(buf);
  EXPECT_EQ(b.n, 2u);
  EXPECT_TRUE(b.eof);
}

class FileTest : public testsupport::Sandbox {};

TEST_F(FileTest, ReadsToEndAndFailsOnceClosed) {
  testsupport::writeFile("f.bin", "0123456789");
  iox::File f;
  ASSERT_EQ(f.open("f.bin"), "");
  char buf[4];
  auto r = f.read(buf);
  EXPECT_EQ(r.n, 4u);
  EXPECT_EQ(std::string(buf, 4), "0123");
  // Closing under a running transfer is how an upload is cancelled.
  f.close();
  r = f.read(buf);
  EXPECT_EQ(r.n, 0u);
  EXPECT_FALSE(r.eof);
  EXPECT_FALSE(r.err.empty());
}

TEST_F(FileTest, OpenOfMissingFileNamesTheCause) {
  iox::File f;
  auto err = f.open("nope.bin");
  EXPECT_NE(err.find("No such file"), std::string::npos) << err;
  EXPECT_FALSE(f.isOpen());
}

// A socket pair: the file's bytes go out of one end, the test reads the other.
struct Pair {
  Pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd), 0); }
  ~Pair() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
  std::string drainPeer() {
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd[1], buf, sizeof buf, MSG_DONTWAIT)) > 0) got.append(buf, static_cast<std::size_t>(n));
    return got;
  }
  int fd[2] = {-1, -1};
};

TEST_F(FileTest, SendsStraightToASocketWithTheProgressAReadWouldGive) {
  testsupport::writeFile("f.bin", "0123456789");
  iox::File f;
  ASSERT_EQ(f.open("f.bin"), "");
  Calls got;
  iox::ProgressReader pr(f, 10, [&](std::int64_t p, std::int64_t t) { got.emplace_back(p, t); });
  Pair s;
  std::string sent;
  for (int i = 0; i < 10; ++i) {
    auto r = pr.sendTo(s.fd[0], 4);
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->err, "");
    ASSERT_EQ(r->sendErr, "");
    sent += s.drainPeer();
    if (r->eof) break;
  }
  EXPECT_EQ(sent, "0123456789");
  EXPECT_EQ(got, (Calls{{4, 10}, {8, 10}, {10, 10}, {10, 10}}));

  // A cancelled upload closes the file under the transfer: the source fails.
  f.close();
  auto r = pr.sendTo(s.fd[0], 4);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->n, 0u);
  EXPECT_NE(r->err, "");
  EXPECT_EQ(r->sendErr, "");
}

TEST_F(FileTest, AGonePeerIsASendErrorAndNoSignal) {
  testsupport::writeFile("f.bin", "0123456789");
  iox::File f;
  ASSERT_EQ(f.open("f.bin"), "");
  Pair s;
  ::close(s.fd[1]);
  s.fd[1] = -1;
  // A SIGPIPE would end this test program, as it would the back end.
  auto r = f.sendTo(s.fd[0], 4);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->n, 0u);
  EXPECT_EQ(r->err, "");
  EXPECT_NE(r->sendErr.find("Broken pipe"), std::string::npos) << r->sendErr;
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST(Reader, ASourceWithoutADirectPathSaysSo) {
  Script src({{3, true, {}}});
  iox::ProgressReader pr(src, 3, nullptr);
  EXPECT_FALSE(pr.sendTo(0, 4).has_value());
}

}  // namespace
