#include "rtt/watch.h"

#include <algorithm>
#include <condition_variable>
#include <random>
#include <set>

#include <nlohmann/json.hpp>

#include "xlog/xlog.h"

namespace rtt {

using Json = nlohmann::json;

void RttTable::set(const std::string& ip, std::int64_t ms) {
  std::unique_lock lock(mu_);
  map_[ip] = ms;
}

// ms is written only when an entry exists; on false the caller's variable keeps its old value.
bool RttTable::get(const std::string& ip, std::int64_t& ms) const {
  std::shared_lock lock(mu_);
  auto it = map_.find(ip);
  if (it == map_.end()) return false;
  ms = it->second;
  return true;
}

void RttTable::erase(const std::string& ip) {
  std::unique_lock lock(mu_);
  map_.erase(ip);
}

// Returns a copy, which lets loop() erase entries while it walks the result.
RttMap RttTable::snapshot() const {
  std::shared_lock lock(mu_);
  return map_;
}

namespace {

// An error leaves the previous entry as it was. An average of 12.9 ms is stored as 12, and one
// under a millisecond as 0, which still counts as an answer because only -1 means silence.
base::Err store(const std::string& address, const base::Result<PingStats>& r, RttTable& table) {
  if (!r.ok()) return r.err;
  // One answered request out of two is enough for a time.
  if (r.value.allLost())
    table.set(address, -1);
  else
    table.set(address, std::chrono::duration_cast<std::chrono::milliseconds>(r.value.avg).count());
  return {};
}

}  // namespace

base::Err GetIpRtt(Pinger& pinger, const std::string& address, RttTable& table) {
  return store(address, pinger.ping(address), table);
}

namespace {

class SystemTicker : public Ticker {
 public:
  explicit SystemTicker(std::chrono::milliseconds period)
      : period_(period), due_(std::chrono::steady_clock::now() + period) {}

  bool next(std::stop_token stop) override {
    auto now = std::chrono::steady_clock::now();
    // With a period of 1000 ms, due_ at 5000 and now at 7300, the step is 2300 / 1000 + 1 = 3
    // periods, so due_ moves to 8000 and later ticks stay on the original grid.
    if (now >= due_) {
      // One tick fell due while the caller was busy: it is delivered now and
      // any further missed ticks are dropped.
      due_ += period_ * ((now - due_) / period_ + 1);
      return !stop.stop_requested();
    }
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait_until(lock, stop, due_, [] { return false; });
    if (stop.stop_requested()) return false;
    due_ += period_;
    return true;
  }

 private:
  std::chrono::milliseconds period_;
  std::chrono::steady_clock::time_point due_;
};

Json toJson(const RttMap& m) {
  Json j = Json::object();
  for (auto& [ip, ms] : m) j[ip] = ms;
  return j;
}

}  // namespace

std::int64_t SystemClock::unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::unique_ptr<Ticker> SystemClock::ticker(std::chrono::milliseconds period) {
  return std::make_unique<SystemTicker>(period);
}

Watcher::Watcher(std::shared_ptr<Pinger> pinger, std::shared_ptr<Clock> clock)
    : pinger_(std::move(pinger)), clock_(std::move(clock)) {}

Watcher::~Watcher() { stopAll(); }

std::map<std::string, std::int64_t> Watcher::firstFailures() const {
  std::lock_guard lock(failMu_);
  return firstFail_;
}

// The old source is stopped and the new one installed under one lock, so two callers at once
// cannot both stay current. request_stop() runs stop callbacks on this thread, so such a callback
// must not take currentMu_.
std::shared_ptr<std::stop_source> Watcher::begin() {
  auto mine = std::make_shared<std::stop_source>();
  std::lock_guard lock(currentMu_);
  if (current_) current_->request_stop();
  current_ = mine;
  return mine;
}

void Watcher::run(host::Context* ctx, std::stop_token stop, const std::string& key,
                  const std::vector<std::string>& ips) {
  loop(begin(), ctx, std::move(stop), key, ips);
}

void Watcher::start(host::Context* ctx, const std::string& key, std::vector<std::string> ips) {
  // The newer watch takes over before this returns, so two quick calls can
  // never leave the older one running.
  auto mine = begin();
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(loopsMu_);
  // Destroying a jthread joins it; for these entries that is brief, because done is set as the
  // thread's last step.
  loops_.remove_if([](const Loop& l) { return l.done->load(); });
  loops_.push_back(Loop{std::jthread([this, mine, ctx, key, ips = std::move(ips), done](std::stop_token st) {
                          loop(mine, ctx, st, key, ips);
                          done->store(true);
                        }),
                        done});
}

void Watcher::stopAll() {
  {
    std::lock_guard lock(currentMu_);
    if (current_) current_->request_stop();
  }
  std::list<Loop> loops;
  {
    std::lock_guard lock(loopsMu_);
    loops.swap(loops_);
  }
  // Every loop is told to stop before clear() joins the first one, so they wind down side by side,
  // and the joins run without loopsMu_.
  for (auto& l : loops) l.thread.request_stop();
  loops.clear();
}

void Watcher::loop(std::shared_ptr<std::stop_source> mine, host::Context* ctx, std::stop_token outer,
                   const std::string& key, const std::vector<std::string>& ips) {
  std::stop_callback outerStop(outer, [mine] { mine->request_stop(); });
  const std::stop_token stop = mine->get_token();

  xlog::info("watch ips rtt", "key", key, "ips", Json(ips));

  auto removeListener = ctx->on("ip:rtt:cancel:" + key, [mine](const Json&) { mine->request_stop(); });
  auto ticker = clock_->ticker(kTick);
  auto finish = [&] {
    if (removeListener) removeListener();
    std::lock_guard lock(currentMu_);
    if (current_ == mine) current_.reset();
  };

  // Entries of addresses outside this watch go; those inside are shown at once.
  const std::set<std::string> wanted(ips.begin(), ips.end());
  history_.keepOnly(wanted);
  RttMap known;
  for (auto& [ip, ms] : table_.snapshot()) {
    if (wanted.count(ip)) {
      known[ip] = ms;
    } else {
      table_.erase(ip);
      std::lock_guard lock(failMu_);
      firstFail_.erase(ip);
    }
  }
  if (!known.empty()) ctx->emit("ip:rtt", Json::array({toJson(known)}));

  if (ips.empty()) {
    {
      std::lock_guard lock(failMu_);
      firstFail_.clear();
    }
    finish();
    return;
  }

  for (int c = 0;; ++c) {
    if (!ticker->next(stop)) {
      xlog::info("watch ips rtt canceled", "key", key);
      break;
    }
    if (c >= kCycles) c = 0;

    if (stop.stop_requested()) {
      xlog::info("watch ips rtt canceled", "key", key);
      break;
    }
    // An address that answers is measured again only in the last cycle of
    // five; the ones due are measured together, and the cycle waits for all
    // of them, since they write this watcher's table.
    std::vector<std::string> due;
    for (auto& ip : ips) {
      std::int64_t ms = 0;
      if (table_.get(ip, ms) && ms != -1 && c < kCycles - 1) continue;
      due.push_back(ip);
    }
    if (!due.empty()) {
      auto results = pinger_->pingAll(due);
      const std::int64_t at = clock_->unixNow();
      for (std::size_t i = 0; i < due.size() && i < results.size(); ++i) {
        if (auto err = store(due[i], results[i], table_); !err.empty()) {
          xlog::error("Ping Ip ", "key", key, "err", err, "ip", due[i]);
          continue;
        }
        std::int64_t ms = -1;
        table_.get(due[i], ms);
        const auto& st = results[i].value;
        history_.add(due[i],
                     Sample{at, static_cast<std::int32_t>(ms), static_cast<std::uint8_t>(std::min(st.sent, 255)),
                            static_cast<std::uint8_t>(std::min(st.received, 255))});
      }
    }

    const RttMap all = table_.snapshot();
    ctx->emit("ip:rtt", Json::array({toJson(all)}));

    bool longOutage = false;
    const std::int64_t now = clock_->unixNow();
    {
      std::lock_guard lock(failMu_);
      for (auto& [ip, ms] : all) {
        if (ms != -1) {
          firstFail_.erase(ip);
          continue;
        }
        auto it = firstFail_.find(ip);
        if (it == firstFail_.end())
          firstFail_[ip] = now;
        else if (now - it->second > kLongOutage)
          longOutage = true;
      }
    }
    ctx->emit("ip:rtt:long", Json::array({longOutage}));
  }

  xlog::debug("watch ips rtt end", "key", key);
  finish();
}

Watcher& processWatcher() {
  // Never destroyed: watches may still be winding down while the process exits.
  static Watcher* w = new Watcher(std::make_shared<IcmpPinger>(), std::make_shared<SystemClock>());
  return *w;
}

std::string NewWatchKey() {
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  thread_local std::mt19937 gen{std::random_device{}()};
  // Both bounds are included: the 52 letters have indexes 0 to 51, and index 52 would be the
  // array's closing zero.
  std::uniform_int_distribution<int> pick(0, 51);
  std::string key(10, ' ');
  for (auto& ch : key) ch = letters[pick(gen)];
  return key;
}

void WatchIpsRtt(host::Context* ctx, std::stop_token stop, const std::string& key,
                 const std::vector<std::string>& ips) {
  processWatcher().run(ctx, std::move(stop), key, ips);
}

}  // namespace rtt
