// The update helper: what it accepts, what it takes from its environment
// with and without rights, and the built program refusing every package the
// maker did not sign for that name, whatever the caller says.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <optional>

#include "aoss/helper/helper.h"
#include "aoss/release.h"
#include "aoss/update.h"
#include "signer.h"
#include "support.h"
#include "unprivileged.h"

extern char** environ;

namespace {

using testsupport::readFile;
using testsupport::writeFile;
namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// The signature covers this name as well as the bytes, so a test that changes the key must sign
// again under the new one.
const std::string kKey = "Ostrel/deb/Corvex-Ostrel_2.deb";

// Drops the last character of the signer's output, because the helper takes the signature as a
// single argument and refuses one with a newline at its end.
std::string sigLine(const signer::Key& k, const std::string& name, const std::string& data) {
  auto s = signer::sign(k, name, data);
  s.pop_back();
  return s;
}

TEST(UpdateHelperRules, OnlyInstallWithAPackageKeyAndASignature) {
  const std::string sig = sigLine(signer::testKey(), kKey, "x");
  auto ok = aoss::helper::Check({"install", kKey, sig});
  ASSERT_TRUE(ok.ok()) << ok.err;
  EXPECT_EQ(ok.value.key, kKey);
  EXPECT_EQ(ok.value.sig, sig);
  // Each call strays from the accepted one in one respect, so a rule that is lost shows up as one
  // named failure. The long key is four characters over kMaxKey although its ending is right, and
  // the long signature uses only base64 letters, so its length has to be refused.
  const std::vector<Args> bad = {
      {},
      {"--help"},
      {"INSTALL", kKey, sig},
      {"remove", kKey, sig},
      {"install"},
      {"install", kKey},
      {"install", kKey, sig, "/tmp/other.deb"},
      {"install", "", sig},
      {"install", "Ostrel/Corvex-Ostrel_2", sig},
      {"install", "Ostrel/deb/a\nb.deb", sig},
      {"install", std::string(aoss::helper::kMaxKey, 'k') + ".deb", sig},
      {"install", kKey, ""},
      {"install", kKey, sig + "\n"},
      {"install", kKey, "$(reboot)"},
      {"install", kKey, std::string(aoss::kMaxSigObject + 4, 'A')},
  };
  for (auto& args : bad) {
    // Arguments are cut to 40 characters to keep the message readable for the two overlong cases.
    std::string shown;
    for (auto& a : args) shown += "[" + a.substr(0, 40) + "]";
    EXPECT_FALSE(aoss::helper::Check(args).ok()) << shown;
  }
}

TEST(UpdateHelperRules, WithRightsNothingComesFromTheCallersEnvironment) {
  const Args env{"CORVEX_UPDATE_SPOOL=/tmp/mine", "CORVEX_UPDATE_INSTALLER=/tmp/evil", "PATH=/tmp/evil:/usr/bin",
                 "LD_PRELOAD=/tmp/x.so"};
  // The first argument is the user id, and 0 stands for root. The spool, the installer and the
  // whole environment are then fixed values; neither PATH nor LD_PRELOAD from the list may show up
  // in what the package manager gets.
  auto root = aoss::helper::SettingFor(0, env);
  EXPECT_EQ(root.spool, "/var/cache/corvex-update");
  // The package manager asks nothing and takes no downgrade.
  EXPECT_EQ(root.installer, (Args{"/usr/bin/apt-get", "install", "--yes", "--no-remove"}));
  EXPECT_EQ(root.env, (Args{"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C",
                            "DEBIAN_FRONTEND=noninteractive"}));

  // An ordinary user gains no rights from these settings, so they are taken as given and the
  // environment is passed on whole. The program tests below depend on this to put their own spool
  // and installer in place.
  auto plain = aoss::helper::SettingFor(1000, env);
  EXPECT_EQ(plain.spool, "/tmp/mine");
  EXPECT_EQ(plain.installer, Args{"/tmp/evil"});
  EXPECT_EQ(plain.env, env);
  // TMPDIR serves as the spool when CORVEX_UPDATE_SPOOL is not set.
  EXPECT_EQ(aoss::helper::SettingFor(1000, {"TMPDIR=/var/tmp"}).spool, "/var/tmp");
}

// The built helper beside a "package-name" marker, as the package installs
// it, run as an ordinary account where possible so that even a wrongly
// accepted package could not reach the system.
class UpdateHelperProgram : public testsupport::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    // The accepted case needs a signature that the built-in key confirms. With any other key it
    // could not pass, so the test is skipped; the skip also leaves SetUp here, before any file is
    // made.
    if (aoss::builtInKey() != signer::publicKey(maker)) GTEST_SKIP() << "this build trusts another release key";
    // Another account must be able to pass through the sandbox folder to reach the helper in it.
    fs::permissions(dir, fs::perms(0755));
    fs::create_directories(dir / "opt");
    fs::create_directories(dir / "work" / "spool");
    fs::copy_file(UPDATE_HELPER_BUILT, dir / "opt" / aoss::kHelperName);
    writeFile(dir / "opt" / "package-name", "corvex-test\n");
    // Stands in for the package manager: it records its arguments one per line, copies the package
    // it was given and exits with INSTALLER_STATUS, or 0 when that is unset. It takes the package
    // as its first argument, which holds because an installer set through the environment gets no
    // options before it.
    writeFile(dir / "work" / "installer", "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + (dir / "work" / "args").string() +
                                              "\ncp \"$1\" " + (dir / "work" / "installed.deb").string() +
                                              "\nexit ${INSTALLER_STATUS:-0}\n");
    fs::permissions(dir / "work" / "installer", fs::perms(0755));
    if (testsupport::Unprivileged::possible()) {
      user.emplace();
      // Only the work folder changes hands, since the spool and the installer's records are
      // written there. The helper and its marker in "opt" stay with the account that runs the
      // test.
      user->own(dir / "work");
    }
  }

  // Builds a package that holds nothing but its control data and returns its bytes, not its path,
  // because the helper reads a package from its input. The name and version are part of both
  // paths, so several packages can be built in one sandbox.
  std::string makeDeb(const std::string& name, const std::string& version) {
    fs::path root = dir / ("deb-" + name + "-" + version);
    fs::create_directories(root / "DEBIAN");
    writeFile(root / "DEBIAN" / "control", "Package: " + name + "\nVersion: " + version +
                                               "\nArchitecture: all\nMaintainer: Test <t@example.org>\n"
                                               "Description: test package\n");
    fs::path out = dir / (name + "_" + version + ".deb");
    EXPECT_EQ(
        std::system(
            ("dpkg-deb --root-owner-group --build " + root.string() + " " + out.string() + " >/dev/null").c_str()),
        0);
    return readFile(out);
  }

  // The status is the exit code, or -1 when the program did not start or was ended by a signal, so
  // it cannot be confused with a refusal.
  struct Ran {
    int status = -1;
    std::string err;
  };
  // Starts the helper with the input as its standard input and waits for it to end. When there is
  // an ordinary account, its prefix goes in front of the helper's path and the rest of the command
  // line stays the same.
  Ran run(const Args& args, const std::string& input, int installerStatus = 0) {
    writeFile(dir / "input", input);
    Args argv = user ? user->prefix() : Args{};
    argv.push_back((dir / "opt" / aoss::kHelperName).string());
    argv.insert(argv.end(), args.begin(), args.end());
    // These pointers refer to the strings in argv, which must not change from here until the
    // spawn.
    std::vector<char*> a;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    std::string spool = "CORVEX_UPDATE_SPOOL=" + (dir / "work" / "spool").string(),
                inst = "CORVEX_UPDATE_INSTALLER=" + (dir / "work" / "installer").string(),
                status = "INSTALLER_STATUS=" + std::to_string(installerStatus), path = "PATH=/usr/bin:/bin";
    // The child gets these four variables and nothing from the test's own environment, so the
    // outcome does not depend on who runs the tests.
    char* envp[] = {spool.data(), inst.data(), status.data(), path.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    std::string in = (dir / "input").string(), errFile = (dir / "stderr").string();
    // Both files are opened in the child before the program is started, so with the rights of the
    // test. The helper finds them open even when its account could not create a file in the
    // sandbox folder.
    posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid;
    Ran r;
    if (::posix_spawn(&pid, a[0], &fa, nullptr, a.data(), envp) == 0) {
      int st = 0;
      ::waitpid(pid, &st, 0);
      r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    posix_spawn_file_actions_destroy(&fa);
    r.err = readFile(dir / "stderr");
    return r;
  }

  signer::Key maker = signer::testKey();
  // Empty when the tests cannot switch to another account; the helper then runs under the account
  // of the test.
  std::optional<testsupport::Unprivileged> user;
};

TEST_F(UpdateHelperProgram, InstallsOnlyTheMakersPackageOfThisProgram) {
  // The two packages differ only in the name in their control data; "corvex-test" is the one
  // written in the marker beside the helper.
  const std::string own = makeDeb("corvex-test", "2");
  const std::string foreign = makeDeb("other-program", "2");
  struct Case {
    const char* name;
    std::string key, sig, input;
    int installerStatus;
    // The cases peel off one protection at a time. The foreign package has a valid signature for
    // the right name, so only the comparison with the marker can stop it. The empty input is
    // validly signed too and ends with 1, not kNotTrusted.
    int want;
  } cases[] = {
      {"unsigned bytes under a signature of others", kKey, sigLine(maker, kKey, foreign), own, 0,
       aoss::helper::kNotTrusted},
      {"signed with another key", kKey, sigLine(signer::otherKey(), kKey, own), own, 0, aoss::helper::kNotTrusted},
      {"a signature of another name", kKey, sigLine(maker, "Ostrel/deb/Corvex-Ostrel_1.deb", own), own, 0,
       aoss::helper::kNotTrusted},
      {"the maker's package of another program", kKey, sigLine(maker, kKey, foreign), foreign, 0,
       aoss::helper::kNotTrusted},
      {"nothing on its input", kKey, sigLine(maker, kKey, ""), "", 0, 1},
      {"the package manager fails", kKey, sigLine(maker, kKey, own), own, 100, 1},
      {"the maker's package of this program", kKey, sigLine(maker, kKey, own), own, 0, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // What an earlier case left behind would otherwise count as a call of the package manager in
    // this one.
    fs::remove(dir / "work" / "args");
    fs::remove(dir / "work" / "installed.deb");
    auto r = run({"install", c.key, c.sig}, c.input, c.installerStatus);
    EXPECT_EQ(r.status, c.want) << r.err;
    // Status 1 alone does not tell whether the installer ran. With an installer status of 100 the
    // helper ends with 1 after asking it, so reached is true; the empty input also ends with 1,
    // but its installer status is 0, so reached is false.
    const bool reached = c.want == 0 || c.installerStatus != 0;
    EXPECT_EQ(fs::exists(dir / "work" / "args"), reached)
        << "the package manager was " << (reached ? "not " : "") << "asked";
    if (reached) {
      EXPECT_EQ(readFile(dir / "work" / "installed.deb"), c.input);
      // Its own copy in its own folder, not the caller's file.
      EXPECT_TRUE(readFile(dir / "work" / "args").starts_with((dir / "work" / "spool").string() + "/update."))
          << readFile(dir / "work" / "args");
    }
    // This holds for refusals and for a failing installer as well as for success, so no case may
    // return before the copy is removed.
    EXPECT_TRUE(fs::is_empty(dir / "work" / "spool")) << "the copy outlives the helper";
  }
  // Calls outside its one operation are refused before anything is read.
  auto bad = run({"install", "/etc/shadow", sigLine(maker, kKey, own)}, own);
  EXPECT_EQ(bad.status, aoss::helper::kRefusedCall);
  EXPECT_NE(bad.err.find("usage: corvex-update-helper"), std::string::npos) << bad.err;
}

}  // namespace
