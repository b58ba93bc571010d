// The privileged helper: what it accepts, what it refuses, and what it takes
// from its environment with and without rights.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include "support.h"
#include "unprivileged.h"
#include "ztsdk/elevate.h"
#include "ztsdk/helper/helper.h"

// The helper is tested at two levels. Check and SettingFor are called directly, for the decision
// on arguments and on the environment; the built program is then run as a process and judged by
// its exit status, its output and what appears in moons.d. Exit status 0 means done, 1 that an
// accepted step failed, and 2 that the call was refused with the usage text. The last test ties
// the policy file to the path under which the program starts the helper.
extern char** environ;

namespace {

using testsupport::readFile;
namespace fs = std::filesystem;
using Args = std::vector<std::string>;

const std::string kWorld = "000000c0ffee0001";

TEST(ZtHelperRules, OnlyItsTwoOperationsWithValidArguments) {
  EXPECT_EQ(ztsdk::helper::Check({"restart"}).value, ztsdk::helper::Op::Restart);
  EXPECT_TRUE(ztsdk::helper::Check({"restart"}).ok());
  // A world id may be shorter than 16 digits and may use capital letters.
  for (auto wid : {kWorld, std::string("a1b2"), std::string("00000000C0FFEE01")}) {
    auto c = ztsdk::helper::Check({"root", wid, "cm9vdHM="});
    EXPECT_TRUE(c.ok()) << wid << ": " << c.err;
    EXPECT_EQ(c.value, ztsdk::helper::Op::Root);
  }
}

TEST(ZtHelperRules, WithRightsNothingComesFromTheCallersEnvironment) {
  const Args env{"CORVEX_ZT_HOME=/tmp/elsewhere", "PATH=/tmp/evil:/usr/bin", "LD_PRELOAD=/tmp/x.so",
                 "CORVEX_ZT_STOP_WAIT=99999"};
  // The first argument is the user id, 0 for root. The environment is replaced as a whole, not
  // filtered: CORVEX_ZT_STOP_WAIT is gone too, and LANG=C appears though the caller did not set
  // it.
  auto root = ztsdk::helper::SettingFor(0, env);
  EXPECT_EQ(root.ztHome, "/var/lib/zerotier-one");
  EXPECT_EQ(root.env, (Args{"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C"}));

  // Without rights it can do no more than its caller: the caller's setting.
  auto plain = ztsdk::helper::SettingFor(1000, env);
  EXPECT_EQ(plain.ztHome, "/tmp/elsewhere");
  EXPECT_EQ(plain.env, env);
  EXPECT_EQ(ztsdk::helper::SettingFor(1000, {}).ztHome, "/var/lib/zerotier-one");
}

// The built helper, run as an ordinary account where possible so that even a
// wrongly accepted call could not touch the system.
class ZtHelperProgram : public testsupport::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    // Gives mode 0755: the other account can enter the sandbox but write just in zt, which is
    // handed to it below.
    fs::permissions(dir, fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
    fs::create_directories(dir / "zt" / "moons.d");
    if (testsupport::Unprivileged::possible()) {
      user.emplace();
      user->own(dir / "zt");
    }
  }
  // Status stays -1 when the program could not be spawned or was ended by a signal, so it cannot
  // be mistaken for one of the helper's own exit codes.
  struct Ran {
    int status = -1;
    std::string out, err;
  };
  // With a user, the command starts with the prefix that switches account and the helper follows
  // as its argument; otherwise the helper is started directly.
  Ran run(const Args& args) {
    Args argv = user ? user->prefix() : Args{};
    argv.push_back(ZT_HELPER_BUILT);
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> a;
    // These pointers go into the strings of argv, so argv must not change from here until the
    // spawn.
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    // A restart that got through would find no service control at all.
    std::string home = "CORVEX_ZT_HOME=" + (dir / "zt").string(), path = "PATH=" + (dir / "nothing").string(),
                wait = "CORVEX_ZT_STOP_WAIT=1";
    char* envp[] = {home.data(), path.data(), wait.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    std::string errFile = (dir / "stderr").string();
    // The child opens both files before it executes a[0], so still with the test's rights; the
    // switched account needs no write access to dir. O_TRUNC keeps the output of an earlier run
    // out of this one.
    posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string outFile = (dir / "stdout").string();
    posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid;
    Ran r;
    // posix_spawn does not search PATH, so a[0] has to be a path.
    if (::posix_spawn(&pid, a[0], &fa, nullptr, a.data(), envp) == 0) {
      int st = 0;
      ::waitpid(pid, &st, 0);
      r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    posix_spawn_file_actions_destroy(&fa);
    r.out = readFile(dir / "stdout");
    r.err = readFile(dir / "stderr");
    return r;
  }
  std::optional<testsupport::Unprivileged> user;
};

TEST_F(ZtHelperProgram, RefusesEveryCallOutsideItsOperations) {
  const std::string ok = "cm9vdHM=";
  // Rows with a bad world id carry valid content and rows with bad content a valid id, so each
  // refusal has one cause.
  const std::vector<Args> bad = {
      {},
      {"--help"},
      {"RESTART"},
      {"restart", "now"},
      {"restart;reboot"},
      {"restart", "zerotier-one"},
      {"stop"},
      {"install", kWorld, ok},
      {"root"},
      {"root", kWorld},
      {"root", kWorld, ok, "extra"},
      {"root", "", ok},
      {"root", "../../etc/cron.d/x", ok},
      {"root", "a/b", ok},
      {"root", "..", ok},
      {"root", "-n", ok},
      {"root", "00ff 00ff", ok},
      {"root", "000000c0ffee00012", ok},  // 17 digits: no 64-bit world id
      {"root", "g00d", ok},
      {"root", kWorld, ""},
      {"root", kWorld, "not base64!"},
      {"root", kWorld, "cm9vdHM"},
      {"root", kWorld, "cm9v\ndHM="},
      {"root", kWorld, "$(reboot)"},
      {"root", kWorld, "===="},
      {"root", kWorld, std::string(ztsdk::helper::kMaxContent + 4, 'A')},
  };
  for (auto& args : bad) {
    std::string shown;
    // Cut to 40 characters, as the last row's content is longer than kMaxContent.
    for (auto& a : args) shown += "[" + a.substr(0, 40) + "]";
    auto r = run(args);
    EXPECT_EQ(r.status, 2) << shown << ": " << r.err;
    EXPECT_NE(r.err.find("usage: corvex-zt-helper"), std::string::npos) << shown;
  }
  // Checked once after the whole loop: no row may have left a file behind.
  EXPECT_TRUE(fs::is_empty(dir / "zt" / "moons.d"));
}

TEST_F(ZtHelperProgram, InstallsARootFileOnceAndSaysWhichHappened) {
  auto first = run({"root", kWorld, "cm9vdHM="});
  EXPECT_EQ(first.status, 0) << first.err;
  // "written" and "exists" both come with status 0; the output is what tells them apart.
  EXPECT_EQ(first.out, "written\n");
  EXPECT_EQ(readFile(dir / "zt" / "moons.d" / (kWorld + ".moon")), "roots");
  auto again = run({"root", kWorld, "b3RoZXI="});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "exists\n");
  EXPECT_EQ(readFile(dir / "zt" / "moons.d" / (kWorld + ".moon")), "roots");
  // A step that fails (no service control here) is a failure, not a refusal.
  auto restart = run({"restart"});
  EXPECT_EQ(restart.status, 1) << restart.err;
}

TEST(ZtHelperPolicy, NamesTheHelperTheProgramStarts) {
  auto policy = readFile(ZT_POLICY);
  const std::string parse = "/usr/bin/python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])' ";
  // The parser raises an exception on malformed XML, which ends Python with a nonzero status.
  EXPECT_EQ(std::system((parse + ZT_POLICY).c_str()), 0) << "not well-formed XML";
  // pkexec picks the action whose exec.path equals the program it is asked to run. If this path
  // and HelperPath() drift apart, the policy no longer applies to the helper.
  EXPECT_NE(policy.find("<annotate key=\"org.freedesktop.policykit.exec.path\">" + ztsdk::HelperPath() + "</annotate>"),
            std::string::npos)
      << policy;
  EXPECT_TRUE(ztsdk::HelperPath().starts_with("/")) << "pkexec runs programs by absolute path";
}

}  // namespace
