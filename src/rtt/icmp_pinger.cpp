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
#include <optional>
#include <random>
#include <thread>
#include <unordered_map>
#include <vector>

#include "rtt/pinger.h"

namespace rtt {

namespace {

using Clock = std::chrono::steady_clock;
using Result = base::Result<PingStats>;

std::string sysErr(const std::string& what, int e) { return what + ": " + std::strerror(e); }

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
  Target t;
  // Literal addresses, which is what the watch measures, need no lookup.
  auto* v4 = reinterpret_cast<sockaddr_in*>(&t.addr);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&t.addr);
  if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    t.len = sizeof(sockaddr_in);
    return base::Result<Target>::Ok(t);
  }
  if (address.find('%') == std::string::npos && ::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    t.len = sizeof(sockaddr_in6);
    t.v6 = true;
    return base::Result<Target>::Ok(t);
  }
  t = Target{};
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  int rc = ::getaddrinfo(address.c_str(), nullptr, &hints, &res);
  if (rc != 0) return base::Result<Target>::Fail("lookup " + address + ": " + ::gai_strerror(rc));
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

// The socket of one address family for one measurement.
struct Socket {
  int fd = -1;
  bool raw = false;
  bool opened = false;
  std::string err;
  // A raw socket's requests carry this identifier; a datagram socket gets
  // its own from the kernel, which also hands it only its own replies.
  std::uint16_t ident = 0;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

// One address being measured.
struct Probe {
  Target t;
  std::string err;  // a failed lookup or send: the address has no result
  Socket* sock = nullptr;
  std::uint64_t token = 0;
  std::uint16_t seqBase = 0;
  std::vector<Clock::time_point> sentAt;
  std::vector<std::chrono::system_clock::time_point> sentWall;
  std::vector<bool> got;
  std::chrono::nanoseconds total{0};
  PingStats st;
  bool live() const { return err.empty() && sock; }
};

// One measurement of several addresses: the sockets it opened, what each
// address was sent, and what came back.
class Measurement {
 public:
  Measurement(const PingSettings& settings, SocketMode mode)
      : settings_(settings), mode_(mode), pkt_(8 + std::max<std::size_t>(settings.payload, sizeof(std::uint64_t))) {}

  void prepare(const std::vector<std::string>& addresses);
  void run();
  std::vector<Result> results();

 private:
  Socket& openSocket(bool v6);
  void sendRound(int round);
  void sendOne(Probe& p, int i);
  bool settled(int round) const;
  void failLive(const std::string& err);
  bool awaitReplies(std::chrono::nanoseconds left);
  void readReplies(const Socket& s, bool v6);
  void record(const Socket& s, const unsigned char* icmp, const sockaddr_storage& from, Clock::time_point now,
              std::optional<std::chrono::system_clock::time_point> arrived);

  const PingSettings& settings_;
  const SocketMode mode_;
  Socket socks_[2];  // IPv4, IPv6
  std::vector<Probe> probes_;
  std::unordered_map<std::uint64_t, std::size_t> byToken_;
  std::vector<unsigned char> pkt_;
};

Socket& Measurement::openSocket(bool v6) {
  Socket& s = socks_[v6 ? 1 : 0];
  if (s.opened) return s;
  s.opened = true;
  const int family = v6 ? AF_INET6 : AF_INET;
  const int proto = v6 ? int(IPPROTO_ICMPV6) : int(IPPROTO_ICMP);
  if (mode_ != SocketMode::Datagram) {
    s.fd = ::socket(family, SOCK_RAW | SOCK_CLOEXEC, proto);
    if (s.fd >= 0) {
      s.raw = true;
    } else if (mode_ == SocketMode::Raw || (errno != EPERM && errno != EACCES)) {
      s.err = sysErr("socket", errno);
      return s;
    }
  }
  // Without the privilege for raw sockets the kernel's ping socket still
  // works where the group is allowed to use it.
  if (s.fd < 0) {
    s.fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, proto);
    if (s.fd < 0) {
      s.err = sysErr("socket", errno);
      return s;
    }
  }
  if (v6 && s.raw) {
    icmp6_filter filter;
    ICMP6_FILTER_SETBLOCKALL(&filter);
    ICMP6_FILTER_SETPASS(ICMP6_ECHO_REPLY, &filter);
    ::setsockopt(s.fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
  }
  const int on = 1;
  ::setsockopt(s.fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  s.ident = static_cast<std::uint16_t>(randomToken() >> 48);
  return s;
}

// Resolves every address and opens the socket of its family; an address
// that fails either keeps its error and is not sent anything.
void Measurement::prepare(const std::vector<std::string>& addresses) {
  const int count = settings_.count;
  probes_.resize(addresses.size());
  for (std::size_t k = 0; k < addresses.size(); ++k) {
    Probe& p = probes_[k];
    auto target = resolve(addresses[k]);
    if (!target.ok()) {
      p.err = target.err;
      continue;
    }
    p.t = target.value;
    Socket& s = openSocket(p.t.v6);
    if (s.fd < 0) {
      p.err = s.err;
      continue;
    }
    p.sock = &s;
    p.st.raw = s.raw;
    // Every raw ICMP socket sees every echo reply of the host, so each
    // request carries a random token in its payload and replies without
    // one of ours are ignored.
    do {
      p.token = randomToken();
    } while (byToken_.count(p.token));
    byToken_[p.token] = k;
    p.seqBase = static_cast<std::uint16_t>(p.token >> 32);
    p.sentAt.resize(count);
    p.sentWall.resize(count);
    p.got.assign(count, false);
  }
}

void Measurement::sendRound(int round) {
  for (auto& p : probes_)
    if (p.live()) sendOne(p, round);
}

void Measurement::sendOne(Probe& p, int i) {
  const bool v6 = p.t.v6;
  auto& pkt = pkt_;
  std::fill(pkt.begin(), pkt.end(), 0);
  pkt[0] = v6 ? ICMP6_ECHO_REQUEST : ICMP_ECHO;
  const std::uint16_t seq = static_cast<std::uint16_t>(p.seqBase + i);
  pkt[4] = p.sock->ident >> 8;
  pkt[5] = p.sock->ident & 0xff;
  pkt[6] = seq >> 8;
  pkt[7] = seq & 0xff;
  std::memcpy(&pkt[8], &p.token, sizeof p.token);
  for (std::size_t k = 8 + sizeof p.token; k < pkt.size(); ++k) pkt[k] = static_cast<unsigned char>(k);
  if (!v6) {
    std::uint16_t c = checksum(pkt.data(), pkt.size());
    pkt[2] = c >> 8;
    pkt[3] = c & 0xff;
  }
  p.sentAt[i] = Clock::now();
  p.sentWall[i] = std::chrono::system_clock::now();
  while (true) {
    ssize_t n = ::sendto(p.sock->fd, pkt.data(), pkt.size(), 0, reinterpret_cast<const sockaddr*>(&p.t.addr), p.t.len);
    if (n >= 0) {
      ++p.st.sent;
      return;
    }
    if (errno != EINTR) {
      p.err = sysErr("sendto", errno);
      return;
    }
  }
}

// Nothing is left to wait for: no address can be measured, or every
// request has gone out and been answered.
bool Measurement::settled(int round) const {
  bool answered = true, any = false;
  for (auto& p : probes_) {
    if (!p.live()) continue;
    any = true;
    if (p.st.received < settings_.count) answered = false;
  }
  return !any || (round == settings_.count && answered);
}

void Measurement::failLive(const std::string& err) {
  for (auto& p : probes_)
    if (p.live()) p.err = err;
}

// Every address gets its requests at the same moments: the first at once,
// the next one interval later, and the measurement ends at the time-out
// or when every request has been answered.
void Measurement::run() {
  const int count = settings_.count;
  const auto start = Clock::now();
  const auto deadline = start + settings_.timeout;
  int round = 0;
  while (true) {
    auto now = Clock::now();
    if (now >= deadline) break;
    if (round < count && now >= start + round * settings_.interval) {
      sendRound(round);
      ++round;
      continue;
    }
    if (settled(round)) break;
    auto wake = deadline;
    if (round < count) wake = std::min(wake, start + round * settings_.interval);
    if (!awaitReplies(std::chrono::duration_cast<std::chrono::nanoseconds>(wake - now))) break;
  }
}

// Waits up to `left` for replies on the open sockets and reads what came.
// A failed wait ends the measurement of every address still live.
bool Measurement::awaitReplies(std::chrono::nanoseconds left) {
  timespec ts{static_cast<time_t>(left.count() / 1'000'000'000), static_cast<long>(left.count() % 1'000'000'000)};
  pollfd pfd[2];
  nfds_t n = 0;
  for (auto& s : socks_)
    if (s.fd >= 0) pfd[n++] = pollfd{s.fd, POLLIN, 0};
  int rc = ::ppoll(pfd, n, &ts, nullptr);
  if (rc < 0 && errno != EINTR) {
    failLive(sysErr("poll", errno));
    return false;
  }
  if (rc > 0)
    for (int v6 = 0; v6 < 2; ++v6)
      if (socks_[v6].fd >= 0) readReplies(socks_[v6], v6 == 1);
  return true;
}

// The kernel's time of arrival, where it gives one: a reply that waits for
// this thread to be scheduled is not a slower network.
std::optional<std::chrono::system_clock::time_point> arrivalStamp(msghdr& msg) {
  std::optional<std::chrono::system_clock::time_point> arrived;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
      timespec ts;
      std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
      arrived = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
    }
  }
  return arrived;
}

// Drains the socket without waiting; whatever is not an echo reply to one
// of this measurement's requests is dropped.
void Measurement::readReplies(const Socket& s, bool v6) {
  unsigned char buf[1500];
  const std::uint8_t replyType = v6 ? ICMP6_ECHO_REPLY : ICMP_ECHOREPLY;
  alignas(cmsghdr) char control[256];
  while (true) {
    sockaddr_storage from{};
    iovec iov{buf, sizeof buf};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(s.fd, &msg, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    const auto now = Clock::now();
    const auto arrived = arrivalStamp(msg);
    std::size_t off = 0;
    if (s.raw && !v6) {
      // An IPv4 raw socket hands over the IP header too.
      if (n < 20) continue;
      off = std::size_t(buf[0] & 0x0f) * 4;
    }
    if (std::size_t(n) < off + 8 + sizeof(std::uint64_t)) continue;
    const unsigned char* icmp = buf + off;
    if (icmp[0] != replyType || icmp[1] != 0) continue;
    if (s.raw && ((std::uint16_t(icmp[4]) << 8) | icmp[5]) != s.ident) continue;
    record(s, icmp, from, now, arrived);
  }
}

// Counts an echo reply against the request it answers, once, when its token,
// socket and sender are those of one of our addresses.
void Measurement::record(const Socket& s, const unsigned char* icmp, const sockaddr_storage& from,
                         Clock::time_point now, std::optional<std::chrono::system_clock::time_point> arrived) {
  std::uint64_t tok;
  std::memcpy(&tok, icmp + 8, sizeof tok);
  auto it = byToken_.find(tok);
  if (it == byToken_.end()) return;
  Probe& p = probes_[it->second];
  if (p.sock != &s || !sameHost(p.t, from)) return;
  const std::uint16_t seq = static_cast<std::uint16_t>((std::uint16_t(icmp[6]) << 8) | icmp[7]);
  const int i = static_cast<std::uint16_t>(seq - p.seqBase);
  if (i >= p.st.sent || p.got[i]) return;
  p.got[i] = true;
  ++p.st.received;
  auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(now - p.sentAt[i]);
  if (arrived) {
    // Wall time can be set while a request is out: the stamp counts only
    // when it lies within the time measured on the steady clock.
    auto stamped = std::chrono::duration_cast<std::chrono::nanoseconds>(*arrived - p.sentWall[i]);
    if (stamped.count() >= 0 && stamped <= took) took = stamped;
  }
  p.total += took;
}

std::vector<Result> Measurement::results() {
  std::vector<Result> out;
  out.reserve(probes_.size());
  for (auto& p : probes_) {
    if (!p.err.empty()) {
      out.push_back(Result::Fail(p.err));
      continue;
    }
    if (p.st.received > 0) p.st.avg = p.total / p.st.received;
    out.push_back(Result::Ok(p.st));
  }
  return out;
}

}  // namespace

std::vector<base::Result<PingStats>> Pinger::pingAll(const std::vector<std::string>& addresses) {
  std::vector<base::Result<PingStats>> out(addresses.size());
  std::vector<std::jthread> ts;
  ts.reserve(addresses.size());
  for (std::size_t i = 0; i < addresses.size(); ++i) ts.emplace_back([&, i] { out[i] = ping(addresses[i]); });
  return out;
}

base::Result<PingStats> IcmpPinger::ping(const std::string& address) { return pingAll({address}).at(0); }

std::vector<base::Result<PingStats>> IcmpPinger::pingAll(const std::vector<std::string>& addresses) {
  Measurement m(settings_, mode_);
  m.prepare(addresses);
  m.run();
  return m.results();
}

}  // namespace rtt
