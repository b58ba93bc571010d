// The privileged helper: the only program that pkexec runs for this system.
// It knows two operations and nothing else, and takes no path, program or
// shell text from its caller:
//
//   corvex-zt-helper root <world id> <base64 content>
//       installs <world id>.moon into the ZeroTier service's "moons.d" unless
//       a file of that name is there; prints "written" or "exists".
//   corvex-zt-helper restart
//       restarts the zerotier-one service (bounded wait for it to stop).
//
// Exit status 0 when done, 1 when the step failed, 2 when the call was
// refused (unknown operation, wrong argument count, bad world id or content).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/process.h"
#include "ztsdk/helper/helper.h"
#include "ztsdk/rootfile.h"

extern char** environ;

namespace {

int refuse(const std::string& why) {
  std::fprintf(stderr, "corvex-zt-helper: %s\n", why.c_str());
  std::fprintf(stderr, "usage: corvex-zt-helper root <world id> <base64 content> | restart\n");
  return 2;
}

int fail(const std::string& why) {
  std::fprintf(stderr, "corvex-zt-helper: %s\n", why.c_str());
  return 1;
}

int root(const ztsdk::helper::Setting& set, const std::string& wid, const std::string& b64) {
  auto bytes = ztsdk::DecodeBase64(b64);
  if (!bytes.ok()) return refuse("content: " + bytes.err);
  const auto dir = std::filesystem::path(set.ztHome) / "moons.d";
  auto exists = ztsdk::RootFileExists(dir, wid);
  if (!exists.ok()) return fail(exists.err);
  if (exists.value) {
    std::puts("exists");
    return 0;
  }
  if (auto err = ztsdk::WriteRootFile(dir, wid, bytes.value); !err.empty()) return fail(err);
  std::puts("written");
  return 0;
}

int restart(const ztsdk::helper::Setting& set) {
  auto script = ztsdk::RestartScript();
  if (script.empty()) return fail("restart script missing");
  base::Command cmd;
  cmd.argv = {"/bin/sh", "-c", std::string(script), "zt-restart"};
  cmd.env = set.env;
  // Its chatter is the caller's complaint when it fails.
  cmd.out = base::Output::merged();
  int startErrno = 0;
  auto ran = base::runAndWait(cmd, &startErrno);
  if (!ran.ok()) return fail(startErrno ? "cannot run /bin/sh" : "lost the restart script");
  // Only 0 or 1 leave here: pkexec's own statuses (126, 127) must keep
  // meaning what pkexec says with them. The script (or systemctl) has said
  // why on the way.
  return ran.value.success() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto call = ztsdk::helper::Check(args);
  if (!call.ok()) return refuse(call.err);

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  auto set = ztsdk::helper::SettingFor(::geteuid(), env);
  ::umask(022);
  if (call.value == ztsdk::helper::Op::Root) return root(set, args[1], args[2]);
  return restart(set);
}
