// Bound method of the round-trip watcher.
#include "app/app.h"
#include "rtt/watch.h"

namespace app {

Ack App::WatchIpsRtt(const std::vector<std::string>& ips) {
  auto key = rtt::NewWatchKey();
  if (auto* c = ctx()) rtt::processWatcher().start(c, key, ips);
  return AckOk(key);
}

}  // namespace app
