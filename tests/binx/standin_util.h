#pragma once
// Installing the stand-in program under the engineering tool's file names
// and reading what each start of it recorded.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/support.h"

namespace standin {

namespace fs = std::filesystem;

// Copies the stand-in to dir/name (a copy, not a link: the process must
// carry that very file name).
inline fs::path install(const fs::path& dir, const std::string& name) {
  fs::create_directories(dir);
  fs::path to = dir / name;
  fs::copy_file(BINX_STANDIN, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                          fs::perms::others_exec);
  return to;
}

// Every start of the stand-in at exe so far, oldest first.
inline std::vector<nlohmann::json> records(const fs::path& exe) {
  std::vector<nlohmann::json> out;
  std::ifstream in(exe.string() + ".rec");
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  return out;
}

inline bool waitRecords(const fs::path& exe, std::size_t n,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  return testsupport::waitFor([&] { return records(exe).size() >= n; }, timeout);
}

// Ends the stand-ins started at exe (the test's own children only).
inline void killAll(const fs::path& exe) {
  for (auto& r : records(exe)) ::kill(r["pid"].get<int>(), SIGKILL);
}

// Keeps started stand-ins alive for ms while the guard lives.
class SleepFor {
 public:
  explicit SleepFor(long ms) { ::setenv("STANDIN_SLEEP_MS", std::to_string(ms).c_str(), 1); }
  ~SleepFor() { ::unsetenv("STANDIN_SLEEP_MS"); }
};

}  // namespace standin
