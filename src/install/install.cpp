#include "install/install.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "base/proc.h"

namespace install {
namespace fs = std::filesystem;

std::string exePath() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

std::string packageName(const fs::path& dir) {
  std::ifstream in(dir / kMarker);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  const char* ws = " \t\r\n";
  auto b = line.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  auto e = line.find_last_not_of(ws);
  // For "  tool \r", b is 2 and e is 5, which gives the 4 characters of "tool".
  return line.substr(b, e - b + 1);
}

const std::string& Package() {
  static const std::string name = [] {
    auto exe = exePath();
    return exe.empty() ? std::string() : packageName(fs::path(exe).parent_path());
  }();
  return name;
}

namespace {

std::string homeDir() {
  if (const char* h = std::getenv("HOME"); h && *h == '/') return h;
  long n = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(n > 0 ? static_cast<std::size_t>(n) : 16384);
  struct passwd pw {
  }, *found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return found->pw_dir;
  return {};
}

}  // namespace

fs::path stateDir(const std::string& exeName) {
  // Relative values are invalid by the base directory rules and are ignored.
  if (const char* x = std::getenv("XDG_STATE_HOME"); x && *x == '/') return fs::path(x) / exeName;
  auto home = homeDir();
  if (home.empty()) return {};
  return fs::path(home) / ".local" / "state" / exeName;
}

base::Err EnterUserDir() {
  if (Package().empty()) return {};
  auto dir = stateDir(base::exeName());
  if (dir.empty()) return "no home folder for the user's files";
  std::error_code ec;
  // made is true only if the folder is new; an existing folder keeps the mode its owner gave it.
  bool made = fs::create_directories(dir, ec);
  if (ec) return "create " + dir.string() + ": " + ec.message();
  // Logs and downloaded updates are the user's alone.
  if (made) ::chmod(dir.c_str(), 0700);
  if (::chdir(dir.c_str()) != 0) return "enter " + dir.string() + ": " + std::strerror(errno);
  return {};
}

}  // namespace install
