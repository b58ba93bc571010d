#pragma once
// One round-trip measurement of one address with ICMP echo requests.
#include <chrono>
#include <string>
#include <vector>

#include "base/result.h"

namespace rtt {

// How one address is measured: two requests one second apart, 24 bytes of
// payload, the whole measurement over after two seconds.
struct PingSettings {
  int count = 2;
  std::chrono::milliseconds interval{1000};
  std::size_t payload = 24;
  std::chrono::milliseconds timeout{2000};
};

// Which ICMP socket carries the requests. Auto takes the raw socket and falls
// back to the unprivileged datagram socket when raw is not permitted.
enum class SocketMode { Auto, Raw, Datagram };

struct PingStats {
  int sent = 0;
  int received = 0;
  // Mean round trip of the replies received (zero without replies).
  std::chrono::nanoseconds avg{0};
  // True when the raw socket carried the requests.
  bool raw = false;
  // Loss is total only when nothing came back for what was sent.
  bool allLost() const { return sent > 0 && received == 0; }
};

class Pinger {
 public:
  virtual ~Pinger() = default;
  // Resolves the address and measures it; an error means nothing was
  // measured (bad address, no socket, sending failed).
  virtual base::Result<PingStats> ping(const std::string& address) = 0;
  // Measures several addresses over the same time, one result per address
  // in the order given. This one measures each on a thread of its own.
  virtual std::vector<base::Result<PingStats>> pingAll(const std::vector<std::string>& addresses);
};

class IcmpPinger : public Pinger {
 public:
  explicit IcmpPinger(PingSettings settings = {}, SocketMode mode = SocketMode::Auto)
      : settings_(settings), mode_(mode) {}
  base::Result<PingStats> ping(const std::string& address) override;
  // All addresses of a family share one socket and one thread: a watch of
  // many addresses costs a few system calls per request, not a thread and
  // a socket each (every raw socket is handed every echo reply of the host).
  std::vector<base::Result<PingStats>> pingAll(const std::vector<std::string>& addresses) override;

 private:
  PingSettings settings_;
  SocketMode mode_;
};

}  // namespace rtt
