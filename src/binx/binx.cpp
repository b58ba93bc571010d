#include "binx/binx.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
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

base::Result<ExeBin> ForDocument(const std::string& document) {
  const char* path = std::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    auto end = dirs.find(':', start);
    std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty()) {
      std::string candidate = dir + "/xdg-open";
      if (::access(candidate.c_str(), X_OK) == 0) return base::Result<ExeBin>::Ok(ExeBin{candidate, {document}});
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return base::Result<ExeBin>::Fail("NG_BIN_PATH");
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
  if (auto err = spawnDetached(Path, Params); !err.empty()) return err;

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
