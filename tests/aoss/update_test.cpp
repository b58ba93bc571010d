#include "aoss/update.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <regex>
#include <sstream>

#include "app/app.h"
#include "embed/embed.h"
#include "support.h"
#include "update_sandbox.h"
#include "xlog/xlog.h"

using namespace testsupport;
using standin::md5Upper;

namespace {

// Splits at newlines. A final newline adds no empty entry and empty text gives an empty list, but
// a blank line in the middle is kept.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// A name that begins with the product name and no other process carries.
std::string uniqueTarget() {
  // The process id keeps test processes that run side by side apart, the counter keeps cases
  // within one process apart. The "x" stops the two numbers from running together: without it, id
  // 12 with count 3 and id 1 with count 23 would both end in "123".
  static int n = 0;
  return "Corvex-t" + std::to_string(::getpid()) + "x" + std::to_string(++n);
}

class UpdateTest : public UpdateSandbox {
 protected:
  std::string appLog() { return readFile(dir / "logs" / "app.log"); }
};

}  // namespace

TEST_F(UpdateTest, OffersTheNewestReleaseDirectlyInThePrefix) {
  struct Object {
    std::string key, content;
    std::time_t mtime;
  };
  struct Case {
    const char* name;
    std::vector<Object> objects;
    std::string local;
    std::string wantKey;       // "" = nothing offered
    std::string running = "";  // the running program's version; "" = cannot be told
  } cases[] = {
      {"equal digest offers nothing",
       {{"Ostrel/", "", 1000}, {"Ostrel/Corvex-2.exe", "v2", 3000}, {"Ostrel/Corvex-1.exe", "v1", 2000}},
       "v2",
       ""},
      {"later wins whatever the names",
       {{"Ostrel/Corvex-a.exe", "new", 3000}, {"Ostrel/Corvex-z.exe", "old", 2000}},
       "old",
       "Ostrel/Corvex-a.exe"},
      {"sub-folder and zero-size objects never offered",
       {{"Ostrel/", "", 9000},
        {"Ostrel/Corvex-1.exe", "v1", 2000},
        {"Ostrel/beta/Corvex-9.exe", "v9", 8000},
        {"Ostrel/Corvex-empty.exe", "", 7000},
        {"Other/Corvex-x.exe", "x", 9500}},
       "v0",
       "Ostrel/Corvex-1.exe"},
      {"only the folder placeholder", {{"Ostrel/", "", 1000}}, "v0", ""},
      {"a signature object is never a release",
       {{"Ostrel/Corvex_1.2", "v12", 2000}, {"Ostrel/Corvex_1.2.sig", "c2ln", 3000}},
       "v0",
       "Ostrel/Corvex_1.2"},
      {"an old release uploaded again is not offered",
       {{"Ostrel/Corvex_1.1", "v11", 2000}, {"Ostrel/Corvex_0.9", "v09", 3000}},
       "v0",
       "Ostrel/Corvex_1.1",
       "1.0.0"},
      {"an older release uploaded after a newer one is not the newest",
       {{"Ostrel/Corvex_1.10", "v110", 2000}, {"Ostrel/Corvex_1.9", "v19", 3000}, {"Ostrel/Corvex-x.exe", "x", 1000}},
       "v0",
       "Ostrel/Corvex_1.10",
       "1.0.0"},
      {"only older releases: nothing", {{"Ostrel/Corvex_0.9", "v09", 3000}}, "v0", "", "1.0.0"},
      {"versions not told by the name are offered",
       {{"Ostrel/Corvex-9.exe", "v9", 3000}},
       "v0",
       "Ostrel/Corvex-9.exe",
       "1.0.0"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(store / "data");
    for (auto& o : c.objects) srv->put("r7-cx-app", o.key, o.content, o.mtime);
    writeFile("Corvex-Ostrel", c.local);
    deps.version = [v = c.running] { return v; };

    auto r = aoss::GetNewApp(deps);
    ASSERT_TRUE(r.ok()) << r.err;
    ASSERT_TRUE(r.value.has_value());
    EXPECT_EQ(r.value->MD5, md5Upper(c.local));
    EXPECT_EQ(r.value->NewName, c.wantKey);
    if (c.wantKey.empty()) {
      EXPECT_EQ(r.value->NewMD5, "");
    } else {
      std::string content;
      for (auto& o : c.objects)
        if (o.key == c.wantKey) content = o.content;
      // The service quotes its entity tags; the record carries the bare digest.
      EXPECT_EQ(r.value->NewMD5, md5Upper(content));
      EXPECT_NE(appLog().find("msg=\"find new app\" \"app md5\"=" + md5Upper(c.local)), std::string::npos) << appLog();
    }
    EXPECT_EQ(r.value->toJson(),
              (nlohmann::json{{"md5", r.value->MD5}, {"new_md5", r.value->NewMD5}, {"new_name", r.value->NewName}}));
  }
}

TEST_F(UpdateTest, HashesTheFirstProgramInNameOrder) {
  srv->put("r7-cx-app", "Ostrel/Corvex.exe", "release", 1000);
  // Corvex-b is written first so that creation order cannot give the right answer by chance.
  // "Corve" sorts before both and would be picked if the whole prefix were not required.
  writeFile("Corvex-b", "other");
  writeFile("Corvex-a", "release");
  writeFile("Corve", "too short");
  writeFile("corvex-0", "wrong case");
  auto main = aoss::GetAppMain();
  ASSERT_TRUE(main.ok());
  EXPECT_EQ(main.value, "Corvex-a");
  auto r = aoss::GetNewApp(deps);
  ASSERT_TRUE(r.ok()) << r.err;
  EXPECT_EQ(r.value->MD5, md5Upper("release"));
  // Nothing is offered because Corvex-a equals the release. Had Corvex-b been hashed, the digests
  // would differ and Corvex.exe would be named here.
  EXPECT_EQ(r.value->NewName, "");
}

TEST_F(UpdateTest, NoLocalProgramMeansNoRecordAndNoError) {
  ::setenv("OSS_BUCKET", "", 1);  // not even consulted
  auto r = aoss::GetNewApp(deps);
  EXPECT_TRUE(r.ok()) << r.err;
  EXPECT_FALSE(r.value.has_value());
  EXPECT_NE(appLog().find("GetAppMain err. file node exist"), std::string::npos);
  // The lookup itself does report an error; GetNewApp only logs it and answers with an empty
  // value, so callers must check for a value as well as for an error.
  EXPECT_EQ(aoss::GetAppMain().err, "app file not exist");
}

TEST_F(UpdateTest, SettingErrors) {
  writeFile("Corvex-Ostrel", "v1");
  srv->put("r7-cx-app", "Ostrel/Corvex.exe", "v2");

  ::setenv("OSS_BUCKET", "", 1);
  EXPECT_EQ(aoss::GetOssBucket().err, "NG_OSS_ENV");
  EXPECT_NE(appLog().find("level=ERROR msg=\"lack env bucket_name.\""), std::string::npos);

  ::setenv("OSS_BUCKET", "r7-cx-app", 1);
  ::setenv("OSS_PREFIX", "", 1);
  EXPECT_EQ(aoss::GetNewApp(deps).err, "NG_OSS_PREFIX");

  // A refused signature: the service's reason is what the caller gets.
  ::setenv("OSS_PREFIX", "Ostrel/", 1);
  // This takes effect without rebuilding deps, because the sandbox's bucket function reads the
  // member each time it is called.
  secret = "wrongsecretkey0000000000000001";
  auto r = aoss::GetNewApp(deps);
  EXPECT_NE(r.err.find("SignatureDoesNotMatch"), std::string::npos) << r.err;
  auto p = aoss::PullApp(nullptr, "Ostrel/Corvex.exe", deps);
  EXPECT_NE(p.find("SignatureDoesNotMatch"), std::string::npos) << p;
  EXPECT_FALSE(fs::exists("update.exe"));
}

TEST_F(UpdateTest, PullWritesReleaseAndScriptWithProgress) {
  std::string release(1 << 20, 'r');
  publish("Ostrel/Corvex-2.exe", release);
  FakeContext ctx;
  ASSERT_EQ(aoss::PullApp(&ctx, "Ostrel/Corvex-2.exe", deps), "");

  EXPECT_EQ(readFile("update.exe"), release);
  EXPECT_FALSE(fs::exists("update.exe.temp"));
  auto script = embed::file("cmd/update.sh");
  ASSERT_TRUE(script);
  EXPECT_EQ(readFile("update.sh"), std::string(*script));
  EXPECT_EQ(fs::status("update.sh").permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(fs::status("update.exe").permissions() & fs::perms::all, fs::perms(0755));

  auto ev = ctx.events("oss:pull");
  ASSERT_FALSE(ev.empty());
  for (auto& e : ev) {
    ASSERT_EQ(e.values.size(), 1u);
    ASSERT_EQ(e.values[0].size(), 2u);
    EXPECT_EQ(e.values[0][1], release.size());
  }
  EXPECT_EQ(ev.back().values, nlohmann::json::array({nlohmann::json::array({release.size(), release.size()})}));
}

TEST_F(UpdateTest, FailedPullLeavesNothingToInstallAndARetryOverwrites) {
  std::string release(1 << 20, 'n');
  publish("Ostrel/Corvex-2.exe", release);
  writeFile("Corvex-Ostrel", "v1");
  // A corrupted body without a CRC-64 to tell is caught by the listed digest.
  for (const char* fault : {"badcrc", "cut", "corrupt"}) {
    SCOPED_TRACE(fault);
    // An earlier pull's files are there.
    writeFile("update.exe", "earlier release");
    writeFile("update.sh", "earlier script");
    srv->fault("Ostrel/Corvex-2.exe", fault);
    FakeContext ctx;
    auto err = aoss::PullApp(&ctx, "Ostrel/Corvex-2.exe", deps);
    EXPECT_NE(err, "");
    if (std::string(fault) == "corrupt") {
      EXPECT_NE(err.find("MD5 mismatch"), std::string::npos) << err;
    }
    EXPECT_FALSE(fs::exists("update.exe"));
    EXPECT_FALSE(fs::exists("update.exe.temp"));
    // Nothing left for the install step to put in place.
    EXPECT_EQ(aoss::UpdateApp(&ctx, deps), "NG_NO_UPDATE");
    EXPECT_EQ(ctx.quitCalls(), 0);
  }
  srv->clearFaults();
  ASSERT_EQ(aoss::PullApp(nullptr, "Ostrel/Corvex-2.exe", deps), "");
  EXPECT_EQ(readFile("update.exe"), release);
  EXPECT_EQ(readFile("update.sh"), std::string(*embed::file("cmd/update.sh")));
}

TEST_F(UpdateTest, UpdateRefusals) {
  FakeContext ctx;
  writeFile("help-en.pdf", "manual");
  // The refusals are met in the order UpdateApp checks: first a local program, then update.exe,
  // then a script that starts. Each step below supplies what the previous answer lacked.
  EXPECT_EQ(aoss::UpdateApp(&ctx, deps), "NG_MAIN");

  writeFile("Corvex-Ostrel", "v1");
  EXPECT_EQ(aoss::UpdateApp(&ctx, deps), "NG_NO_UPDATE");

  // A script that cannot run is answered and the program keeps running.
  writeFile("update.exe", "v2");
  auto err = aoss::UpdateApp(&ctx, deps);
  EXPECT_NE(err, "");
  EXPECT_EQ(ctx.quitCalls(), 0);
  EXPECT_FALSE(*forced);
  // The manual is gone although all three calls failed, so its removal does not depend on a
  // successful update.
  EXPECT_FALSE(fs::exists("help-en.pdf"));
}

namespace {

// The running program: a real executable under the target's name.
pid_t startProgram(const std::string& name) {
  // A copy is needed so that the process runs from a file with the target's name, which is also
  // the file the script later replaces. The 600 seconds outlast the waits in the cases, so the
  // program does not end by itself.
  fs::copy_file("/bin/sleep", name);
  std::string path = "./" + name;
  char* argv[] = {path.data(), const_cast<char*>("600"), nullptr};
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
  return pid;
}

// Quitting ends the program, as the window's close would.
class QuittingContext : public FakeContext {
 public:
  pid_t program = -1;
  bool endsOnQuit = true;
  void quit() override {
    FakeContext::quit();
    // The program is a child of the test, so it must be collected after the signal or it would
    // linger as a zombie. Setting the id to -1 keeps a second quit from signalling a reused id,
    // and the check above zero matters because kill() with -1 addresses every process it may
    // signal.
    if (endsOnQuit && program > 0) {
      ::kill(program, SIGTERM);
      int st;
      ::waitpid(program, &st, 0);
      program = -1;
    }
  }
};

const std::regex kLine(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] (.*)$)");

std::vector<std::string> messages(const std::string& log) {
  std::vector<std::string> out;
  for (auto& l : lines(log)) {
    std::smatch m;
    // A line without the time stamp is reported but does not stop the function. It goes into the
    // list as an empty string, so the positions of the other messages stay the same.
    EXPECT_TRUE(std::regex_match(l, m, kLine)) << l;
    out.push_back(m[1]);
  }
  return out;
}

}  // namespace

TEST_F(UpdateTest, FullCycleReplacesAndRestartsTheProgram) {
  const std::string target = uniqueTarget();
  publish("Ostrel/Corvex-2.exe", "#!/bin/sh\necho started > new-started\n");
  QuittingContext ctx;
  ctx.program = startProgram(target);
  ASSERT_EQ(aoss::PullApp(&ctx, "Ostrel/Corvex-2.exe", deps), "");

  EXPECT_EQ(aoss::UpdateApp(&ctx, deps), "");
  EXPECT_EQ(ctx.quitCalls(), 1);
  EXPECT_TRUE(waitFor([&] { return forced->load(); })) << "the watchdog ends a program that outlives its quit";
  EXPECT_NE(appLog().find("level=ERROR msg=\"update timeout force exit.\""), std::string::npos);

  ASSERT_TRUE(waitFor([&] { return !fs::exists("update.sh"); }, std::chrono::seconds(20)))
      << readFile("logs/upgrade.log");
  EXPECT_EQ(readFile("new-started"), "started\n");
  EXPECT_EQ(readFile(target), "#!/bin/sh\necho started > new-started\n");
  EXPECT_FALSE(fs::exists("update.exe"));

  auto msgs = messages(readFile("logs/upgrade.log"));
  std::vector<std::string> want = {"Starting the update for the new App",
                                   "Hidden mode: checking if " + target + " is running"};
  for (std::size_t i = 2; i < msgs.size() && msgs[i] == "The app '" + target + "' is running. Waiting..."; ++i)
    want.push_back(msgs[i]);
  EXPECT_LE(want.size(), 2u + 4u) << "ended within four checks, so never forced";
  want.push_back("The app '" + target + "' is not running. Proceeding to update.");
  want.push_back("Replaced 'update.exe' with '" + target + "'");
  want.push_back("Successfully started '" + target + "'");
  EXPECT_EQ(msgs, want);
}

TEST_F(UpdateTest, ProgramThatDoesNotEndIsForceStoppedFromTheFifthCheck) {
  const std::string target = uniqueTarget();
  publish("Ostrel/Corvex-2.exe", "#!/bin/sh\necho started > new-started\n");
  QuittingContext ctx;
  ctx.endsOnQuit = false;
  pid_t program = startProgram(target);
  ctx.program = program;
  ASSERT_EQ(aoss::PullApp(&ctx, "Ostrel/Corvex-2.exe", deps), "");
  EXPECT_EQ(aoss::UpdateApp(&ctx, deps), "");

  ASSERT_TRUE(waitFor([&] { return !fs::exists("update.sh"); }, std::chrono::seconds(30)))
      << readFile("logs/upgrade.log");
  int st = 0;
  ASSERT_EQ(::waitpid(program, &st, 0), program);
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL);
  EXPECT_EQ(readFile("new-started"), "started\n");

  const std::string waiting = "The app '" + target + "' is running. Waiting...";
  std::vector<std::string> want = {"Starting the update for the new App",
                                   "Hidden mode: checking if " + target + " is running",
                                   waiting,
                                   waiting,
                                   waiting,
                                   waiting,
                                   waiting,
                                   "App still running after 5s, attempting to force close!",
                                   "The app '" + target + "' is not running. Proceeding to update.",
                                   "Replaced 'update.exe' with '" + target + "'",
                                   "Successfully started '" + target + "'"};
  EXPECT_EQ(messages(readFile("logs/upgrade.log")), want);
}

TEST_F(UpdateTest, ScriptReportsAFailedReplace) {
  // Stage 2 run by hand with nothing to move: the error names the system's reason.
  auto script = embed::file("cmd/update.sh");
  writeFile("update.sh", std::string(*script));
  // system() returns a wait status, not the exit code: 256 is exit code 1 shifted left by eight
  // bits.
  ASSERT_EQ(std::system("/bin/sh update.sh h Corvex-none-running >/dev/null 2>&1"), 256);
  auto msgs = messages(readFile("logs/upgrade.log"));
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[1], "The app 'Corvex-none-running' is not running. Proceeding to update.");
  EXPECT_TRUE(msgs[2].starts_with("Error: Failed to move update.exe -> Corvex-none-running (")) << msgs[2];
  EXPECT_NE(msgs[2].find("No such file or directory"), std::string::npos) << msgs[2];
  EXPECT_TRUE(fs::exists("update.sh")) << "a failed replace keeps the script";
}

TEST_F(UpdateTest, BoundMethodsFoldErrorsIntoAcks) {
  // No shell context: none of these calls gets as far as needing one.
  app::App a("Corvex2_GLOBAL");
  auto call = [&](const char* name, nlohmann::json args) {
    auto* b = app::findBinding(name);
    EXPECT_NE(b, nullptr) << name;
    EXPECT_TRUE(app::argsMatch(*b, args));
    return b->call(a, args);
  };

  // A missing program and a failure both give null data, so only err tells the two apart.
  EXPECT_EQ(call("GetNewApp", nlohmann::json::array()), (nlohmann::json{{"data", nullptr}, {"err", ""}}));

  writeFile("Corvex-Ostrel", "v1");
  ::setenv("OSS_BUCKET", "", 1);
  EXPECT_EQ(call("GetNewApp", nlohmann::json::array()), (nlohmann::json{{"data", nullptr}, {"err", "NG_OSS_ENV"}}));
  EXPECT_EQ(call("PullApp", {"Ostrel/x"}), (nlohmann::json{{"data", nullptr}, {"err", "NG_OSS_ENV"}}));
  EXPECT_NE(appLog().find("level=ERROR msg=\"pull cx app err.\" err=NG_OSS_ENV"), std::string::npos) << appLog();
  EXPECT_NE(appLog().find("level=ERROR msg=\"App Err ack\" err=NG_OSS_ENV"), std::string::npos) << appLog();

  // The process's bucket is made from the build's settings; the prefix check
  // comes before any request.
  ::setenv("OSS_BUCKET", "r7-cx-app", 1);
  ::setenv("OSS_PREFIX", "", 1);
  EXPECT_EQ(call("GetNewApp", nlohmann::json::array()), (nlohmann::json{{"data", nullptr}, {"err", "NG_OSS_PREFIX"}}));

  EXPECT_EQ(call("UpdateApp", nlohmann::json::array()), (nlohmann::json{{"data", nullptr}, {"err", "NG_NO_UPDATE"}}));
  // With the local program gone the answer changes from NG_NO_UPDATE to NG_MAIN, although
  // update.exe is still missing: the program is looked for first.
  fs::remove("Corvex-Ostrel");
  EXPECT_EQ(call("UpdateApp", nlohmann::json::array()), (nlohmann::json{{"data", nullptr}, {"err", "NG_MAIN"}}));
  auto log = appLog();
  EXPECT_NE(log.find("level=INFO msg=\"[APP]UpdateApp called\""), std::string::npos) << log;
  EXPECT_NE(log.find("level=INFO msg=\"[APP]UpdateApp Ret\" err=NG_MAIN"), std::string::npos) << log;
}

TEST_F(UpdateTest, PullKeepsOnlyWhatTheMakerSignedForThatName) {
  const std::string key = "Ostrel/Corvex-Ostrel_2.0.0";
  const std::string release = "#!/bin/sh\necho release 2\n" + std::string(200000, 'x');
  deps.version = [] { return std::string("1.0.0"); };
  struct Case {
    const char* name;
    std::string key;
    std::string sig;  // the .sig object's content; "" = none
    bool accepted;
  } cases[] = {
      {"unsigned", key, "", false},
      {"signed with another key", key, signer::sign(signer::otherKey(), key, release), false},
      {"a signature of another name", key, signer::sign(maker, "Ostrel/Corvex-Ostrel_2.0.1", release), false},
      {"a signature of other bytes", key, signer::sign(maker, key, release + "\n"), false},
      {"not a signature", key, "not base64 at all\n", false},
      {"older than the running program", "Ostrel/Corvex-Ostrel_0.9.0",
       signer::sign(maker, "Ostrel/Corvex-Ostrel_0.9.0", release), false},
      {"signed by the maker", key, signer::sign(maker, key, release), true},
      {"the same version again", "Ostrel/Corvex-Ostrel_1.0.0",
       signer::sign(maker, "Ostrel/Corvex-Ostrel_1.0.0", release), true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(store / "data");
    srv->put("r7-cx-app", c.key, release);
    if (!c.sig.empty()) srv->put("r7-cx-app", c.key + ".sig", c.sig);
    writeFile("Corvex-Ostrel", "v1");
    writeFile("update.exe", "an earlier download");
    FakeContext ctx;
    auto err = aoss::PullApp(&ctx, c.key, deps);
    if (c.accepted) {
      EXPECT_EQ(err, "");
      EXPECT_EQ(readFile("update.exe"), release);
      continue;
    }
    EXPECT_EQ(err, aoss::kNotTrusted);
    EXPECT_FALSE(fs::exists("update.exe"));
    EXPECT_FALSE(fs::exists("update.exe.temp"));
    EXPECT_EQ(aoss::UpdateApp(&ctx, deps), "NG_NO_UPDATE") << "nothing to install";
    EXPECT_EQ(ctx.quitCalls(), 0);
    EXPECT_EQ(readFile("Corvex-Ostrel"), "v1");
    EXPECT_NE(appLog().find("msg=\"pull cx app err.\" err=NG_APP_SIGN key=" + c.key), std::string::npos) << appLog();
  }
}

TEST_F(UpdateTest, DownloadBeyondItsBoundsIsRefused) {
  const std::string release(2 << 20, 'b');
  publish("Ostrel/Corvex-2.exe", release);
  struct Case {
    const char* name;
    const char* fault;  // "" = none
    std::int64_t maxBytes;
    std::chrono::milliseconds maxTime;
    std::string want;
  } cases[] = {
      {"larger than allowed, length announced", "", 1 << 20, std::chrono::milliseconds(0), aoss::kTooBig},
      {"larger than allowed, length not announced", "nolength", 1 << 20, std::chrono::milliseconds(0), aoss::kTooBig},
      {"slower than allowed", "slow", 0, std::chrono::milliseconds(400), aoss::kTooSlow},
      {"exactly the size allowed", "nolength", 2 << 20, std::chrono::milliseconds(0), ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    srv->clearFaults();
    if (*c.fault) srv->fault("Ostrel/Corvex-2.exe", c.fault);
    deps.maxBytes = c.maxBytes;
    deps.maxTime = c.maxTime;
    writeFile("update.exe", "an earlier download");
    auto err = aoss::PullApp(nullptr, "Ostrel/Corvex-2.exe", deps);
    EXPECT_EQ(err, c.want);
    EXPECT_FALSE(fs::exists("update.exe.temp"));
    EXPECT_EQ(fs::exists("update.exe"), c.want.empty());
  }
}

TEST(UpdateLimits, FromTheirSettings) {
  using std::chrono::minutes;
  struct Case {
    const char* mb;
    const char* mins;
    std::int64_t bytes;
    minutes time;
  } cases[] = {
      {nullptr, nullptr, 1024LL << 20, minutes(30)}, {"", "", 1024LL << 20, minutes(30)},
      {"64", "5", 64LL << 20, minutes(5)},           {"0", "-1", 1024LL << 20, minutes(30)},
      {"12MB", "1.5", 1024LL << 20, minutes(30)},    {"99999999999999", "7", 1024LL << 20, minutes(7)},
  };
  for (auto& c : cases) {
    auto l = aoss::limitsFrom(c.mb, c.mins);
    EXPECT_EQ(l.maxBytes, c.bytes) << (c.mb ? c.mb : "unset");
    EXPECT_EQ(l.maxTime, c.time) << (c.mins ? c.mins : "unset");
  }
}
