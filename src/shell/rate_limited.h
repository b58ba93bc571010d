#pragma once
// A log line that may come many times a second, written at a bounded rate.
#include <chrono>
#include <cstddef>
#include <mutex>

namespace shell::httpd {

// At most one log line per interval for a thing that can happen many times
// a second (a flood of connections): the first at once, later ones with the
// count of those left out in between.
class RateLimited {
 public:
  explicit RateLimited(std::chrono::seconds every) : every_(every) {}
  // Whether to log now; skipped is how many were left out since the last line.
  bool allow(std::size_t& skipped) {
    std::lock_guard lock(mu_);
    auto now = std::chrono::steady_clock::now();
    if (logged_ && now - last_ < every_) {
      ++skipped_;
      return false;
    }
    logged_ = true;
    last_ = now;
    skipped = skipped_;
    skipped_ = 0;
    return true;
  }

 private:
  std::mutex mu_;
  std::chrono::seconds every_;
  bool logged_ = false;
  std::chrono::steady_clock::time_point last_{};
  std::size_t skipped_ = 0;
};

}  // namespace shell::httpd
