#pragma once
// The process's one table of clients. Ids start at 1 and are never reused;
// at most kMaxClients are live at once. A disconnected client moves to the
// closing table, where the reaper thread closes and deletes it once its
// threads have ended.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "watcher.h"

namespace hxpwatch {

inline constexpr std::size_t kMaxClients = 5;

class Manager {
 public:
  static Manager& Instance();

  U32 connect(const char* host, MsgReceiver receiver, int webSrv);
  void disconnect(U32 id);
  // Hands msg to the client's request while the client cannot be closed;
  // an unknown id drops it.
  void request(U32 id, std::unique_ptr<MessageCmd> msg);

  std::size_t liveCount();
  std::size_t closingCount();

 private:
  Manager();
  void reap();

  std::mutex clientsMu_;
  std::unordered_map<U32, std::unique_ptr<Watcher>> clients_;
  U32 nextId_ = 1;

  std::mutex closingMu_;
  std::condition_variable closingCv_;
  std::unordered_map<U32, std::unique_ptr<Watcher>> closing_;
  std::atomic<std::size_t> closingTotal_{0};  // in closing_ or being walked by the reaper
};

}  // namespace hxpwatch
