#include "binx/spawn.h"

#include <dirent.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/process.h"
#include "binx/binx.h"

namespace binx {

namespace fs = std::filesystem;

namespace {

std::string readSmall(const std::string& path, std::size_t max) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string out(max, '\0');
  in.read(out.data(), static_cast<std::streamsize>(max));
  out.resize(static_cast<std::size_t>(in.gcount()));
  return out;
}

std::string baseName(std::string_view p) {
  auto slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

// A Windows program run by Wine names itself by its Windows path
// ("Z:\tools\Hxpview.exe"), whose separator is the backslash.
std::string windowsBaseName(std::string_view p) {
  auto sep = p.find_last_of("/\\");
  return std::string(sep == std::string_view::npos ? p : p.substr(sep + 1));
}

// Wine's launcher and loader, which carry the program they start as their
// first argument until the program has taken the process over.
bool isWineLoader(std::string_view name) {
  return name == "wine" || name == "wine64" || name == "wine-preloader" || name == "wine64-preloader";
}

// The kernel keeps at most this many characters of a program's name.
constexpr std::size_t kCommMax = 15;

bool processMatches(const std::string& pid, std::string_view name) {
  const std::string base = "/proc/" + pid;
  // "pid (comm) state ...": comm may itself hold ")" and spaces.
  std::string stat = readSmall(base + "/stat", 512);
  auto open = stat.find('(');
  auto close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open || close + 2 >= stat.size()) return false;
  char state = stat[close + 2];
  // A program that has ended but is not yet collected does not run.
  if (state == 'Z' || state == 'X') return false;

  char buf[4096];
  ssize_t n = ::readlink((base + "/exe").c_str(), buf, sizeof(buf) - 1);
  std::string exeBase;
  if (n > 0) {
    std::string exe(buf, static_cast<std::size_t>(n));
    constexpr std::string_view deleted = " (deleted)";
    if (exe.ends_with(deleted)) exe.resize(exe.size() - deleted.size());
    exeBase = baseName(exe);
    if (exeBase == name) return true;
  }
  std::string cmdline = readSmall(base + "/cmdline", 4096);
  auto end0 = cmdline.find('\0');
  std::string argv0 = cmdline.substr(0, end0);
  if (!argv0.empty() && windowsBaseName(argv0) == name) return true;
  if ((isWineLoader(exeBase) || isWineLoader(baseName(argv0))) && end0 != std::string::npos) {
    std::string argv1 = cmdline.substr(end0 + 1, cmdline.find('\0', end0 + 1) - end0 - 1);
    if (!argv1.empty() && windowsBaseName(argv1) == name) return true;
  }
  // A script runs as its interpreter; the kernel still names the process
  // after the script's file, but cuts it to kCommMax characters, so only a
  // shorter name is surely the whole file name.
  if (name.size() < kCommMax && stat.compare(open + 1, close - open - 1, name) == 0) return true;
  return false;
}

}  // namespace

bool IsRunning(std::string_view name) {
  if (name.empty()) return false;
  DIR* d = ::opendir("/proc");
  if (!d) return false;
  bool found = false;
  while (dirent* e = ::readdir(d)) {
    const char* n = e->d_name;
    if (!*n || std::strspn(n, "0123456789") != std::strlen(n)) continue;
    if (processMatches(n, name)) {
      found = true;
      break;
    }
  }
  ::closedir(d);
  return found;
}

std::string folderOf(const std::string& path) {
  std::error_code ec;
  fs::path exe = fs::absolute(path, ec);
  return ec ? std::string() : exe.parent_path().string();
}

base::Err spawnDetached(const std::string& path, const std::vector<std::string>& params, int* execErrno) {
  // The folder change happens in the child before the program is executed,
  // so a relative path would be looked up from the wrong place.
  std::error_code ec;
  fs::path exe = fs::absolute(path, ec);
  if (ec) return ec.message();
  return spawnDetachedIn(exe.string(), params, exe.parent_path().string(), execErrno);
}

base::Err spawnDetachedIn(const std::string& program, const std::vector<std::string>& params, const std::string& dir,
                          int* execErrno) {
  base::Command cmd;
  cmd.argv.reserve(params.size() + 1);
  cmd.argv.push_back(program);
  cmd.argv.insert(cmd.argv.end(), params.begin(), params.end());
  cmd.dir = dir;
  cmd.in = base::Input::null();
  cmd.out = base::Output::null();
  cmd.err = base::Output::null();
  // Its own session: the program outlives this one and gets none of its
  // terminal's signals.
  cmd.group = base::Group::Session;
  auto pid = base::spawnDetached(cmd, execErrno);
  return pid.ok() ? base::Err{} : pid.err;
}

}  // namespace binx
