#pragma once
// The round-trip watcher: while the operations page is open it measures the
// devices' virtual addresses every few seconds and pushes the times to the UI
// ("ip:rtt"), and warns when an address has been silent for over two minutes
// ("ip:rtt:long"). One watch runs at a time; the tables outlive watches so a
// new watch shows the last known values at once.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"
#include "host/context.h"
#include "rtt/history.h"
#include "rtt/pinger.h"

namespace rtt {

// Address -> last round trip in whole milliseconds, -1 for no reply.
using RttMap = std::map<std::string, std::int64_t>;

// The process-wide RTT table: the ping tasks write it in parallel.
class RttTable {
 public:
  void set(const std::string& ip, std::int64_t ms);
  // False when the address has no entry.
  bool get(const std::string& ip, std::int64_t& ms) const;
  void erase(const std::string& ip);
  RttMap snapshot() const;

 private:
  mutable std::shared_mutex mu_;
  RttMap map_;
};

// Measures one address and stores the result: the mean of the replies in
// whole milliseconds (truncated), or -1 when every request went unanswered.
// On error nothing is stored.
base::Err GetIpRtt(Pinger& pinger, const std::string& address, RttTable& table);

// A ticker as the watch loop uses it: a tick that falls due while the loop
// is busy is kept (one at most), so the next cycle starts with the first
// tick after the last one ended.
class Ticker {
 public:
  virtual ~Ticker() = default;
  // Waits for the next tick; false when the stop token fired first.
  virtual bool next(std::stop_token stop) = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Unix time in seconds.
  virtual std::int64_t unixNow() = 0;
  virtual std::unique_ptr<Ticker> ticker(std::chrono::milliseconds period) = 0;
};

class SystemClock : public Clock {
 public:
  std::int64_t unixNow() override;
  std::unique_ptr<Ticker> ticker(std::chrono::milliseconds period) override;
};

class Watcher {
 public:
  static constexpr std::chrono::milliseconds kTick{1000};
  static constexpr int kCycles = 5;                 // counter runs 0..4
  static constexpr std::int64_t kLongOutage = 120;  // seconds

  Watcher(std::shared_ptr<Pinger> pinger, std::shared_ptr<Clock> clock);
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Runs one watch on the calling thread until a newer watch starts, the UI
  // emits "ip:rtt:cancel:" + key, or stop fires.
  void run(host::Context* ctx, std::stop_token stop, const std::string& key, const std::vector<std::string>& ips);
  // Runs a watch on a thread of its own and returns at once.
  void start(host::Context* ctx, const std::string& key, std::vector<std::string> ips);
  // Ends every watch and waits for their loops (shutdown: the window and its
  // event channel are about to go).
  void stopAll();

  RttMap rtts() const { return table_.snapshot(); }
  // What was measured of the address over the last ten minutes.
  std::vector<Sample> history(const std::string& ip) const { return history_.of(ip, clock_->unixNow()); }
  std::size_t historyAddresses() const { return history_.addresses(); }
  std::map<std::string, std::int64_t> firstFailures() const;

 private:
  // Step one of a watch: stops the running one and takes its place.
  std::shared_ptr<std::stop_source> begin();
  void loop(std::shared_ptr<std::stop_source> mine, host::Context* ctx, std::stop_token outer, const std::string& key,
            const std::vector<std::string>& ips);

  std::shared_ptr<Pinger> pinger_;
  std::shared_ptr<Clock> clock_;
  RttTable table_;
  History history_;
  mutable std::mutex failMu_;
  std::map<std::string, std::int64_t> firstFail_;
  std::mutex currentMu_;
  std::shared_ptr<std::stop_source> current_;

  struct Loop {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex loopsMu_;
  std::list<Loop> loops_;
};

// The process-wide watcher (real ICMP, real clock); lives until exit.
Watcher& processWatcher();

// A watch key: 10 letters drawn at random from a-z and A-Z.
std::string NewWatchKey();

// Runs a watch of the process-wide watcher on the calling thread.
void WatchIpsRtt(host::Context* ctx, std::stop_token stop, const std::string& key, const std::vector<std::string>& ips);

}  // namespace rtt
