#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

#include "rtt/pinger.h"

namespace rtt {

namespace {

using Clock = std::chrono::steady_clock;
using Result = base::Result<PingStats>;

std::string sysErr(const std::string& what, int e) { return what + ": " + std::strerror(e); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Every raw ICMP socket sees every echo reply of the host, so each
// measurement marks its requests with its own identifier and a random token
// in the payload and ignores everything else.
std::uint64_t randomToken() {
  static std::atomic<std::uint64_t> counter{0};
  thread_local std::mt19937_64 gen{std::random_device{}()};
  return gen() ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
}

std::uint16_t checksum(const unsigned char* p, std::size_t n) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < n; i += 2) sum += (std::uint32_t(p[i]) << 8) | p[i + 1];
  if (n & 1) sum += std::uint32_t(p[n - 1]) << 8;
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

struct Target {
  sockaddr_storage addr{};
  socklen_t len = 0;
  bool v6 = false;
};

base::Result<Target> resolve(const std::string& address) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  int rc = ::getaddrinfo(address.c_str(), nullptr, &hints, &res);
  if (rc != 0) return base::Result<Target>::Fail("lookup " + address + ": " + ::gai_strerror(rc));
  Target t;
  bool found = false;
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
    std::memcpy(&t.addr, ai->ai_addr, ai->ai_addrlen);
    t.len = ai->ai_addrlen;
    t.v6 = ai->ai_family == AF_INET6;
    found = true;
    break;
  }
  ::freeaddrinfo(res);
  if (!found) return base::Result<Target>::Fail("lookup " + address + ": no IP address");
  return base::Result<Target>::Ok(t);
}

bool sameHost(const Target& t, const sockaddr_storage& from) {
  if (from.ss_family != t.addr.ss_family) return false;
  if (t.v6)
    return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(from).sin6_addr,
                       &reinterpret_cast<const sockaddr_in6&>(t.addr).sin6_addr, sizeof(in6_addr)) == 0;
  return reinterpret_cast<const sockaddr_in&>(from).sin_addr.s_addr ==
         reinterpret_cast<const sockaddr_in&>(t.addr).sin_addr.s_addr;
}

}  // namespace

base::Result<PingStats> IcmpPinger::ping(const std::string& address) {
  auto target = resolve(address);
  if (!target.ok()) return Result::Fail(target.err);
  const Target& t = target.value;
  const int family = t.v6 ? AF_INET6 : AF_INET;
  const int proto = t.v6 ? int(IPPROTO_ICMPV6) : int(IPPROTO_ICMP);

  PingStats st;
  int fd = -1;
  if (mode_ != SocketMode::Datagram) {
    fd = ::socket(family, SOCK_RAW | SOCK_CLOEXEC, proto);
    if (fd >= 0) {
      st.raw = true;
    } else if (mode_ == SocketMode::Raw || (errno != EPERM && errno != EACCES)) {
      return Result::Fail(sysErr("socket", errno));
    }
  }
  // Without the privilege for raw sockets the kernel's ping socket still
  // works where the group is allowed to use it.
  if (fd < 0) {
    fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, proto);
    if (fd < 0) return Result::Fail(sysErr("socket", errno));
  }
  Fd sock(fd);
  if (t.v6 && st.raw) {
    icmp6_filter filter;
    ICMP6_FILTER_SETBLOCKALL(&filter);
    ICMP6_FILTER_SETPASS(ICMP6_ECHO_REPLY, &filter);
    ::setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
  }

  const std::uint64_t token = randomToken();
  // A datagram socket gets its identifier from the kernel, which also hands
  // it only its own replies.
  const std::uint16_t ident = static_cast<std::uint16_t>(token >> 48);
  const std::uint16_t seqBase = static_cast<std::uint16_t>(token >> 32);
  const std::uint8_t requestType = t.v6 ? ICMP6_ECHO_REQUEST : ICMP_ECHO;
  const std::uint8_t replyType = t.v6 ? ICMP6_ECHO_REPLY : ICMP_ECHOREPLY;
  const std::size_t payload = std::max<std::size_t>(settings_.payload, sizeof token);

  const int count = settings_.count;
  std::vector<Clock::time_point> sentAt(count);
  std::vector<bool> got(count, false);
  std::chrono::nanoseconds total{0};

  auto sendOne = [&](int i) -> std::string {
    std::vector<unsigned char> pkt(8 + payload, 0);
    pkt[0] = requestType;
    const std::uint16_t seq = static_cast<std::uint16_t>(seqBase + i);
    pkt[4] = ident >> 8;
    pkt[5] = ident & 0xff;
    pkt[6] = seq >> 8;
    pkt[7] = seq & 0xff;
    std::memcpy(&pkt[8], &token, sizeof token);
    for (std::size_t k = 8 + sizeof token; k < pkt.size(); ++k) pkt[k] = static_cast<unsigned char>(k);
    if (!t.v6) {
      std::uint16_t c = checksum(pkt.data(), pkt.size());
      pkt[2] = c >> 8;
      pkt[3] = c & 0xff;
    }
    sentAt[i] = Clock::now();
    while (true) {
      ssize_t n = ::sendto(fd, pkt.data(), pkt.size(), 0, reinterpret_cast<const sockaddr*>(&t.addr), t.len);
      if (n >= 0) return {};
      if (errno != EINTR) return sysErr("sendto", errno);
    }
  };

  auto readReplies = [&] {
    unsigned char buf[1500];
    while (true) {
      sockaddr_storage from{};
      socklen_t fromLen = sizeof from;
      ssize_t n = ::recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      const auto now = Clock::now();
      std::size_t off = 0;
      if (st.raw && !t.v6) {
        // An IPv4 raw socket hands over the IP header too.
        if (n < 20) continue;
        off = std::size_t(buf[0] & 0x0f) * 4;
      }
      if (std::size_t(n) < off + 8 + sizeof token) continue;
      const unsigned char* icmp = buf + off;
      if (icmp[0] != replyType || icmp[1] != 0) continue;
      if (!sameHost(t, from)) continue;
      if (st.raw && ((std::uint16_t(icmp[4]) << 8) | icmp[5]) != ident) continue;
      std::uint64_t tok;
      std::memcpy(&tok, icmp + 8, sizeof tok);
      if (tok != token) continue;
      const std::uint16_t seq = static_cast<std::uint16_t>((std::uint16_t(icmp[6]) << 8) | icmp[7]);
      const int i = static_cast<std::uint16_t>(seq - seqBase);
      if (i >= st.sent || got[i]) continue;
      got[i] = true;
      ++st.received;
      total += now - sentAt[i];
    }
  };

  const auto start = Clock::now();
  const auto deadline = start + settings_.timeout;
  while (true) {
    auto now = Clock::now();
    if (now >= deadline) break;
    if (st.sent < count && now >= start + st.sent * settings_.interval) {
      if (auto err = sendOne(st.sent); !err.empty()) return Result::Fail(err);
      ++st.sent;
      continue;
    }
    if (st.sent == count && st.received == count) break;
    auto wake = deadline;
    if (st.sent < count) wake = std::min(wake, start + st.sent * settings_.interval);
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(wake - now);
    timespec ts{static_cast<time_t>(left.count() / 1'000'000'000), static_cast<long>(left.count() % 1'000'000'000)};
    pollfd p{fd, POLLIN, 0};
    int rc = ::ppoll(&p, 1, &ts, nullptr);
    if (rc < 0 && errno != EINTR) return Result::Fail(sysErr("poll", errno));
    if (rc > 0) readReplies();
  }
  if (st.received > 0) st.avg = total / st.received;
  return Result::Ok(st);
}

}  // namespace rtt
