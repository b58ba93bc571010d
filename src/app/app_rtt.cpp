// Bound method of the round-trip watcher.
#include "app/app.h"
#include "rtt/watch.h"

namespace app {

Ack App::WatchIpsRtt(const std::vector<std::string>& ips) {
  auto key = rtt::NewWatchKey();
  if (auto* c = ctx()) rtt::processWatcher().start(c, key, ips);
  return AckOk(key);
}

Ack App::GetIpsRttHistory(const std::vector<std::string>& ips) {
  // Each sample as [Unix seconds, round trip in ms or -1, sent, received].
  Json out = Json::object();
  for (auto& ip : ips) {
    Json samples = Json::array();
    for (auto& s : rtt::processWatcher().history(ip)) samples.push_back(Json::array({s.at, s.ms, s.sent, s.received}));
    out[ip] = std::move(samples);
  }
  return AckOk(out);
}

}  // namespace app
