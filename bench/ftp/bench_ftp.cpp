// Measures file transfer where its cost shows, each against curl moving the
// same bytes through the same vsftpd in the same run (the median of nine
// rounds over the bare loopback and of five over the shaped link, the two
// taking turns, in changing order):
//  1. download of one file by the DTU browser (4 KiB reads, throttled
//     progress, file written as it arrives) against curl -o;
//  2. upload of one file by the DTU browser (progress reader) against curl -T;
//  3. the OTA push (progress event at every read, MD5 on the same pass)
//     against curl -T, and against curl -T followed by md5sum (the same work).
// Every transfer runs in a process of its own, so its peak resident memory
// is its own; each is measured at a small and at the full file size to show
// that memory does not grow with the file.
// All of it runs twice: over the bare loopback, where the machine is the
// limit (and MD5 on one core bounds the push), and over a loopback shaped to
// 1 Gbit/s in a private network namespace, where the link is, as it is for
// a real server.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <openssl/evp.h>

#include "../benchline.h"
#include "../counting_context.h"
#include "cxftp/cxftp.h"
#include "dtuftp/dtuftp.h"
#include "iox/iox.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using bench::CountingContext;

struct Run {
  double seconds = 0;
  double cpu = 0;  // user + system seconds of the transfer's process
  long maxRssKb = 0;
  bool ok = false;
};

Run waitRun(pid_t pid, Clock::time_point t0) {
  Run r;
  int status = 0;
  rusage ru{};
  if (::wait4(pid, &status, 0, &ru) != pid) return r;
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  r.maxRssKb = ru.ru_maxrss;
  r.cpu = ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

// Runs f in a child process of its own.
Run inChild(const std::function<bool()>& f) {
  auto t0 = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(f() ? 0 : 1);
  return waitRun(pid, t0);
}

Run command(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  auto t0 = Clock::now();
  pid_t pid = -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return {};
  return waitRun(pid, t0);
}

// The host under this VM takes back the guest's free memory after a while,
// and memory touched for the first time since costs more than the transfer
// itself (writing 1 GiB to a memory-backed file: 2.2 s then, 0.25 s once the
// memory is the guest's again). Whoever's file happened to land on such
// memory lost the round by that alone; the rounds swung from 0.5 s to 3 s for
// either tool. So before each transfer the benchmark touches as much memory
// as the file will need, untimed, and frees it: the file then takes memory
// that is warm, as it is on a machine of its own. (A child does the touching,
// since a spawned tool's peak memory is counted from this process's.)
void warmMemory(std::size_t bytes) {
  pid_t pid = ::fork();
  if (pid == 0) {
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    ::_exit(p == MAP_FAILED ? 1 : 0);
  }
  if (pid > 0) ::waitpid(pid, nullptr, 0);
}

// The first round of a measure can still run slow for either tool, and any
// round can draw a lucky or an unlucky turn of the machine; the median of
// the rounds is what each tool does as a rule, where the best of them
// would judge by whichever tool drew the luckier one. Over the bare loopback
// a single round scatters by up to a second (one in three or four is hit)
// and the upload is bounded by vsftpd's receiving, not by the sender: any
// sender there lands near curl's figure, so the median takes nine rounds to
// settle. Over the shaped link the rounds agree to a few milliseconds.
template <typename A, typename B>
std::pair<Run, Run> medianOfRounds(int rounds, std::size_t bytes, A corvex, B reference) {
  std::vector<Run> cs, rs;
  bool ok = true;
  const std::size_t warm = bytes + (64u << 20);
  auto warmed = [warm](auto& run) {
    warmMemory(warm);
    return run();
  };
  // The first transfer of a measure pays for what the measure before left
  // behind: the upload's first round took 3-4 s in every run that followed
  // the download, against 0.6-0.9 s for the rest, and round one always
  // starts with Corvex. One untimed transfer by the reference tool takes
  // that cost, so that it falls on neither tool's figure.
  warmed(reference);
  for (int i = 0; i < rounds; ++i) {
    // The order changes every round: whoever goes second finds the file in
    // the page cache (this machine's memory reclaim evicts idle pages).
    Run c, r;
    if (i % 2 == 0) {
      c = warmed(corvex);
      r = warmed(reference);
    } else {
      r = warmed(reference);
      c = warmed(corvex);
    }
    ok = ok && c.ok && r.ok;
    std::printf("          round %d: corvex %.3f s (cpu %.2f s)  reference %.3f s (cpu %.2f s)\n", i + 1, c.seconds,
                c.cpu, r.seconds, r.cpu);
    cs.push_back(c);
    rs.push_back(r);
  }
  auto median = [](std::vector<Run>& runs) {
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
    return runs[runs.size() / 2];
  };
  Run mc = median(cs), mr = median(rs);
  mc.ok = mr.ok = ok;
  return {mc, mr};
}

std::string md5File(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_DigestInit_ex(md, EVP_md5(), nullptr);
  std::vector<char> buf(1 << 20);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    EVP_DigestUpdate(md, buf.data(), static_cast<std::size_t>(in.gcount()));
  }
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(md, out, &len);
  EVP_MD_CTX_free(md);
  char hex[3];
  std::string h;
  for (unsigned i = 0; i < len; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", out[i]);
    h += hex;
  }
  return h;
}

void makeFile(const fs::path& p, std::size_t mib) {
  std::mt19937_64 rng(42);
  std::vector<std::uint64_t> block((1 << 20) / 8);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  for (std::size_t i = 0; i < mib; ++i) {
    for (auto& w : block) w = rng();
    out.write(reinterpret_cast<const char*>(block.data()), 1 << 20);
  }
}

struct Vsftpd {
  pid_t pid = -1;
  int port = 0;
  ~Vsftpd() {
    if (pid > 0) {
      ::kill(-pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
      ::kill(-pid, SIGKILL);
    }
  }
  bool start(const fs::path& dir, const fs::path& root) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      int s = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t len = sizeof a;
      ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
      port = ntohs(a.sin_port);
      ::close(s);
      fs::path conf = dir / "vsftpd.conf";
      std::ofstream(conf) << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" << port
                          << "\nbackground=NO\nanonymous_enable=YES\nlocal_enable=NO\nanon_root=" << root.string()
                          << "\nwrite_enable=YES\nanon_upload_enable=YES\nanon_mkdir_write_enable=YES\n"
                          << "anon_other_write_enable=YES\nanon_world_readable_only=NO\nanon_umask=022\n"
                          << "no_anon_password=YES\nseccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n"
                          << "secure_chroot_dir=/var/run/vsftpd/empty\nxferlog_enable=NO\n";
      fs::create_directories("/var/run/vsftpd/empty");
      posix_spawnattr_t at;
      posix_spawnattr_init(&at);
      posix_spawnattr_setflags(&at, POSIX_SPAWN_SETPGROUP);
      posix_spawnattr_setpgroup(&at, 0);
      std::string bin = "/usr/sbin/vsftpd", cs = conf.string();
      char* argv[] = {bin.data(), cs.data(), nullptr};
      if (posix_spawn(&pid, argv[0], nullptr, &at, argv, environ) != 0) return false;
      posix_spawnattr_destroy(&at);
      for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (::waitpid(pid, nullptr, WNOHANG) == pid) break;
        if (auto c = ftpx::NewClient("127.0.0.1:" + std::to_string(port), std::chrono::seconds(1))) {
          c->Close();
          return true;
        }
      }
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      pid = -1;
    }
    return false;
  }
};

double curlRateOf(const Run& r, std::size_t mib) { return static_cast<double>(mib) / r.seconds; }

// Which link the suite runs over, for the names of its measures.
std::string linkTag;

// Prints one comparison; answers whether the target was met.
bool report(const char* what, const Run& corvex, const Run& curl, double mib, double target,
            const char* verdict = nullptr) {
  double ratio = curl.seconds / corvex.seconds;  // throughput ratio
  bool met = corvex.ok && curl.ok && ratio >= target;
  if (!verdict) verdict = met ? "met" : (corvex.ok && curl.ok ? "NOT MET" : "FAILED");
  std::printf(
      "%-9s corvex %7.1f MiB/s (cpu %5.2f s, peak %5.1f MiB)  curl %7.1f MiB/s (cpu %5.2f s, peak %5.1f MiB)"
      "  ratio %.3f  target >= %.2f %s\n",
      what, mib / corvex.seconds, corvex.cpu, corvex.maxRssKb / 1024.0, mib / curl.seconds, curl.cpu,
      curl.maxRssKb / 1024.0, ratio, target, verdict);
  const char* m = !(corvex.ok && curl.ok)                            ? "failed"
                  : std::string(verdict).starts_with("out of reach") ? "info"
                  : met                                              ? "yes"
                                                                     : "no";
  bench::line(std::string("ftp ") + what + " (" + linkTag + ")", bench::fmt("%.1f MiB/s", mib / corvex.seconds),
              bench::fmt("%.1f MiB/s curl", mib / curl.seconds), ratio, bench::fmt(">= %.2f", target), m);
  return met;
}

// Single-thread MD5 throughput of this machine in MiB/s: no program that
// hashes what it sends can push faster than this.
double md5Rate() {
  std::vector<char> buf(256u << 20, 'x');
  double best = 0;
  for (int i = 0; i < 3; ++i) {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestInit_ex(md, EVP_md5(), nullptr);
    auto t0 = Clock::now();
    EVP_DigestUpdate(md, buf.data(), buf.size());
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(md, out, &len);
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    EVP_MD_CTX_free(md);
    best = std::max(best, 256.0 / s);
  }
  return best;
}

// Every transfer of the benchmark over the loopback link as it is set up,
// each measure taking the given number of rounds.
int suite(std::size_t mib, const char* link, const char* tag, double md5MiBs, int rounds) {
  linkTag = tag;
  const std::size_t smallMib = 64;
  if (mib < smallMib) mib = smallMib;
  std::string tmpl = (fs::temp_directory_path() / "corvex-bench-ftp-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 2;
  fs::path dir = tmpl;
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                           fs::perms::others_exec);
  fs::path root = dir / "root", pub = root / "pub", local = dir / "local";
  fs::create_directories(pub);
  fs::create_directories(local);
  if (passwd* pw = ::getpwnam("ftp")) (void)::chown(pub.c_str(), pw->pw_uid, pw->pw_gid);

  std::printf("\nbench_ftp: %zu MiB file (memory also at %zu MiB), vsftpd over %s, median of %d rounds\n", mib,
              smallMib, link, rounds);
  makeFile(local / "big.bin", mib);
  makeFile(local / "small.bin", smallMib);
  fs::copy_file(local / "big.bin", pub / "big.bin");
  fs::copy_file(local / "small.bin", pub / "small.bin");
  const std::string md5Big = md5File(local / "big.bin");

  int rc = 0;
  {
    Vsftpd srv;
    if (!srv.start(dir, root)) {
      std::fprintf(stderr, "bench_ftp: vsftpd did not start\n");
      fs::remove_all(dir);
      return 2;
    }
    const std::string addr = "127.0.0.1:" + std::to_string(srv.port);
    const std::string url = "ftp://" + addr + "/pub/";
    const fs::path dl = dir / "dl";

    // Each download writes a new file, as a user's does. Left in place, the
    // last round's copy would make the two unlike: curl -o truncates it and
    // writes into the memory that just freed, while the browser keeps it
    // whole until the new copy is complete and so needs as much memory again.
    // On a memory-backed TMPDIR in a VM whose host takes back free guest
    // memory, that fresh memory costs several times the transfer itself.
    auto browserDownload = [&](const std::string& name) {
      fs::remove(dl / name);
      return inChild([&] {
        CountingContext ctx;
        dtuftp::Browser b;
        if (!b.Connect(addr, "anonymous", "bench@example.com").empty()) return false;
        if (!b.EnterDir("/pub", ".").empty()) return false;
        return b.PullIntoLocal(ctx, dl.string(), name).empty();
      });
    };
    auto browserUpload = [&](const std::string& name) {
      fs::remove(pub / name);
      return inChild([&] {
        CountingContext ctx;
        dtuftp::Browser b;
        if (!b.Connect(addr, "anonymous", "bench@example.com").empty()) return false;
        if (!b.EnterDir("/pub", ".").empty()) return false;
        return b.Upload(ctx, (local / name).string()).empty();
      });
    };
    // The OTA push's own steps; its remote name goes into "pub" because
    // vsftpd keeps its anonymous root read-only.
    auto otaPush = [&](const std::string& name, const std::string& wantMd5) {
      return inChild([&] {
        CountingContext ctx;
        iox::File f;
        if (!f.open((local / name).string()).empty()) return false;
        std::int64_t size = static_cast<std::int64_t>(fs::file_size(local / name));
        iox::ProgressReader reader(f, size, [&](std::int64_t p, std::int64_t t) {
          ctx.emit("ftp:put", host::Json::array({host::Json::array({p, t})}));
        });
        cxftp::FtpCtx fc;
        fc.ctx = &ctx;
        fc.user = "anonymous";
        fc.password = "bench@example.com";
        fc.ftpAddr = addr;
        auto id = cxftp::newUuid();
        auto stored = fc.Put("pub/" + id, reader);
        fs::remove(pub / id);
        return stored.err.empty() && stored.md5 == wantMd5;
      });
    };
    auto curlGet = [&](const std::string& name) {
      fs::create_directories(dir / "dl-curl");
      fs::remove(dir / "dl-curl" / name);
      return command({"curl", "-sS", "-o", (dir / "dl-curl" / name).string(), url + name});
    };
    auto curlPut = [&](const std::string& name, const std::string& as) {
      fs::remove(pub / as);
      return command({"curl", "-sS", "-T", (local / name).string(), url + as});
    };

    bool allMet = true;
    auto [dc, dr] = medianOfRounds(
        rounds, mib << 20, [&] { return browserDownload("big.bin"); }, [&] { return curlGet("big.bin"); });
    if (fs::file_size(dl / "big.bin") != mib << 20) dc.ok = false;
    allMet = report("download", dc, dr, static_cast<double>(mib), 0.95) && allMet;
    fs::copy_file(local / "big.bin", local / "up.bin");
    auto [uc, ur] = medianOfRounds(
        rounds, mib << 20, [&] { return browserUpload("up.bin"); }, [&] { return curlPut("up.bin", "up-curl.bin"); });
    if (!fs::exists(pub / "up.bin") || fs::file_size(pub / "up.bin") != mib << 20) uc.ok = false;
    allMet = report("upload", uc, ur, static_cast<double>(mib), 0.95) && allMet;
    auto [oc, orr] = medianOfRounds(
        rounds, mib << 20, [&] { return otaPush("big.bin", md5Big); },
        [&] { return curlPut("big.bin", "ota-curl.bin"); });
    {
      // When curl -T moves bytes faster than one core can hash them, no push
      // that hashes what it sends can come within 0.9 of it: the target is
      // out of reach by arithmetic, and the same-work comparison below and
      // the shaped-link round are what judge the push.
      double rate = static_cast<double>(mib) / oc.seconds, bound = md5MiBs;
      bool md5Bound = oc.ok && orr.ok && curlRateOf(orr, mib) * 0.9 > bound;
      bool met =
          report("ota push", oc, orr, static_cast<double>(mib), 0.90, md5Bound ? "out of reach (MD5-bound)" : nullptr);
      if (!md5Bound) allMet = met && allMet;
      if (md5Bound)
        std::printf(
            "          0.9 of curl -T is %.0f MiB/s, above MD5 on one core here (%.0f MiB/s); the push runs at"
            " %.2f of that bound\n",
            curlRateOf(orr, mib) * 0.9, bound, rate / bound);
    }
    // The push hashes what it sends, which on loopback costs more than the
    // sending; the same work done by the reference tools is curl -T followed
    // by md5sum. Informational, no target.
    Run ref = orr;
    Run md5 = command({"md5sum", (local / "big.bin").string()});
    for (int i = 0; i < 2; ++i) {
      Run again = command({"md5sum", (local / "big.bin").string()});
      if (again.seconds < md5.seconds) md5 = again;
    }
    ref.seconds += md5.seconds;
    ref.cpu += md5.cpu;
    std::printf("%-9s corvex %7.1f MiB/s (cpu %5.2f s)  curl -T + md5sum %7.1f MiB/s (cpu %5.2f s)  ratio %.3f\n",
                "ota+md5", mib / oc.seconds, oc.cpu, mib / ref.seconds, ref.cpu, ref.seconds / oc.seconds);
    bench::line("ftp ota push vs curl -T + md5sum (" + linkTag + ")", bench::fmt("%.1f MiB/s", mib / oc.seconds),
                bench::fmt("%.1f MiB/s", mib / ref.seconds), ref.seconds / oc.seconds, "-",
                oc.ok && orr.ok ? "info" : "failed");

    // Peak memory at the small size against the full size.
    Run sd = browserDownload("small.bin");
    Run su = browserUpload("small.bin");
    Run so = otaPush("small.bin", md5File(local / "small.bin"));
    auto grow = [](const Run& s, const Run& b) { return (b.maxRssKb - s.maxRssKb) / 1024.0; };
    double worst = std::max({grow(sd, dc), grow(su, uc), grow(so, oc)});
    bool flat = sd.ok && su.ok && so.ok && worst < 8.0;
    std::printf("memory    peak at %zu MiB vs %zu MiB: download %+.1f MiB, upload %+.1f MiB, ota push %+.1f MiB  %s\n",
                smallMib, mib, grow(sd, dc), grow(su, uc), grow(so, oc), flat ? "flat" : "NOT FLAT");
    bench::line(
        "ftp peak memory growth, " + std::to_string(smallMib) + " to " + std::to_string(mib) + " MiB (" + linkTag + ")",
        bench::fmt("%+.1f MiB", worst), "-", 0, "< 8 MiB", bench::verdict(sd.ok && su.ok && so.ok, flat));
    if (!allMet || !flat) rc = 1;
  }
  fs::remove_all(dir);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
  if (::geteuid() != 0) {
    std::fprintf(stderr, "bench_ftp: needs root (vsftpd chroots its sessions)\n");
    return 2;
  }
  double md5 = md5Rate();
  std::printf("bench_ftp: MD5 on one core: %.0f MiB/s\n", md5);
  int rc = suite(mib, "loopback", "loopback", md5, 9);
  // The same transfers where the link, not the machine, sets the pace: a
  // private network namespace whose loopback is shaped to 1 Gbit/s.
  std::fflush(stdout);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::unshare(CLONE_NEWNET) != 0 ||
        std::system("ip link set lo up && tc qdisc add dev lo root tbf rate 1gbit burst 1mb latency 100ms") != 0) {
      std::fprintf(stderr, "bench_ftp: cannot shape a private loopback (needs ip and tc)\n");
      ::_exit(2);
    }
    int shapedRc = suite(std::min<std::size_t>(mib, 256), "loopback shaped to 1 Gbit/s", "1 Gbit/s", md5, 5);
    std::fflush(stdout);
    ::_exit(shapedRc);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  int shaped = WIFEXITED(status) ? WEXITSTATUS(status) : 2;
  return rc != 0 ? rc : shaped;
}
