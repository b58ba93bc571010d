#pragma once
// Threads for a shell's work that may block (a connection of the HTTP
// shell, a call of the window): at most a set number at once, joined when
// the shell closes.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace shell {

class Workers {
 public:
  explicit Workers(std::size_t max) : max_(max) {}

  // False when the call is not taken: as many run as may, or the system
  // gives no thread for it. The caller answers 503; the process goes on.
  bool spawn(std::function<void()> fn) {
    std::lock_guard lock(mu_);
    for (auto it = list_.begin(); it != list_.end();) {
      if (*it->done) {
        it->t.join();
        it = list_.erase(it);
      } else {
        ++it;
      }
    }
    if (list_.size() >= max_) return false;
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
      std::thread t([fn = std::move(fn), done] {
        fn();
        *done = true;
      });
      list_.push_back({std::move(t), done});
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  // Joins every worker that ends before the deadline; one that is still
  // waiting then (on a server that never answers) is let go, so that closing
  // the window never hangs on it. False when any was let go.
  bool joinAll(std::chrono::steady_clock::time_point deadline) {
    std::lock_guard lock(mu_);
    bool all = true;
    for (auto& w : list_) {
      while (!*w.done && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (*w.done) {
        w.t.join();
      } else {
        w.t.detach();
        all = false;
      }
    }
    list_.clear();
    return all;
  }

 private:
  struct W {
    std::thread t;
    std::shared_ptr<std::atomic<bool>> done;
  };
  const std::size_t max_;
  std::mutex mu_;
  std::list<W> list_;
};

}  // namespace shell
