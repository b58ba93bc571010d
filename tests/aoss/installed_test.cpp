// The update of a program installed by the package manager, and the release
// script whose uploads the update finds.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>

#include "aoss/update.h"
#include "support.h"
#include "unprivileged.h"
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

  void TearDown() override {
    for (const char* v : {"FAKE_PKEXEC_LOG", "FAKE_PKEXEC_MODE", "FAKE_PKEXEC_HELPER", "CORVEX_UPDATE_SPOOL",
                          "CORVEX_UPDATE_INSTALLER"})
      ::unsetenv(v);
    UpdateSandbox::TearDown();
  }

  // The built helper where the package puts it (beside the program, with
  // the package's marker), reached through the stand-in pkexec. The
  // stand-in runs it as an ordinary account when the tests run as root, so
  // that the helper works as it does without rights: its spool folder and
  // package installer are the test's. Answers the folder of its records.
  fs::path helperSetup() {
    fs::path h = dir / "h";
    fs::create_directories(h / "spool");
    fs::permissions(dir, fs::perms(0755));
    const fs::path helper = dir / "opt" / aoss::kHelperName;
    fs::copy_file(UPDATE_HELPER_BUILT, helper, fs::copy_options::overwrite_existing);
    fs::permissions(helper, fs::perms(0755));
    writeFile(dir / "opt" / "package-name", deps.package + "\n");
    std::string prefix;
    if (testsupport::Unprivileged::possible()) {
      user.emplace();
      for (auto& a : user->prefix()) prefix += a + " ";
    }
    writeFile(h / "run-helper", "#!/bin/sh\nexec " + prefix + helper.string() + " \"$@\"\n");
    fs::permissions(h / "run-helper", fs::perms(0755));
    writeFile(h / "pkexec.log", "");
    if (user) {
      user->own(h);
      user->own(dir / "opt");
    }
    ::setenv("FAKE_PKEXEC_LOG", (h / "pkexec.log").c_str(), 1);
    ::setenv("FAKE_PKEXEC_HELPER", (h / "run-helper").c_str(), 1);
    ::setenv("CORVEX_UPDATE_SPOOL", (h / "spool").c_str(), 1);
    ::setenv("CORVEX_UPDATE_INSTALLER", (h / "installer").c_str(), 1);
    deps.helper = {CORVEX_SOURCE_DIR "/tests/support/fake_pkexec/pkexec", helper.string()};
    return h;
  }

  // The package manager's stand-in: records its arguments, the package it
  // was given and its descriptors, then does what the case says.
  void writeInstaller(const fs::path& h, const std::string& action, int status) {
    const std::string at = h.string();
    writeFile(h / "installer", "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + at + "/installer-args\ncp \"$1\" " + at +
                                   "/installed.deb\nls /proc/$$/fd > " + at + "/installer-fds\n" + action + "\nexit " +
                                   std::to_string(status) + "\n");
    fs::permissions(h / "installer", fs::perms(0755));
    if (user) user->own(h / "installer");
  }

  std::optional<testsupport::Unprivileged> user;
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

TEST_F(InstalledTest, PullTakesOnlyTheProgramsOwnSignedPackage) {
  const std::string pkgKey = "Ostrel/deb/Corvex-Ostrel_2.deb";
  const std::string own = makeDeb("corvex-test", "2");
  const std::string older = makeDeb("corvex-test", "0.9");
  const std::string foreign = makeDeb("other-program", "2");
  deps.version = [] { return std::string("1.0"); };
  struct Case {
    const char* name;
    const char* object;  // what lies at the release's package key; nullptr: nothing
    std::string content;
    std::string sig;   // its .sig object; "" = none
    std::string want;  // "" = accepted
  } cases[] = {
      {"own package, signed", "Ostrel/deb/Corvex-Ostrel_2.deb", own, signer::sign(maker, pkgKey, own), ""},
      {"own package, unsigned", "Ostrel/deb/Corvex-Ostrel_2.deb", own, "", aoss::kNotTrusted},
      {"own package, signed with another key", "Ostrel/deb/Corvex-Ostrel_2.deb", own,
       signer::sign(signer::otherKey(), pkgKey, own), aoss::kNotTrusted},
      {"own package, the program's signature", "Ostrel/deb/Corvex-Ostrel_2.deb", own,
       signer::sign(maker, "Ostrel/Corvex-Ostrel_2", own), aoss::kNotTrusted},
      {"own package, older than the installed one", "Ostrel/deb/Corvex-Ostrel_2.deb", older,
       signer::sign(maker, pkgKey, older), aoss::kNotTrusted},
      {"another program's package, signed", "Ostrel/deb/Corvex-Ostrel_2.deb", foreign,
       signer::sign(maker, pkgKey, foreign), "NG_PKG_NAME"},
      {"not a package at all, signed", "Ostrel/deb/Corvex-Ostrel_2.deb", "MZ not a package",
       signer::sign(maker, pkgKey, "MZ not a package"), "NG_PKG_NAME"},
      {"release without a package", nullptr, "", "", "*"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(store / "data");
    publish("Ostrel/Corvex-Ostrel_2", "v2");
    if (c.object) srv->put("r7-cx-app", c.object, c.content);
    if (c.object && !c.sig.empty()) srv->put("r7-cx-app", std::string(c.object) + ".sig", c.sig);
    writeFile(aoss::kPackageFile, "an earlier download");
    writeFile(aoss::kPackageSigFile, "an earlier signature");
    FakeContext ctx;
    auto err = aoss::PullApp(&ctx, "Ostrel/Corvex-Ostrel_2", deps);
    if (c.want.empty()) {
      EXPECT_EQ(err, "");
      EXPECT_EQ(readFile(aoss::kPackageFile), c.content);
      // What the privileged step checks again.
      EXPECT_EQ(readFile(aoss::kPackageSigFile), pkgKey + "\n" + c.sig);
      EXPECT_FALSE(ctx.events("oss:pull").empty());
    } else {
      if (c.want == "*")
        EXPECT_NE(err, "");
      else
        EXPECT_EQ(err, c.want);
      EXPECT_FALSE(fs::exists(aoss::kPackageFile)) << "nothing the installer could be given";
      EXPECT_FALSE(fs::exists(aoss::kPackageSigFile));
      EXPECT_FALSE(fs::exists(std::string(aoss::kPackageFile) + ".temp"));
      EXPECT_EQ(aoss::UpdateApp(&ctx, deps), "NG_NO_UPDATE");
    }
    // The replace script and program download are for copies outside a package.
    EXPECT_FALSE(fs::exists(aoss::kUpdateFile));
    EXPECT_FALSE(fs::exists(aoss::kScriptFile));
    EXPECT_EQ(readFile(deps.exe), "v1");
  }
}

TEST_F(InstalledTest, UpdateGoesThroughTheHelperWhichChecksItsOwnCopy) {
  // The restart helper is recorded, not run: it would wait for this test.
  // It is started detached and UpdateApp does not wait for it: its record
  // takes its name only when whole.
  writeFile("restart-sh",
            "#!/bin/sh\nprintf '%s\\n' \"$@\" > restart-args.part\nls /proc/$$/fd > restart-fds\n"
            "mv restart-args.part restart-args\n");
  fs::permissions("restart-sh", fs::perms(0755));
  deps.sh = (dir / "restart-sh").string();
  const std::string pkgKey = "Ostrel/deb/Corvex-Ostrel_2.deb";
  const std::string own = makeDeb("corvex-test", "2");
  const std::string foreign = makeDeb("corvex-test", "3");
  const std::string replace = "printf v2 > " + deps.exe + ".new && mv " + deps.exe + ".new " + deps.exe;
  struct Case {
    const char* name;
    const char* pkexec;     // the stand-in's mode
    std::string action;     // what the package manager does
    int status;             // and its exit status
    std::string swappedIn;  // the user's package after the pull; "" = as pulled
    std::string wantErr;    // "*": any error
    bool installerRuns;
  } cases[] = {
      {"consent refused", "decline", replace, 0, "", "*", false},
      {"installation failed half-way", "allow", "", 100, "", "*", true},
      {"installer changed nothing", "allow", "", 0, "", "NG_PKG_UNCHANGED", true},
      {"package swapped after the pull", "allow", replace, 0, foreign, aoss::kNotTrusted, false},
      {"package cut after the pull", "allow", replace, 0, own.substr(0, own.size() / 2), aoss::kNotTrusted, false},
      {"program replaced", "allow", replace, 0, "", "", true},
  };
  std::string sigLine = signer::sign(maker, pkgKey, own);
  sigLine.pop_back();
  const fs::path helperEnv = helperSetup();
  const int kLeak = 57;
  ASSERT_EQ(::dup2(STDERR_FILENO, kLeak), kLeak);
  auto holdsLeak = [&](const fs::path& listing) {
    const std::string text = "\n" + readFile(listing);
    EXPECT_NE(text.find("\n2\n"), std::string::npos) << "no descriptor listing in " << listing;
    return text.find("\n" + std::to_string(kLeak) + "\n") != std::string::npos;
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(deps.exe, "v1");
    fs::remove_all(store / "data");
    publish("Ostrel/Corvex-Ostrel_2", "v2");
    publish(pkgKey, own);
    ASSERT_EQ(aoss::PullApp(nullptr, "Ostrel/Corvex-Ostrel_2", deps), "");
    if (!c.swappedIn.empty()) writeFile(aoss::kPackageFile, c.swappedIn);
    fs::remove("restart-args");
    fs::remove(helperEnv / "installer-args");
    writeInstaller(helperEnv, c.action, c.status);
    ::setenv("FAKE_PKEXEC_MODE", c.pkexec, 1);
    FakeContext ctx;
    *forced = false;
    auto err = aoss::UpdateApp(&ctx, deps);
    if (c.wantErr == "*")
      EXPECT_NE(err, "");
    else
      EXPECT_EQ(err, c.wantErr);
    // pkexec was asked for the fixed helper, with the key and signature the
    // pull checked.
    auto asked = readFile(helperEnv / "pkexec.log");
    EXPECT_TRUE(asked.ends_with(deps.helper[1] + "\tinstall\t" + pkgKey + "\t" + sigLine + "\n")) << asked;
    EXPECT_EQ(fs::exists(helperEnv / "installer-args"), c.installerRuns);
    if (c.installerRuns) {
      // The package manager got the helper's own copy, whole, never the user's file.
      auto args = readFile(helperEnv / "installer-args");
      EXPECT_TRUE(args.starts_with((helperEnv / "spool").string() + "/")) << args;
      EXPECT_EQ(readFile(helperEnv / "installed.deb"), own);
      EXPECT_FALSE(holdsLeak(helperEnv / "installer-fds"));
    }
    EXPECT_TRUE(fs::is_empty(helperEnv / "spool")) << "the helper's copy outlives it";
    EXPECT_EQ(ctx.quitCalls(), c.wantErr.empty() ? 1 : 0);
    if (c.wantErr.empty()) {
      EXPECT_TRUE(waitFor([] { return fs::exists("restart-fds") && !readFile("restart-args").empty(); }));
      EXPECT_TRUE(waitFor([&] { return forced->load(); })) << "the watchdog ends a program that did not quit";
      EXPECT_FALSE(holdsLeak("restart-fds"));
      EXPECT_EQ(readFile("restart-args"), "-c\n" + aoss::restartCommand("", 0, "")[2] + "\ncorvex-restart\n" +
                                              std::to_string(::getpid()) + "\n" + deps.exe + "\n");
      EXPECT_FALSE(fs::exists(aoss::kPackageFile));
    } else {
      EXPECT_FALSE(fs::exists("restart-args"));
      EXPECT_EQ(readFile(deps.exe), "v1");
      EXPECT_FALSE(*forced);
      // A refused package is gone; a failed installation keeps it for another try.
      EXPECT_EQ(fs::exists(aoss::kPackageFile), c.wantErr != aoss::kNotTrusted);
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
  // A build folder as far as the script reads it: the key its programs trust.
  fs::create_directories("build");
  writeFile("build/CMakeCache.txt",
            "CORVEX_EDITION:STRING=global\nCORVEX_CLOUD:STRING=local\n"
            "CORVEX_RELEASE_PUBKEY_USED:INTERNAL=" +
                deps.releaseKey + "\n");
  const std::string program(300 * 1024, 'p');
  writeFile("Corvex-Ostrel_1.0.1+2", program);
  writeFile("pkg.deb", makeDeb("corvex-test", "1.0.1+2"));
  publish("Ostrel/Corvex-Ostrel_1.0.0", "v1", 1000);
  // A private key that is not the build's.
  ASSERT_EQ(sh("openssl genpkey -algorithm ed25519 -out other.pem 2>/dev/null"), 0);

  auto release = [&](const std::string& id, const std::string& keySecret, const std::string& signingKey) {
    return sh("CORVEX_RELEASE_KEY_ID=" + id + " CORVEX_RELEASE_KEY_SECRET=" + keySecret +
              " CORVEX_RELEASE_SIGNING_KEY=" + signingKey +
              " " CORVEX_SOURCE_DIR "/scripts/release build --program Corvex-Ostrel_1.0.1+2 --deb pkg.deb --endpoint " +
              srv->endpoint() + " > release.out 2>&1");
  };
  const std::string testKey = CORVEX_SOURCE_DIR "/sim/keys/release-test.pem";
  struct Refused {
    const char* name;
    std::string id, secret, signingKey;
  } refused[] = {
      // The program's own key may read, never write.
      {"the program's storage key", standin::kKeyId, standin::kSecret, testKey},
      {"no signing key", standin::kWriterId, standin::kWriterSecret, "''"},
      {"a signing key that is no file", standin::kWriterId, standin::kWriterSecret, (dir / "none.pem").string()},
      {"a signing key the build does not trust", standin::kWriterId, standin::kWriterSecret, "other.pem"},
  };
  for (auto& r : refused) {
    SCOPED_TRACE(r.name);
    EXPECT_NE(release(r.id, r.secret, r.signingKey), 0);
    auto before = aoss::GetNewApp(deps);
    ASSERT_TRUE(before.ok()) << before.err;
    EXPECT_EQ(before.value->NewName, "") << "a refused release left an object";
    EXPECT_FALSE(fs::exists(store / "data" / "r7-cx-app" / "Ostrel%2Fdeb%2FCorvex-Ostrel_1.0.1%2B2.deb"));
  }

  ASSERT_EQ(release(standin::kWriterId, standin::kWriterSecret, testKey), 0) << readFile("release.out");
  deps.version = [] { return std::string("1.0.0"); };
  auto found = aoss::GetNewApp(deps);
  ASSERT_TRUE(found.ok()) << found.err;
  EXPECT_EQ(found.value->NewName, "Ostrel/Corvex-Ostrel_1.0.1+2");
  // Uploaded in one piece: the entity tag is the program's MD5.
  EXPECT_EQ(found.value->NewMD5, md5Upper(program));

  // An installed copy takes the package that goes with the release.
  ASSERT_EQ(aoss::PullApp(nullptr, found.value->NewName, deps), "");
  EXPECT_EQ(readFile(aoss::kPackageFile), readFile("pkg.deb"));
  // A copy outside a package takes the program.
  aoss::Deps plain = deps;
  plain.package.clear();
  ASSERT_EQ(aoss::PullApp(nullptr, found.value->NewName, plain), "");
  EXPECT_EQ(readFile(aoss::kUpdateFile), program);

  // The uploaded program, once running, sees no newer release.
  writeFile(deps.exe, program);
  auto current = aoss::GetNewApp(deps);
  ASSERT_TRUE(current.ok()) << current.err;
  EXPECT_EQ(current.value->NewName, "");
}
