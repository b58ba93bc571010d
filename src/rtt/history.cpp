/*
 * Keeps a fixed ring of samples for each address: adding evicts and appends, reading copies out,
 * and one mutex guards all rings.
 */
#include "rtt/history.h"

namespace rtt {

void History::add(const std::string& ip, const Sample& s) {
  std::lock_guard lock(mu_);
  Ring& r = rings_[ip];
  // Samples older than the kept span go first, then the oldest when full.
  while (r.size > 0 && r.buf[r.first].at <= s.at - kKeepSeconds) {
    r.first = (r.first + 1) % kCapacity;
    --r.size;
  }
  if (r.size == kCapacity) {
    r.first = (r.first + 1) % kCapacity;
    --r.size;
  }
  // With first 638 and size 5, the sample lands in slot 643 % 640 = 3.
  r.buf[(r.first + r.size) % kCapacity] = s;
  ++r.size;
}

std::vector<Sample> History::of(const std::string& ip, std::int64_t now) const {
  std::lock_guard lock(mu_);
  std::vector<Sample> out;
  auto it = rings_.find(ip);
  if (it == rings_.end()) return out;
  const Ring& r = it->second;
  out.reserve(r.size);
  for (std::size_t i = 0; i < r.size; ++i) {
    const Sample& s = r.buf[(r.first + i) % kCapacity];
    // Only add evicts, so a quiet address still holds expired samples; at now 1000, one from 400
    // is skipped and 401 kept.
    if (s.at > now - kKeepSeconds && s.at <= now) out.push_back(s);
  }
  return out;
}

void History::keepOnly(const std::set<std::string>& ips) {
  std::lock_guard lock(mu_);
  // erase returns the next valid iterator.
  for (auto it = rings_.begin(); it != rings_.end();) it = ips.count(it->first) ? std::next(it) : rings_.erase(it);
}

std::size_t History::addresses() const {
  std::lock_guard lock(mu_);
  return rings_.size();
}

}  // namespace rtt
