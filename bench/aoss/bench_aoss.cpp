// Measures the update download where its cost shows:
//  1. a release downloaded from the simulator's object storage (CRC-64 on the same
//     pass, file written through its temporary name) against curl writing
//     the same signed request's body to a file, best of three each;
//  2. CRC-64 over memory against the compression library's own CRC-64;
//  3. MD5 of a file as the update hashes the local executable, against md5sum.
// Prints one line per measurement and the ratio to its reference.
#include <lzma.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "../../tests/support/sim_peer.h"
#include "../benchline.h"
#include "aoss/client.h"
#include "aoss/crc64.h"
#include "aoss/update.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* kId = "LTAIbenchkeyid0000000001";
const char* kSecret = "benchsecretkey0000000000000001";

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Keeps the shortest of the timed rounds, since other load on the machine can only lengthen one.
// With zero rounds the starting 1e30 comes back.
template <typename F>
double best(int rounds, F f) {
  double b = 1e30;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    f();
    b = std::min(b, seconds(t0, Clock::now()));
  }
  return b;
}

// Formats the time in GMT, as an HTTP Date header requires. The result is signed as well as sent,
// so a caller must use one returned string for both.
std::string httpDate() {
  std::time_t t = std::time(nullptr);
  char buf[64];
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// The simulator's object storage alone (sim/peer oss) over the bench's folder.
struct StandIn {
  testsupport::SimPeer peer;
  std::string endpoint;
  explicit StandIn(const fs::path& root) {
    auto err = peer.start({"oss", "--root", root.string(), "--key", std::string(kId) + ":" + kSecret});
    if (!err.empty()) {
      std::fprintf(stderr, "storage: %s\n", err.c_str());
      std::exit(1);
    }
    endpoint = "http://127.0.0.1:" + std::to_string(peer.port);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const std::size_t size = mb << 20;
  fs::path work = fs::temp_directory_path() / ("bench-aoss-" + std::to_string(::getpid()));
  fs::create_directories(work / "store" / "r7-cx-app");

  std::string data(size, '\0');
  std::mt19937_64 rng(1);
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    auto v = rng();
    std::memcpy(&data[i], &v, 8);
  }
  const fs::path object = work / "store" / "r7-cx-app" / "Ostrel%2FCorvex-bench.exe";
  std::ofstream(object, std::ios::binary).write(data.data(), static_cast<std::streamsize>(size));

  // 1. Download.
  {
    StandIn srv(work / "store");
    auto bucket = aoss::Bucket::make({srv.endpoint, kId, kSecret}, "r7-cx-app");
    if (!bucket.ok()) {
      std::fprintf(stderr, "bucket: %s\n", bucket.err.c_str());
      return 1;
    }
    const std::string out = (work / "update.exe").string();
    std::int64_t events = 0;
    auto ours = [&] {
      events = 0;
      auto err = bucket.value->download("Ostrel/Corvex-bench.exe", out, [&](std::int64_t, std::int64_t) { ++events; });
      if (!err.empty()) {
        std::fprintf(stderr, "download: %s\n", err.c_str());
        std::exit(1);
      }
    };
    auto curl = [&] {
      std::string date = httpDate();
      std::string auth = "OSS " + std::string(kId) + ":" +
                         aoss::signature(kSecret, "GET\n\n\n" + date + "\n/r7-cx-app/Ostrel/Corvex-bench.exe");
      std::string cmd = "curl -sf -o '" + (work / "curl.out").string() + "' -H 'Date: " + date +
                        "' -H 'Authorization: " + auth + "' '" + srv.endpoint + "/r7-cx-app/Ostrel/Corvex-bench.exe'";
      if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "curl failed\n");
        std::exit(1);
      }
    };
    ours();  // the stand-in computes its digests on the first request
    double tOurs = 1e30, tCurl = 1e30;
    for (int i = 0; i < 3; ++i) {
      tCurl = std::min(tCurl, best(1, curl));
      tOurs = std::min(tOurs, best(1, ours));
    }
    double rOurs = mb / tOurs, rCurl = mb / tCurl;
    std::printf("download %zu MB: client %.0f MB/s (%lld progress events), curl %.0f MB/s, ratio %.2f\n", mb, rOurs,
                static_cast<long long>(events), rCurl, rOurs / rCurl);
    bench::line("update download from object storage", bench::fmt("%.0f MB/s", rOurs),
                bench::fmt("%.0f MB/s curl", rCurl), rOurs / rCurl, "-", "info");
  }

  // 2. CRC-64 over memory.
  {
    std::uint64_t a = 0, b = 0;
    double tOurs = best(3, [&] { a = aoss::crc64(data); });
    double tRef = best(3, [&] { b = lzma_crc64(reinterpret_cast<const uint8_t*>(data.data()), size, 0); });
    if (a != b) {
      std::fprintf(stderr, "crc64 differs from the reference\n");
      return 1;
    }
    std::printf("crc64 %zu MB: %.2f GB/s, liblzma %.2f GB/s, ratio %.2f\n", mb, size / tOurs / 1e9, size / tRef / 1e9,
                tRef / tOurs);
    bench::line("crc64 over memory", bench::fmt("%.2f GB/s", size / tOurs / 1e9),
                bench::fmt("%.2f GB/s liblzma", size / tRef / 1e9), tRef / tOurs, "-", "info");
  }

  // 3. MD5 of a file (in the page cache, as the executable is).
  {
    std::string ours;
    double tOurs = best(3, [&] { ours = aoss::fileMd5(object.string()).value; });
    std::string cmd = "md5sum '" + object.string() + "' >/dev/null";
    double tRef = best(3, [&] { (void)std::system(cmd.c_str()); });
    std::printf("md5 %zu MB file: %.2f GB/s, md5sum %.2f GB/s, ratio %.2f\n", mb, size / tOurs / 1e9, size / tRef / 1e9,
                tRef / tOurs);
    bench::line("md5 of a file", bench::fmt("%.2f GB/s", size / tOurs / 1e9),
                bench::fmt("%.2f GB/s md5sum", size / tRef / 1e9), tRef / tOurs, "-", ours.empty() ? "failed" : "info");
  }

  fs::remove_all(work);
  return 0;
}
