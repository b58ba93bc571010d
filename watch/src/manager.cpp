#include "manager.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include "chxpwatch.h"

namespace hxpwatch {

Manager& Manager::Instance() {
  // Never destroyed: the reaper and the clients' threads may still run while
  // the process exits, and must not find the tables gone.
  static Manager* m = new Manager;
  return *m;
}

Manager::Manager() {
  DSocket::start();
  std::thread([this] { reap(); }).detach();
}

U32 Manager::connect(const char* host, MsgReceiver receiver, int webSrv) {
  if (!host) return 0;
  std::unique_lock lock(clientsMu_);
  if (clients_.size() >= kMaxClients) {
    // Reported outside the lock: a receiver may well call the library
    // again (to close a client and make room), which takes the same lock.
    lock.unlock();
    if (receiver) receiver(MSG_ERROR, "too may clients");
    return 0;
  }
  const bool web = webSrv != 0;
  for (auto& [id, w] : clients_)
    if (w->isWebSrv() == web && w->host() == host) return id;
  const U32 id = nextId_++;
  std::unique_ptr<Watcher> w;
  if (web)
    w = std::make_unique<WebWatcher>(id, host, receiver);
  else
    w = std::make_unique<NtvWatcher>(id, host, receiver);
  clients_.emplace(id, std::move(w));
  return id;
}

void Manager::disconnect(U32 id) {
  std::unique_ptr<Watcher> w;
  {
    std::lock_guard lock(clientsMu_);
    auto it = clients_.find(id);
    if (it == clients_.end()) return;
    w = std::move(it->second);
    clients_.erase(it);
  }
  // Before the caller gets control back: the reaper may be busy with other
  // clients for a while, and the caller takes the host as released once
  // this returns (it may connect to it again at once).
  w->stopDialing();
  {
    std::lock_guard lock(closingMu_);
    ++closingTotal_;
    closing_.emplace(id, std::move(w));
  }
  closingCv_.notify_one();
}

void Manager::request(U32 id, std::unique_ptr<MessageCmd> msg) {
  if (!msg) return;
  std::lock_guard lock(clientsMu_);
  auto it = clients_.find(id);
  if (it != clients_.end()) it->second->request(std::move(msg));
}

std::size_t Manager::liveCount() {
  std::lock_guard lock(clientsMu_);
  return clients_.size();
}

std::size_t Manager::closingCount() { return closingTotal_.load(); }

void Manager::reap() {
  std::unordered_map<U32, std::unique_ptr<Watcher>> walk;
  std::unique_lock lock(closingMu_);
  for (;;) {
    closingCv_.wait(lock, [this] { return !closing_.empty(); });
    // Closed outside the lock: closing a web client joins its thread, and a
    // receiver running there may itself disconnect another client.
    walk.swap(closing_);
    lock.unlock();
    for (auto it = walk.begin(); it != walk.end();) {
      if (it->second->tryClose()) {
        it = walk.erase(it);
        --closingTotal_;
      } else {
        ++it;
      }
    }
    lock.lock();
    for (auto& [id, w] : walk) closing_.emplace(id, std::move(w));
    walk.clear();
    // A native client's threads take up to a second to end; look again
    // shortly rather than spin.
    if (!closing_.empty()) closingCv_.wait_for(lock, std::chrono::milliseconds(20));
  }
}

}  // namespace hxpwatch

// The caller reads errno after each call as the call's own error (the
// platform's last-error convention); these functions never fail there, their
// outcomes arrive through the receiver, so they leave it at 0.
extern "C" {

HXPWATCH_API U32 HxpWatch_ConnectHost(const char* host, MsgReceiver receiver, int bWebSrv) {
  const U32 id = hxpwatch::Manager::Instance().connect(host, receiver, bWebSrv);
  errno = 0;
  return id;
}

HXPWATCH_API void HxpWatch_DisConnectHost(U32 id) {
  hxpwatch::Manager::Instance().disconnect(id);
  errno = 0;
}

HXPWATCH_API void HxpWatch_FetchVars(U32 id) {
  hxpwatch::Manager::Instance().request(id, std::make_unique<hxpwatch::MessageFetch>());
  errno = 0;
}

HXPWATCH_API void HxpWatch_ReadVar(U32 id, const char* json) {
  hxpwatch::Manager::Instance().request(id, hxpwatch::makeRead(json));
  errno = 0;
}

HXPWATCH_API void HxpWatch_WriteVar(U32 id, const char* json) {
  hxpwatch::Manager::Instance().request(id, hxpwatch::makeWrite(json));
  errno = 0;
}

}  // extern "C"
