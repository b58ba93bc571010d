#pragma once
// What the round-trip watch measured of each address over the last ten
// minutes, for the link-quality panel: one ring of samples an address, so
// that a watch left running all day holds no more than a watch of ten
// minutes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace rtt {

struct Sample {
  std::int64_t at = 0;  // Unix seconds
  std::int32_t ms = 0;  // the round trip, -1 when nothing came back
  std::uint8_t sent = 0;
  std::uint8_t received = 0;
};

class History {
 public:
  static constexpr std::int64_t kKeepSeconds = 600;
  // A silent address is measured every second; ten minutes of that, and a
  // margin for a clock that ticks a little fast.
  static constexpr std::size_t kCapacity = 640;

  void add(const std::string& ip, const Sample& s);
  // The samples of the last ten minutes before now, oldest first.
  std::vector<Sample> of(const std::string& ip, std::int64_t now) const;
  // Forgets the addresses a new watch no longer measures.
  void keepOnly(const std::set<std::string>& ips);
  std::size_t addresses() const;

 private:
  struct Ring {
    std::array<Sample, kCapacity> buf{};
    std::size_t first = 0;  // index of the oldest
    std::size_t size = 0;
  };
  mutable std::mutex mu_;
  std::map<std::string, Ring> rings_;
};

}  // namespace rtt
