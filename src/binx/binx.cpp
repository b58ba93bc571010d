#include "binx/binx.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "binx/spawn.h"
#include "xlog/xlog.h"

namespace binx {

namespace fs = std::filesystem;

base::Result<ExeBin> NEW(const std::string& path) {
  std::error_code ec;
  auto st = fs::status(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
    return base::Result<ExeBin>::Fail(ec.message());
  if (!fs::exists(st)) return base::Result<ExeBin>::Fail("NG_BIN_PATH");
  return base::Result<ExeBin>::Ok(ExeBin{path, {}});
}

std::string FindInPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    auto end = dirs.find(':', start);
    std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty()) {
      std::string candidate = dir + "/" + name;
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return {};
}

base::Result<ExeBin> ForDocument(const std::string& document) {
  std::string opener = FindInPath("xdg-open");
  if (opener.empty()) return base::Result<ExeBin>::Fail("NG_BIN_PATH");
  return base::Result<ExeBin>::Ok(ExeBin{opener, {document}});
}

bool IsWindowsProgram(const std::string& path) {
  char head[2] = {0, 0};
  std::ifstream in(path, std::ios::binary);
  return in.read(head, 2) && head[0] == 'M' && head[1] == 'Z';
}

std::string CmdText(const ExeBin& bin) {
  std::string out = bin.Path;
  for (auto& p : bin.Params) {
    out += ' ';
    out += p.starts_with("--pw=") ? std::string("--pw=") : p;
  }
  return out;
}

bool ExeBin::IsRunning() const { return binx::IsRunning(fs::path(Path).filename().string()); }

base::Err ExeBin::Open(bool force, std::chrono::milliseconds limit) const {
  if (!force && IsRunning()) return "NG_RUNNING";
  xlog::debug("[BINX] open bin cmd", "cmd", CmdText(*this));

  // The start itself reports whether the program could be executed; after
  // that only seeing it run (or the time limit) decides.
  int execErr = 0;
  if (auto err = spawnDetached(Path, Params, &execErr); !err.empty()) {
    // A Windows program (often without the execute bit) is not a format the
    // system runs by itself unless Wine is registered for it; then Wine
    // starts it like the system would have.
    const bool foreign = (execErr == ENOEXEC || execErr == EACCES) && IsWindowsProgram(Path);
    if (!foreign) return err;
    std::string wine = FindInPath("wine");
    if (wine.empty()) {
      xlog::error("[BINX] open bin needs wine", "path", Path);
      return kNoWine;
    }
    std::vector<std::string> args{fs::absolute(Path).string()};
    args.insert(args.end(), Params.begin(), Params.end());
    xlog::debug("[BINX] open bin through wine", "wine", wine);
    if (auto werr = spawnDetachedIn(wine, args, folderOf(Path)); !werr.empty()) return werr;
  }

  // The watcher looks first one period after the start, like a ticker: a
  // program that ends at once is then no longer there to be seen.
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return {};
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kWatchEvery, deadline - now));
    if (IsRunning()) return {};
  }
}

}  // namespace binx
