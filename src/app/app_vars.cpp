// Bound methods of the variable watch: thin calls into hxpvars; connection
// outcomes and values reach the UI as "event:hxp:watch" events.
#include "app/app.h"
#include "hxpvars/hxpvars.h"
#include "xlog/xlog.h"

namespace app {

Ack App::ConnectHxpHost(const std::string& host) {
  xlog::info("[App] connect hxp host", "host", host);
  if (host.empty()) return AckFail("NG_PARAMS");
  auto r = hxpvars::ConnectHxpHost(ctx(), host);
  return Ack{Json(r.value), r.err};
}

Ack App::DisConnectHxpHost() {
  xlog::info("[App] disconnect hxp host");
  return Ack{nullptr, hxpvars::CloseHxpSession()};
}

Ack App::FetchHxpVars() {
  xlog::info("[App] fetch hxp vars");
  return Ack{nullptr, hxpvars::FetchHxpVars()};
}

Ack App::RegisterHxpVars(std::int64_t freq, const Json& vars) {
  xlog::info("[App] register hxp vars", "freq", freq, "vars", vars);
  // A list of ids, or null for none given.
  if (!vars.is_null()) {
    if (!vars.is_array()) return AckFail("NG_PARAMS");
    for (auto& v : vars)
      if (!v.is_number_integer()) return AckFail("NG_PARAMS");
  }
  return Ack{nullptr, hxpvars::RegisterHxpVars(freq, vars)};
}

Ack App::WriteHxpVars(const Json& values) {
  xlog::info("[App] write hxp vars", "vars", values);
  return Ack{nullptr, hxpvars::WriteHxpVars(values)};
}

}  // namespace app
