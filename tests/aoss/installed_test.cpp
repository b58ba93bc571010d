// The update of a program installed by the package manager, and the release
// script whose uploads the update finds.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>

#include "aoss/update.h"
#include "support.h"
#include "update_sandbox.h"
#include "xlog/xlog.h"

using namespace testsupport;
using standin::md5Upper;

namespace {

// Runs a command line made of the test's own paths; answers its exit status.
int sh(const std::string& cmd) {
  int st = std::system(cmd.c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

class InstalledTest : public UpdateSandbox {
 protected:
  void SetUp() override {
    UpdateSandbox::SetUp();
    deps.watchdog = std::chrono::milliseconds(100);
    // The package's folder, outside the working directory (the user's).
    fs::create_directories(dir / "opt");
    deps.package = "corvex-test";
    deps.exe = (dir / "opt" / "Corvex-Ostrel").string();
    writeFile(deps.exe, "v1");
  }

  // A real package file named name, built by dpkg-deb.
  std::string makeDeb(const std::string& name, const std::string& version) {
    fs::path root = dir / ("deb-" + name + "-" + version);
    fs::create_directories(root / "DEBIAN");
    writeFile(root / "DEBIAN" / "control", "Package: " + name + "\nVersion: " + version +
                                               "\nArchitecture: all\nMaintainer: Test <t@example.org>\n"
                                               "Description: test package\n");
    fs::path out = dir / (name + "_" + version + ".deb");
    EXPECT_EQ(sh("dpkg-deb --root-owner-group --build " + root.string() + " " + out.string() + " >/dev/null"), 0);
    return readFile(out);
  }

  // An installer that records its arguments, then does what the case says.
  std::vector<std::string> installer(const std::string& action, int status) {
    writeFile("installer", "#!/bin/sh\nprintf '%s\\n' \"$@\" > installer-args\nls /proc/$$/fd > installer-fds\n" +
                               action + "\nexit " + std::to_string(status) + "\n");
    fs::permissions("installer", fs::perms(0755));
    return {(dir / "installer").string(), "install"};
  }
};

}  // namespace

TEST_F(InstalledTest, ComparesTheProgramWhereThePackagePutIt) {
  // A file in the user's folder that looks like the program is not it.
  writeFile("Corvex-Ostrel", "something else");
  srv->put("r7-cx-app", "Ostrel/Corvex-Ostrel_1", "v1", 1000);
  auto same = aoss::GetNewApp(deps);
  ASSERT_TRUE(same.ok()) << same.err;
  ASSERT_TRUE(same.value);
  EXPECT_EQ(same.value->MD5, md5Upper("v1"));
  EXPECT_EQ(same.value->NewName, "");

  srv->put("r7-cx-app", "Ostrel/Corvex-Ostrel_2", "v2", 2000);
  auto newer = aoss::GetNewApp(deps);
  ASSERT_TRUE(newer.ok()) << newer.err;
  EXPECT_EQ(newer.value->NewName, "Ostrel/Corvex-Ostrel_2");
  EXPECT_EQ(newer.value->NewMD5, md5Upper("v2"));
}

TEST_F(InstalledTest, PullTakesOnlyTheProgramsOwnPackage) {
  const std::string own = makeDeb("corvex-test", "2");
  const std::string foreign = makeDeb("other-program", "2");
  struct Case {
    const char* name;
    const char* object;  // what lies at the release's package key; nullptr: nothing
    std::string content;
    bool accepted;
  } cases[] = {
      {"own package", "Ostrel/deb/Corvex-Ostrel_2.deb", own, true},
      {"another program's package", "Ostrel/deb/Corvex-Ostrel_2.deb", foreign, false},
      {"not a package at all", "Ostrel/deb/Corvex-Ostrel_2.deb", "MZ not a package", false},
      {"release without a package", nullptr, "", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(store / "data");
    srv->put("r7-cx-app", "Ostrel/Corvex-Ostrel_2", "v2");
    if (c.object) srv->put("r7-cx-app", c.object, c.content);
    writeFile(aoss::kPackageFile, "an earlier download");
    FakeContext ctx;
    auto err = aoss::PullApp(&ctx, "Ostrel/Corvex-Ostrel_2", deps);
    if (c.accepted) {
      EXPECT_EQ(err, "");
      EXPECT_EQ(readFile(aoss::kPackageFile), c.content);
      EXPECT_FALSE(ctx.events("oss:pull").empty());
    } else {
      EXPECT_NE(err, "");
      EXPECT_FALSE(fs::exists(aoss::kPackageFile)) << "nothing the installer could be given";
    }
    // The replace script and program download are for copies outside a package.
    EXPECT_FALSE(fs::exists(aoss::kUpdateFile));
    EXPECT_FALSE(fs::exists(aoss::kScriptFile));
    EXPECT_EQ(readFile(deps.exe), "v1");
  }
}

TEST_F(InstalledTest, UpdateHandsThePackageToTheInstaller) {
  // The restart helper is recorded, not run: it would wait for this test.
  // It is started detached and UpdateApp does not wait for it: its record
  // takes its name only when whole.
  writeFile("restart-sh",
            "#!/bin/sh\nprintf '%s\\n' \"$@\" > restart-args.part\nls /proc/$$/fd > restart-fds\n"
            "mv restart-args.part restart-args\n");
  fs::permissions("restart-sh", fs::perms(0755));
  deps.sh = (dir / "restart-sh").string();
  const std::string replace = "printf v2 > " + deps.exe + ".new && mv " + deps.exe + ".new " + deps.exe;
  struct Case {
    const char* name;
    std::string action;
    int status;
    std::string wantErr;  // "*": any error
    bool quits;
  } cases[] = {
      {"consent refused", "", 126, "*", false},
      {"installation failed half-way", "", 100, "*", false},
      {"installer changed nothing", "", 0, "NG_PKG_UNCHANGED", false},
      {"program replaced", replace, 0, "", true},
  };
  // A descriptor of the program's own (as its listening socket) that is not
  // closed on exec: neither the installer nor the program started again may
  // hold it.
  const int kLeak = 57;
  ASSERT_EQ(::dup2(STDERR_FILENO, kLeak), kLeak);
  auto holdsLeak = [&](const char* listing) {
    const std::string text = "\n" + readFile(listing);
    EXPECT_NE(text.find("\n2\n"), std::string::npos) << "no descriptor listing in " << listing;
    return text.find("\n" + std::to_string(kLeak) + "\n") != std::string::npos;
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(deps.exe, "v1");
    writeFile(aoss::kPackageFile, "package");
    fs::remove("restart-args");
    deps.installer = installer(c.action, c.status);
    FakeContext ctx;
    *forced = false;
    auto err = aoss::UpdateApp(&ctx, deps);
    if (c.wantErr == "*") EXPECT_NE(err, "");
    else EXPECT_EQ(err, c.wantErr);
    EXPECT_EQ(readFile("installer-args"), "install\n" + (dir / aoss::kPackageFile).string() + "\n");
    EXPECT_EQ(ctx.quitCalls(), c.quits ? 1 : 0);
    // The restart helper and the last-resort watchdog run on their own
    // after the call has answered.
    if (c.quits) {
      EXPECT_TRUE(waitFor([] { return fs::exists("restart-fds") && !readFile("restart-args").empty(); }));
      EXPECT_TRUE(waitFor([&] { return forced->load(); })) << "the watchdog ends a program that did not quit";
    }
    EXPECT_EQ(fs::exists("restart-args"), c.quits);
    // A failed update keeps the download for another try.
    EXPECT_EQ(fs::exists(aoss::kPackageFile), !c.quits);
    EXPECT_FALSE(holdsLeak("installer-fds"));
    if (c.quits) {
      EXPECT_FALSE(holdsLeak("restart-fds"));
      EXPECT_EQ(readFile("restart-args"),
                "-c\n" + aoss::restartCommand("", 0, "")[2] + "\ncorvex-restart\n" + std::to_string(::getpid()) +
                    "\n" + deps.exe + "\n");
    } else {
      EXPECT_EQ(readFile(deps.exe), "v1");
      EXPECT_FALSE(*forced);
    }
  }
  ::close(kLeak);
  fs::remove(aoss::kPackageFile);
  FakeContext ctx;
  EXPECT_EQ(aoss::UpdateApp(&ctx, deps), "NG_NO_UPDATE");
}

TEST_F(InstalledTest, RestartWaitsForTheOldProgramToEnd) {
  writeFile("new-program", "#!/bin/sh\necho started > " + (dir / "restarted").string() + "\n");
  fs::permissions("new-program", fs::perms(0755));
  pid_t old = 0;
  char* sleepArgv[] = {const_cast<char*>("/bin/sleep"), const_cast<char*>("600"), nullptr};
  ASSERT_EQ(posix_spawn(&old, "/bin/sleep", nullptr, nullptr, sleepArgv, environ), 0);

  auto args = aoss::restartCommand("/bin/sh", old, (dir / "new-program").string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t helper = 0;
  ASSERT_EQ(posix_spawn(&helper, argv[0], nullptr, nullptr, argv.data(), environ), 0);

  EXPECT_FALSE(waitFor([&] { return fs::exists("restarted"); }, std::chrono::milliseconds(700)))
      << "started while the old program still ran";
  ::kill(old, SIGTERM);
  int st;
  ::waitpid(old, &st, 0);
  EXPECT_TRUE(waitFor([&] { return fs::exists("restarted"); }, std::chrono::seconds(5)));
  ::waitpid(helper, &st, 0);
}

TEST_F(InstalledTest, ReleaseScriptUploadIsFoundByTheUpdate) {
  // A build folder as far as the script reads it.
  fs::create_directories("build");
  writeFile("build/CMakeCache.txt", "CORVEX_EDITION:STRING=global\nCORVEX_CLOUD:STRING=local\n");
  const std::string program(300 * 1024, 'p');
  writeFile("Corvex-Ostrel_1.0.1+2", program);
  writeFile("pkg.deb", makeDeb("corvex-test", "1.0.1+2"));
  srv->put("r7-cx-app", "Ostrel/Corvex-Ostrel_1.0.0", "v1", 1000);

  auto release = [&](const std::string& id, const std::string& secret) {
    return sh("CORVEX_RELEASE_KEY_ID=" + id + " CORVEX_RELEASE_KEY_SECRET=" + secret + " " CORVEX_SOURCE_DIR
              "/scripts/release build --program Corvex-Ostrel_1.0.1+2 --deb pkg.deb --endpoint " +
              srv->endpoint() + " > release.out 2>&1");
  };
  // The program's own key may read, never write.
  EXPECT_NE(release(standin::kKeyId, standin::kSecret), 0);
  auto before = aoss::GetNewApp(deps);
  ASSERT_TRUE(before.ok()) << before.err;
  EXPECT_EQ(before.value->NewName, "") << "a refused upload left an object";

  ASSERT_EQ(release(standin::kWriterId, standin::kWriterSecret), 0) << readFile("release.out");
  auto found = aoss::GetNewApp(deps);
  ASSERT_TRUE(found.ok()) << found.err;
  EXPECT_EQ(found.value->NewName, "Ostrel/Corvex-Ostrel_1.0.1+2");
  // Uploaded in one piece: the entity tag is the program's MD5.
  EXPECT_EQ(found.value->NewMD5, md5Upper(program));

  // An installed copy finds the package that goes with the release.
  ASSERT_EQ(aoss::PullApp(nullptr, found.value->NewName, deps), "");
  EXPECT_EQ(readFile(aoss::kPackageFile), readFile("pkg.deb"));

  // The uploaded program, once running, sees no newer release.
  writeFile(deps.exe, program);
  auto current = aoss::GetNewApp(deps);
  ASSERT_TRUE(current.ok()) << current.err;
  EXPECT_EQ(current.value->NewName, "");
}
