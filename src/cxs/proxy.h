#pragma once
// The API proxy: every UI request that is no UI file goes to the selected
// server with the same method, path, query, headers and body, and the
// server's answer comes back unchanged. Bodies stream through in both
// directions; nothing is held whole. Any failure before the server's answer
// began is a 502 with an empty body.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cxs/cxs.h"
#include "host/http.h"
#include "reqwell/http.h"

namespace cxs {

struct ProxyOptions {
  // TLS trust: "" is the system's trust store.
  std::string caFile;
};

class ApiProxy {
 public:
  explicit ApiProxy(const Registry& reg, ProxyOptions opts = {});
  // Handles one request on the calling thread (the shell's connection or
  // call thread).
  void serve(host::HttpRequest& req, host::ResponseWriter& res);
  // The program is closing: requests waiting on the server end now (502, or
  // an answer broken off), and later ones are not sent.
  void stop();

 private:
  struct Upstream;
  std::shared_ptr<const Upstream> upstream(std::shared_ptr<const Selection> sel);
  // The selection's upstream, or nothing (logged) when the program is
  // closing, no server is selected or its address does not parse.
  std::shared_ptr<const Upstream> liveUpstream();

  const Registry& reg_;
  std::mutex upMu_;
  std::shared_ptr<const Upstream> up_;  // of the last selection seen
  // One client for the proxy's life, so connections to the server (and
  // their TLS sessions) are reused.
  reqwell::HttpClient http_;
  std::atomic<bool> stopped_{false};
};

// The handler for the shell's fallback; it keeps its proxy alive.
host::Handler NewApiProxy(const Registry& reg = registry(), ProxyOptions opts = {});
host::Handler NewApiProxy(std::shared_ptr<ApiProxy> proxy);

// Whether a header belongs to one connection only and is never passed on.
bool isHopByHop(std::string_view name);

}  // namespace cxs
