#include "binx/binx.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>

#include "binx/standin_util.h"
#include "support/support.h"
#include "xlog/xlog.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

class BinxTest : public testsupport::Sandbox {
 protected:
  void TearDown() override {
    for (auto& exe : started_) standin::killAll(exe);
    xlog::SetDefault(nullptr);
    Sandbox::TearDown();
  }
  fs::path tool(const std::string& name, const std::string& folder = "tools") {
    auto p = standin::install(dir / folder, name);
    started_.push_back(p);
    return p;
  }
  // Running checks look at every process on the machine, so tests that may
  // run side by side must not share a program name.
  static std::string uniqueName() {
    static int n = 0;
    return "tool-" + std::to_string(::getpid()) + "-" + std::to_string(++n) + ".exe";
  }
  std::vector<fs::path> started_;
};

TEST_F(BinxTest, NewChecksThePath) {
  auto missing = binx::NEW((dir / "nope" / "HxpDownloader.exe").string());
  EXPECT_EQ(missing.err, "NG_BIN_PATH");
  EXPECT_EQ(binx::NEW("").err, "NG_BIN_PATH");
  // A file below something that is not a folder does not exist either.
  writeFile(dir / "plain", "x");
  EXPECT_EQ(binx::NEW((dir / "plain" / "x.exe").string()).err, "NG_BIN_PATH");

  auto exe = tool("Hxpview.exe");
  auto ok = binx::NEW(exe.string());
  ASSERT_TRUE(ok.ok()) << ok.err;
  EXPECT_EQ(ok.value.Path, exe.string());
  EXPECT_TRUE(ok.value.Params.empty());
}

// Every parameter reaches the program as one argument, byte for byte, and no
// shell ever sees it: nothing the text would make a shell do happens.
TEST_F(BinxTest, ParametersArriveUnchangedAndStartNothingElse) {
  auto exe = tool("Hxpview.exe");
  const std::vector<std::string> params = {
      "--ip=10.0.0.1; touch injected1",
      "--pw=a\"b'c;d$HOME`touch injected2`$(touch injected3)",
      "two words",
      "",
      "|touch injected4 && echo > injected5",
      "line\nbreak",
      "*",
  };
  binx::ExeBin bin{exe.string(), params};
  standin::SleepFor keep(30000);
  ASSERT_EQ(bin.Open(true, 5s), "");
  ASSERT_TRUE(standin::waitRecords(exe, 1));
  auto rec = standin::records(exe).at(0);
  std::vector<std::string> want = {exe.string()};
  want.insert(want.end(), params.begin(), params.end());
  EXPECT_EQ(rec["argv"].get<std::vector<std::string>>(), want);
  // The program's own folder is its working directory, in a session of its own.
  EXPECT_EQ(rec["cwd"].get<std::string>(), exe.parent_path().string());
  EXPECT_TRUE(rec["sid_leader"].get<bool>());
  for (auto& where : {dir, exe.parent_path()})
    for (int i = 1; i <= 5; ++i) EXPECT_FALSE(fs::exists(where / ("injected" + std::to_string(i)))) << where << i;
}

TEST_F(BinxTest, RelativePathStartsFromTheCallersFolder) {
  auto exe = tool("Hxpview.exe", "sub/tools");
  standin::SleepFor keep(30000);
  binx::ExeBin bin{"sub/tools/Hxpview.exe", {"--ip=1.2.3.4"}};
  ASSERT_EQ(bin.Open(true, 5s), "");
  ASSERT_TRUE(standin::waitRecords(exe, 1));
  EXPECT_EQ(standin::records(exe).at(0)["cwd"].get<std::string>(), (dir / "sub/tools").string());
}

TEST_F(BinxTest, RunningCheckUsesTheExactFileName) {
  // Longer than the kernel's 15-character process name, like the downloader's.
  const std::string name = "Downloader-" + uniqueName();
  auto exe = tool(name);
  binx::ExeBin bin{exe.string(), {}};
  EXPECT_FALSE(bin.IsRunning());
  standin::SleepFor keep(30000);
  ASSERT_EQ(bin.Open(false, 5s), "");
  ASSERT_TRUE(standin::waitRecords(exe, 1));
  EXPECT_TRUE(bin.IsRunning());
  EXPECT_TRUE(binx::IsRunning(name));
  std::string upper = name;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (auto near : {name.substr(0, name.size() - 1), upper, name + ".", name.substr(0, 15), std::string()})
    EXPECT_FALSE(binx::IsRunning(near)) << near;

  // Not forced: a second start is refused while the first runs; forced: it starts.
  EXPECT_EQ(bin.Open(false, 5s), "NG_RUNNING");
  EXPECT_EQ(standin::records(exe).size(), 1u);
  EXPECT_EQ(bin.Open(true, 5s), "");
  ASSERT_TRUE(standin::waitRecords(exe, 2));

  // Once ended (and collected) it no longer counts as running.
  standin::killAll(exe);
  EXPECT_TRUE(testsupport::waitFor([&] { return !bin.IsRunning(); }));
}

// A program that is never seen running still counts as started once the
// limit has passed; one that runs is reported at once.
TEST_F(BinxTest, ProgramThatEndsAtOnceSucceedsAfterTheLimit) {
  auto exe = tool(uniqueName());
  binx::ExeBin bin{exe.string(), {}};
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(bin.Open(true, 800ms), "");
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, 800ms);
  EXPECT_EQ(standin::records(exe).size(), 1u);

  standin::SleepFor keep(30000);
  t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(bin.Open(true, 30s), "");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
}

TEST_F(BinxTest, StartErrorsAreReported) {
  // Present but not executable, and executable but no program: the system's
  // error comes back (and no shell steps in to run the text as a script).
  writeFile(dir / "notes.exe", "touch injected\n");
  ::chmod((dir / "notes.exe").c_str(), 0644);
  auto err = binx::ExeBin{(dir / "notes.exe").string(), {}}.Open(true, 5s);
  EXPECT_NE(err.find("Permission denied"), std::string::npos) << err;

  writeFile(dir / "garbage.exe", "touch injected\n");
  ::chmod((dir / "garbage.exe").c_str(), 0755);
  err = binx::ExeBin{(dir / "garbage.exe").string(), {}}.Open(true, 5s);
  EXPECT_NE(err.find("Exec format error"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(dir / "injected"));
}

// Whether the system itself runs Windows programs (Wine registered for them
// with the kernel); the direct start then succeeds and Wine is not asked for.
bool systemRunsWindowsPrograms() {
  std::error_code ec;
  for (auto& e : fs::directory_iterator("/proc/sys/fs/binfmt_misc", ec)) {
    auto text = readFile(e.path());
    if (text.starts_with("enabled") && text.find("magic 4d5a") != std::string::npos) return true;
  }
  return false;
}

// A Windows program (a file that begins with "MZ", with or without the
// execute bit) starts through Wine with its own arguments, in its own
// folder, and counts as running under its own name while Wine runs it.
// Without Wine the user learns what to install; native programs never go
// through Wine.
TEST_F(BinxTest, WindowsProgramsStartThroughWine) {
  if (systemRunsWindowsPrograms()) GTEST_SKIP() << "this system runs Windows programs by itself";
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  struct RestorePath {
    std::string path;
    ~RestorePath() { ::setenv("PATH", path.c_str(), 1); }
  } restore{oldPath};
  auto wine = tool("wine", "winebin");
  const std::string withWine = (dir / "winebin").string() + ":" + oldPath;
  const std::string name = "Hxp" + uniqueName();
  const fs::path exe = dir / "tools" / name;
  writeFile(exe, std::string("MZ\x90\x00\x03\x00\x00\x00", 8) + std::string(56, '\0'));
  const std::vector<std::string> params = {"--ip=127.0.10.1", "two words; touch injected"};
  binx::ExeBin bin{exe.string(), params};
  standin::SleepFor keep(30000);

  std::size_t started = 0;
  for (mode_t mode : {0644, 0755}) {
    ::chmod(exe.c_str(), mode);
    ::setenv("PATH", withWine.c_str(), 1);
    ASSERT_EQ(bin.Open(false, 5s), "") << std::oct << mode;
    ASSERT_TRUE(standin::waitRecords(wine, ++started));
    auto rec = standin::records(wine).back();
    std::vector<std::string> want = {wine.string(), exe.string()};
    want.insert(want.end(), params.begin(), params.end());
    EXPECT_EQ(rec["argv"].get<std::vector<std::string>>(), want);
    EXPECT_EQ(rec["cwd"].get<std::string>(), exe.parent_path().string());
    EXPECT_TRUE(rec["sid_leader"].get<bool>());
    EXPECT_TRUE(bin.IsRunning());
    EXPECT_EQ(bin.Open(false, 5s), "NG_RUNNING");
    standin::killAll(wine);
    EXPECT_TRUE(testsupport::waitFor([&] { return !bin.IsRunning(); }));
  }

  ::setenv("PATH", (dir / "empty").string().c_str(), 1);
  EXPECT_EQ(bin.Open(true, 5s), binx::kNoWine);

  ::setenv("PATH", withWine.c_str(), 1);
  auto native = tool(uniqueName());
  ASSERT_EQ((binx::ExeBin{native.string(), {}}.Open(true, 5s)), "");
  ASSERT_TRUE(standin::waitRecords(native, 1));
  EXPECT_EQ(standin::records(wine).size(), started);
  EXPECT_FALSE(fs::exists(dir / "tools" / "injected"));
}

TEST_F(BinxTest, LaunchLogLineHidesThePassword) {
  auto logger = std::make_shared<xlog::Logger>(dir.string(), "app");
  xlog::SetDefault(logger);
  auto exe = tool("Hxpview.exe");
  standin::SleepFor keep(30000);
  binx::ExeBin bin{exe.string(), {"--ip=127.0.10.1", "--pw=S3cr3t;pass"}};
  ASSERT_EQ(bin.Open(true, 5s), "");
  auto log = readFile(dir / "logs/app.log");
  EXPECT_NE(log.find("[BINX] open bin cmd"), std::string::npos) << log;
  EXPECT_NE(log.find("--ip=127.0.10.1 --pw="), std::string::npos) << log;
  EXPECT_EQ(log.find("S3cr3t"), std::string::npos) << log;
  EXPECT_EQ(binx::CmdText(bin), exe.string() + " --ip=127.0.10.1 --pw=");
}

TEST_F(BinxTest, DocumentOpenerComesFromPath) {
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  auto opener = tool("xdg-open", "bin");
  ::setenv("PATH", ("/nonexistent:" + (dir / "bin").string()).c_str(), 1);
  auto doc = binx::ForDocument((dir / "help-en.pdf").string());
  ::setenv("PATH", (dir / "empty").string().c_str(), 1);
  auto none = binx::ForDocument("x.pdf");
  ::setenv("PATH", oldPath.c_str(), 1);

  ASSERT_TRUE(doc.ok()) << doc.err;
  EXPECT_EQ(doc.value.Path, opener.string());
  EXPECT_EQ(doc.value.Params, std::vector<std::string>{(dir / "help-en.pdf").string()});
  EXPECT_EQ(none.err, "NG_BIN_PATH");
}

}  // namespace

namespace {

// A script runs as its interpreter; it still counts under its own short name
// (the system's document opener is such a script).
TEST_F(BinxTest, ScriptCountsUnderItsOwnName) {
  const std::string name = "s" + std::to_string(::getpid() % 100000) + ".sh";
  writeFile(dir / name, "#!/bin/sh\necho $$ > \"$0.pid\"\nsleep 30\n");
  ::chmod((dir / name).c_str(), 0755);
  binx::ExeBin bin{(dir / name).string(), {}};
  ASSERT_EQ(bin.Open(true, 5s), "");
  ASSERT_TRUE(testsupport::waitFor([&] { return readFile(dir / (name + ".pid")).ends_with("\n"); }));
  EXPECT_TRUE(bin.IsRunning());
  // The script leads its own session and process group: end it with its sleep.
  ::kill(-std::stoi(readFile(dir / (name + ".pid"))), SIGKILL);
  EXPECT_TRUE(testsupport::waitFor([&] { return !bin.IsRunning(); }));
}

}  // namespace
