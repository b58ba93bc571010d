/*
 * Checks how a progress-reporting reader and a file reader hand on bytes, end and errors. A
 * scripted source feeds fixed results to the progress reader, which is read until an end or an
 * error while its hook records pairs of running count and total. The file tests use real files in
 * a sandbox folder.
 */
#include "iox/iox.h"

#include <gtest/gtest.h>

#include <deque>
#include <utility>
#include <vector>

#include "support.h"

namespace {

// Answers a fixed list of reads.
class Script : public iox::Reader {
 public:
  explicit Script(std::deque<iox::ReadResult> steps) : steps_(std::move(steps)) {}
  // Leaves the buffer unwritten, since the tests look only at counts and flags. A script that has
  // run out answers the end, so a reading loop stops even if no step carries one.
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
      {"chunks then end",
       {{4, false, {}}, {4, false, {}}, {2, false, {}}, {0, true, {}}},
       {{4, 10}, {8, 10}, {10, 10}, {10, 10}},
       0},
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
    // Taken from the last expected call, so {10, 10} gives a total of 10.
    std::int64_t total = c.want.empty() ? 0 : c.want.back().second;
    iox::ProgressReader pr(src, total, [&](std::int64_t p, std::int64_t t) { got.emplace_back(p, t); });
    drain(pr);
    EXPECT_EQ(got, c.want);
    // An end sets the count back to 0, while an error keeps it: 4 + 3 bytes leave 7, though the
    // hook last saw 4.
    EXPECT_EQ(pr.progress(), c.progressAfter);
  }
}

TEST(ProgressReader, PassesResultsThroughUnchanged) {
  Script src({{3, false, {}}, {2, true, {}}});
  // Without a hook the results must still come through.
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
  // No bytes, no end, but an error: a caller cannot take the cut-off file for a complete one.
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

}  // namespace
