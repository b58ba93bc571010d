// Measures the round-trip watcher where its cost shows:
//  1. round-trip time to 127.0.0.1 as the pinger measures it (before the
//     product truncates it to whole milliseconds), against `ping` in the
//     same run: the pinger's own overhead on top of the network's;
//  2. CPU time of the process while one watch covers 50 loopback addresses,
//     against 50 `ping` processes probing the same addresses for the same
//     time; both reported per echo request sent.
// Prints one line per measurement and the ratio to its reference.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "../benchline.h"
#include "../counting_context.h"
#include "rtt/pinger.h"
#include "rtt/watch.h"
#include "xlog/xlog.h"

namespace {

using namespace std::chrono_literals;

double cpuSeconds(int who) {
  rusage ru{};
  ::getrusage(who, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Average round trip in milliseconds from ping's summary line.
double pingAverage(const std::string& args) {
  std::string cmd = "ping -n -q " + args + " 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return -1;
  char line[512];
  double mn = 0, avg = -1, mx = 0;
  while (std::fgets(line, sizeof line, p))
    if (std::sscanf(line, "rtt min/avg/max/mdev = %lf/%lf/%lf", &mn, &avg, &mx) == 3 ||
        std::sscanf(line, "round-trip min/avg/max = %lf/%lf/%lf", &mn, &avg, &mx) == 3)
      break;
  ::pclose(p);
  return avg;
}

class CountingPinger : public rtt::Pinger {
 public:
  base::Result<rtt::PingStats> ping(const std::string& a) override {
    auto r = inner.ping(a);
    if (r.ok()) requests += r.value.sent;
    return r;
  }
  std::vector<base::Result<rtt::PingStats>> pingAll(const std::vector<std::string>& a) override {
    auto rs = inner.pingAll(a);
    for (auto& r : rs)
      if (r.ok()) requests += r.value.sent;
    return rs;
  }
  rtt::IcmpPinger inner;
  std::atomic<long> requests{0};
};

}  // namespace

int main(int argc, char** argv) {
  const int watchSeconds = argc > 1 ? std::atoi(argv[1]) : 60;
  xlog::SetDefault(nullptr);

  // 1. Round-trip time to 127.0.0.1: five measurements of two requests.
  rtt::IcmpPinger pinger;
  double sum = 0;
  int replies = 0;
  for (int i = 0; i < 5; ++i) {
    auto r = pinger.ping("127.0.0.1");
    if (!r.ok()) {
      std::fprintf(stderr, "ping failed: %s\n", r.err.c_str());
      return 1;
    }
    sum += std::chrono::duration<double, std::milli>(r.value.avg).count() * r.value.received;
    replies += r.value.received;
  }
  const double ours = replies ? sum / replies : -1;
  const double ref = pingAverage("-c 10 -i 0.2 127.0.0.1");
  std::printf("rtt 127.0.0.1: pinger %.3f ms (%d replies), ping %.3f ms, ratio %.2f\n", ours, replies, ref,
              ref > 0 ? ours / ref : 0.0);
  bench::line("rtt to 127.0.0.1 (pinger vs ping, lower is better)", bench::fmt("%.3f ms", ours),
              bench::fmt("%.3f ms ping", ref), ref > 0 ? ours / ref : 0.0, "-", ref > 0 ? "info" : "failed");

  // 2. CPU time of one watch over 50 loopback addresses.
  std::vector<std::string> ips;
  for (int i = 1; i <= 50; ++i) ips.push_back("127.0.1." + std::to_string(i));
  auto counting = std::make_shared<CountingPinger>();
  bench::CountingContext ctx;
  double cpu0 = cpuSeconds(RUSAGE_SELF);
  {
    rtt::Watcher w(counting, std::make_shared<rtt::SystemClock>());
    w.start(&ctx, rtt::NewWatchKey(), ips);
    std::this_thread::sleep_for(std::chrono::seconds(watchSeconds));
    w.stopAll();
  }
  const double watchCpu = cpuSeconds(RUSAGE_SELF) - cpu0;
  const long watchReq = counting->requests.load();

  // Reference: one ping process per address for the same time, one request
  // a second.
  double child0 = cpuSeconds(RUSAGE_CHILDREN);
  std::vector<pid_t> kids;
  for (auto& ip : ips) {
    pid_t pid = ::fork();
    if (pid == 0) {
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      std::string w = std::to_string(watchSeconds);
      ::execlp("ping", "ping", "-n", "-q", "-i", "1", "-w", w.c_str(), ip.c_str(), (char*)nullptr);
      ::_exit(127);
    }
    kids.push_back(pid);
  }
  for (pid_t k : kids) ::waitpid(k, nullptr, 0);
  const double pingCpu = cpuSeconds(RUSAGE_CHILDREN) - child0;
  const long pingReq = long(ips.size()) * watchSeconds;

  std::printf("watch 50 addresses %d s: %.3f s CPU for %ld requests (%.1f us each), %ld events\n", watchSeconds,
              watchCpu, watchReq, watchReq ? watchCpu / watchReq * 1e6 : 0.0, ctx.events.load());
  std::printf("ping  50 processes %d s: %.3f s CPU for ~%ld requests (%.1f us each)\n", watchSeconds, pingCpu, pingReq,
              pingReq ? pingCpu / pingReq * 1e6 : 0.0);
  const double share = watchCpu / watchSeconds * 100, pingShare = pingCpu / watchSeconds * 100;
  bench::line("rtt watch of 50 addresses, share of a core", bench::fmt("%.2f %%", share),
              bench::fmt("%.2f %% 50 pings", pingShare), pingShare > 0 ? share / pingShare : 0.0, "< 1 %",
              bench::verdict(watchReq > 0, share < 1.0));
  if (watchReq && pingReq && pingCpu > 0) {
    const double ratio = (watchCpu / watchReq) / (pingCpu / pingReq);
    std::printf("cpu per request ratio (watch/ping): %.2f\n", ratio);
    bench::line("rtt watch CPU per request (lower is better)", bench::fmt("%.1f us", watchCpu / watchReq * 1e6),
                bench::fmt("%.1f us ping", pingCpu / pingReq * 1e6), ratio, "<= 1.00 (ratio)",
                bench::verdict(true, ratio <= 1.0));
  } else {
    bench::line("rtt watch CPU per request (lower is better)", "-", "-", 0, "<= 1.00 (ratio)", "failed");
  }
  return 0;
}
