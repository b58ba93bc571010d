// Real ICMP on this machine: loopback answers, a namespace with a veth link
// gives an address that never answers and a place where the unprivileged
// ping socket is allowed.
#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "rtt/pinger.h"
#include "rtt/watch.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Timed {
  base::Result<rtt::PingStats> r;
  std::chrono::milliseconds took;
};

Timed timedPing(rtt::Pinger& p, const std::string& ip) {
  auto t0 = Clock::now();
  auto r = p.ping(ip);
  return {r, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0)};
}

TEST(IcmpPinger, LoopbackAddressesAnswerBothRequests) {
  std::vector<std::string> addrs = {"127.0.0.1", "127.31.7.200", "localhost"};
  if (std::system("ip -6 addr show dev lo | grep -q '::1/128'") == 0) addrs.push_back("::1");
  rtt::IcmpPinger pinger;
  for (auto& ip : addrs) {
    SCOPED_TRACE(ip);
    auto t = timedPing(pinger, ip);
    ASSERT_TRUE(t.r.ok()) << t.r.err;
    EXPECT_EQ(t.r.value.sent, 2);
    EXPECT_EQ(t.r.value.received, 2);
    EXPECT_FALSE(t.r.value.allLost());
    EXPECT_TRUE(t.r.value.raw);  // tests run as root
    EXPECT_LT(t.r.value.avg, 500ms);
    // The second request goes out a second after the first.
    EXPECT_GE(t.took, 1000ms);
    EXPECT_LT(t.took, 2000ms);
  }
}

TEST(IcmpPinger, ConcurrentMeasurementsDoNotTakeEachOthersReplies) {
  rtt::IcmpPinger pinger;
  std::vector<base::Result<rtt::PingStats>> results(8);
  {
    std::vector<std::jthread> ts;
    for (int i = 0; i < 8; ++i)
      ts.emplace_back([&, i] { results[i] = pinger.ping(i % 2 ? "127.0.0.1" : "127.0.0.2"); });
  }
  for (auto& r : results) {
    ASSERT_TRUE(r.ok()) << r.err;
    EXPECT_EQ(r.value.received, 2);
  }
}

TEST(IcmpPinger, UnresolvableAddressIsAnError) {
  rtt::IcmpPinger pinger;
  for (auto ip : {"", "no-such-host.invalid", "300.1.2.3"}) {
    auto r = pinger.ping(ip);
    EXPECT_FALSE(r.ok()) << ip;
    EXPECT_NE(r.err.find("lookup"), std::string::npos) << r.err;
  }
}

TEST(GetIpRttReal, LoopbackGetsATime) {
  rtt::IcmpPinger pinger;
  rtt::RttTable table;
  ASSERT_EQ(rtt::GetIpRtt(pinger, "127.0.0.1", table), "");
  std::int64_t ms = -1;
  ASSERT_TRUE(table.get("127.0.0.1", ms));
  EXPECT_GE(ms, 0);
  EXPECT_LT(ms, 500);
}

// A private network namespace: loopback up, the unprivileged ping socket
// allowed for every group, and a veth link where 10.213.0.2 has a fixed
// neighbour entry that nobody owns, so requests leave and nothing answers.
class NetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = "corvex-rtt-" + std::to_string(::getpid());
    std::string ns = "ip -n " + name_ + " ";
    std::string cmd = "ip netns add " + name_ + " && " + ns + "link set lo up && " + ns +
                      "link add v0 type veth peer name v1 && " + ns + "addr add 10.213.0.1/24 dev v0 && " + ns +
                      "link set v0 up && " + ns + "link set v1 up && " + ns +
                      "neigh add 10.213.0.2 lladdr 02:00:00:00:00:02 dev v0 nud permanent && ip netns exec " + name_ +
                      " sysctl -qw net.ipv4.ping_group_range='0 2147483647'";
    if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) {
      std::system(("ip netns del " + name_ + " >/dev/null 2>&1").c_str());
      GTEST_SKIP() << "network namespaces are not available here";
    }
    made_ = true;
  }
  void TearDown() override {
    if (made_) std::system(("ip netns del " + name_ + " >/dev/null 2>&1").c_str());
  }

  // Runs f on a thread that lives in the namespace, optionally without the
  // privilege for raw sockets (capabilities are per thread).
  void inNamespace(bool dropRaw, const std::function<void()>& f) {
    std::string failure;
    std::thread t([&] {
      int fd = ::open(("/var/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
        failure = "setns failed";
        return;
      }
      ::close(fd);
      if (dropRaw) {
        __user_cap_header_struct h{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct d[2]{};
        if (::syscall(SYS_capget, &h, d) != 0) {
          failure = "capget failed";
          return;
        }
        d[CAP_NET_RAW / 32].effective &= ~(1u << (CAP_NET_RAW % 32));
        if (::syscall(SYS_capset, &h, d) != 0) {
          failure = "capset failed";
          return;
        }
      }
      f();
    });
    t.join();
    ASSERT_EQ(failure, "");
  }

  std::string name_;
  bool made_ = false;
};

TEST_F(NetnsTest, SilentAddressCountsAsNoReplyAfterTheTimeout) {
  inNamespace(false, [] {
    rtt::IcmpPinger pinger;
    auto t = timedPing(pinger, "10.213.0.2");
    ASSERT_TRUE(t.r.ok()) << t.r.err;
    EXPECT_EQ(t.r.value.sent, 2);
    EXPECT_EQ(t.r.value.received, 0);
    EXPECT_GE(t.took, 1950ms);
    EXPECT_LT(t.took, 3000ms);
    rtt::RttTable table;
    ASSERT_EQ(rtt::GetIpRtt(pinger, "10.213.0.2", table), "");
    std::int64_t ms = 0;
    ASSERT_TRUE(table.get("10.213.0.2", ms));
    EXPECT_EQ(ms, -1);
    // No route at all: the request cannot be sent, which is an error.
    EXPECT_FALSE(pinger.ping("192.0.2.1").ok());
  });
}

TEST_F(NetnsTest, ManyAddressesAtOnceKeepEachOutcome) {
  inNamespace(false, [] {
    rtt::IcmpPinger pinger;
    const std::vector<std::string> ips = {"10.213.0.2",           "127.0.0.1", "192.0.2.1",
                                          "no-such-host.invalid", "127.0.0.2", "127.0.0.1"};
    auto t0 = Clock::now();
    auto rs = pinger.pingAll(ips);
    auto took = Clock::now() - t0;
    ASSERT_EQ(rs.size(), ips.size());
    // Silent: both requests went out, nothing came back.
    ASSERT_TRUE(rs[0].ok()) << rs[0].err;
    EXPECT_EQ(rs[0].value.sent, 2);
    EXPECT_EQ(rs[0].value.received, 0);
    // Answering addresses, the same one twice, each with its own replies.
    for (int i : {1, 4, 5}) {
      SCOPED_TRACE(ips[i]);
      ASSERT_TRUE(rs[i].ok()) << rs[i].err;
      EXPECT_EQ(rs[i].value.sent, 2);
      EXPECT_EQ(rs[i].value.received, 2);
      EXPECT_LT(rs[i].value.avg, 500ms);
    }
    EXPECT_FALSE(rs[2].ok());  // no route
    ASSERT_FALSE(rs[3].ok());
    EXPECT_NE(rs[3].err.find("lookup"), std::string::npos) << rs[3].err;
    // All of them over the same two seconds, not one after another.
    EXPECT_LT(took, 3000ms);
  });
}

TEST_F(NetnsTest, WithoutRawPrivilegeTheDatagramSocketMeasures) {
  inNamespace(true, [] {
    rtt::IcmpPinger rawOnly({}, rtt::SocketMode::Raw);
    auto denied = rawOnly.ping("127.0.0.1");
    EXPECT_FALSE(denied.ok());
    EXPECT_NE(denied.err.find("not permitted"), std::string::npos) << denied.err;

    rtt::IcmpPinger pinger;
    auto r = pinger.ping("127.0.0.1");
    ASSERT_TRUE(r.ok()) << r.err;
    EXPECT_FALSE(r.value.raw);
    EXPECT_EQ(r.value.sent, 2);
    EXPECT_EQ(r.value.received, 2);
    auto silent = pinger.ping("10.213.0.2");
    ASSERT_TRUE(silent.ok()) << silent.err;
    EXPECT_EQ(silent.value.received, 0);
  });
}

}  // namespace
