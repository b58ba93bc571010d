// Stand-in for an outside program (the engineering tool's downloader and
// viewer, the document opener): appends one JSON line with its pid, argv,
// working directory and scheduling policy to "<its own file name>.rec" beside
// itself, then stays alive for STANDIN_SLEEP_MS milliseconds (0: ends at once).
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

int main(int argc, char** argv) {
  char self[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return 2;
  std::string exe(self, static_cast<std::size_t>(n));
  char cwd[PATH_MAX];
  if (!::getcwd(cwd, sizeof(cwd))) return 3;

  nlohmann::json rec;
  rec["pid"] = ::getpid();
  rec["cwd"] = cwd;
  rec["argv"] = nlohmann::json::array();
  for (int i = 0; i < argc; ++i) rec["argv"].push_back(argv[i]);
  rec["sid_leader"] = ::getsid(0) == ::getpid();
  rec["policy"] = ::sched_getscheduler(0);
  {
    std::ofstream out(exe + ".rec", std::ios::app);
    out << rec.dump() << "\n";
  }
  const char* ms = std::getenv("STANDIN_SLEEP_MS");
  if (ms && *ms) std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(ms)));
  return 0;
}
