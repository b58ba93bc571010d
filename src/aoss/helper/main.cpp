// The update helper: the one program pkexec runs to install a new package of
// the installed program. It knows one operation and takes no path, program
// or shell text from its caller:
//
//   corvex-update-helper install <package object key> <signature>  < package
//
// It copies the package from its standard input into a folder of its own
// that only root may enter, checks the maker's signature over that copy
// with the key built into it, checks that the copy is the package of the
// program beside it and not older than the installed one, and only then
// hands the copy to the package manager. What happens to the caller's file
// afterwards does not matter: the copy is what is checked and installed.
//
// Exit status 0 when installed, 1 when the installation failed, 2 when the
// call was refused, 3 when the package is not to be trusted.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "aoss/helper/helper.h"
#include "aoss/release.h"
#include "base/process.h"
#include "install/install.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using aoss::helper::Setting;

int refuse(const std::string& why) {
  std::fprintf(stderr, "corvex-update-helper: %s\n", why.c_str());
  std::fprintf(stderr, "usage: corvex-update-helper install <package object key> <signature> < package\n");
  return aoss::helper::kRefusedCall;
}

int fail(const std::string& why) {
  std::fprintf(stderr, "corvex-update-helper: %s\n", why.c_str());
  return 1;
}

int untrusted(const std::string& why) {
  std::fprintf(stderr, "corvex-update-helper: package refused: %s\n", why.c_str());
  return aoss::helper::kNotTrusted;
}

// Runs argv with envp, its output going where the helper's goes; answers
// its exit status (-1: did not run or ended by a signal). With out, its
// standard output is captured there instead.
int run(std::vector<std::string> args, const std::vector<std::string>& env, std::string* out = nullptr) {
  base::Command cmd;
  cmd.argv = std::move(args);
  cmd.env = env;
  cmd.in = base::Input::null();
  if (!out) {
    auto ran = base::runAndWait(cmd);
    return ran.ok() ? ran.value.code : -1;
  }
  cmd.out = base::Output::capture();
  cmd.keep = 4096;
  auto ran = base::runCaptured(cmd);
  if (!ran.ok()) return -1;
  *out += ran.value.stdOut;
  while (!out->empty() && (out->back() == '\n' || out->back() == ' ')) out->pop_back();
  return ran.value.exit.code;
}

// The folder the copies go to: made if missing; with rights it must be
// root's own and closed to everyone else.
std::string spoolReady(const Setting& set, uid_t euid) {
  ::mkdir(set.spool.c_str(), 0700);
  struct stat st {};
  if (::lstat(set.spool.c_str(), &st) != 0) return set.spool + ": " + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return set.spool + " is not a folder";
  if (euid == 0) {
    if (st.st_uid != 0) return set.spool + " is not root's";
    if ((st.st_mode & 077) != 0 && ::chmod(set.spool.c_str(), 0700) != 0)
      return set.spool + ": " + std::strerror(errno);
  }
  return {};
}

int installCopy(const Setting& set, const aoss::helper::Call& call, uid_t euid) {
  // The package this helper belongs to, from the marker beside it (written
  // by the package itself, in a folder only root may change).
  std::error_code ec;
  const auto self = fs::read_symlink("/proc/self/exe", ec);
  const std::string package = ec ? std::string() : install::packageName(self.parent_path());
  if (package.empty()) return fail("no package-name beside the helper");

  if (auto err = spoolReady(set, euid); !err.empty()) return fail(err);
  std::string tmpl = set.spool + "/update.XXXXXX";
  if (!::mkdtemp(tmpl.data())) return fail(set.spool + ": " + std::strerror(errno));
  const fs::path dir = tmpl;
  const std::string copy = (dir / "update.deb").string();
  // Nothing of the copy stays; the system's folder goes too when no other
  // installation uses it (removing the package leaves no trace of it).
  struct Cleanup {
    fs::path dir;
    bool system;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(dir, ec);
      if (system) ::rmdir(dir.parent_path().c_str());
    }
  } cleanup{dir, euid == 0};

  auto sha = aoss::helper::Take(STDIN_FILENO, copy, aoss::helper::kMaxPackage);
  if (!sha.ok()) return fail(sha.err);
  if (auto why = aoss::checkSignature(aoss::builtInKey(), call.key, sha.value, call.sig); !why.empty())
    return untrusted(why);

  std::string name, version, installed;
  if (run({"/usr/bin/dpkg-deb", "--field", copy, "Package"}, set.env, &name) != 0 || name != package)
    return untrusted("not the package " + package);
  run({"/usr/bin/dpkg-deb", "--field", copy, "Version"}, set.env, &version);
  if (run({"/usr/bin/dpkg-query", "--show", "--showformat=${Version}", package}, set.env, &installed) != 0)
    installed.clear();
  if (aoss::olderThan(version, installed)) return untrusted("version " + version + " is older than " + installed);

  std::vector<std::string> args = set.installer;
  args.push_back(copy);
  int st = run(args, set.env);
  // Only 0 or 1 leave here for the installation: the other statuses say
  // something else to the caller.
  return st == 0 ? 0 : fail("the package manager did not install " + call.key);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto call = aoss::helper::Check(args);
  if (!call.ok()) return refuse(call.err);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  const uid_t euid = ::geteuid();
  auto set = aoss::helper::SettingFor(euid, env);
  ::umask(077);
  return installCopy(set, call.value, euid);
}
