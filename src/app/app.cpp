#include "app/app.h"

#include <chrono>

#include "cxs/cxs.h"
#include "hxpvars/hxpvars.h"
#include "reqwell/http.h"
#include "rtt/watch.h"
#include "xlog/xlog.h"
#include "ztsdk/ztsdk.h"

namespace app {

Ack AckErr(const std::string& err) {
  xlog::error("App Err ack", "err", err);
  return Ack{nullptr, err};
}

App::App(std::string name) : name_(std::move(name)) {}
App::~App() = default;

void App::startup(host::Context* ctx) {
  ctx_.store(ctx);
  // Without the ZeroTier service the program still runs; the methods that
  // need it answer the stored error.
  auto znc = ztsdk::NewZnClient(false);
  znc_ = znc.value;
  err_ = znc.err;
}

void App::shutdown(host::Context* ctx) {
  // The window and its event channel are going: no watch may report any more.
  rtt::processWatcher().stopAll();
  hxpvars::Shutdown();
  // The last calls share one deadline: a ZeroTier service or a server that
  // never answers must not keep the program (and its instance lock) alive.
  // The network reset leaves the VPN release a part of it.
  const auto now = std::chrono::steady_clock::now();
  reqwell::Deadline last(now + kShutdownBudget);
  if (znc_) {
    reqwell::Deadline reset(now + kShutdownBudget - kReleaseShare);
    if (auto err = znc_->ResetUNet(); !err.empty()) xlog::error("reset unet on shoutDown err.", "err", err);
  }
  // Without a selected server there is no session to release and nothing is sent.
  if (auto err = cxs::ReleaseVpn(cxs::registry(), sid()); !err.empty())
    xlog::error("shutdown release vpn err", "err", err);
  xlog::debug("app shutdown reset-unet and sign-out success.");
}

std::string App::sid() const {
  // The copy is made under the lock, so a caller keeps one whole token while setSid replaces the
  // stored one.
  std::lock_guard lock(sidMu_);
  return sid_;
}

void App::setSid(std::string sid) {
  std::lock_guard lock(sidMu_);
  sid_ = std::move(sid);
}

std::string App::Greet(const std::string& name) const { return "Hello " + name + ", It's show time!"; }

bool argsMatch(const Binding& b, const Json& args) {
  if (!args.is_array() || args.size() != b.args.size()) return false;
  for (std::size_t i = 0; i < b.args.size(); ++i) {
    const Json& v = args[i];
    switch (b.args[i]) {
      case Arg::Text:
        if (!v.is_string()) return false;
        break;
      case Arg::Int:
        if (!v.is_number_integer()) return false;
        break;
      case Arg::TextList:
        if (!v.is_array()) return false;
        for (auto& e : v)
          if (!e.is_string()) return false;
        break;
      case Arg::Object:
        if (!v.is_object()) return false;
        break;
      case Arg::FilterList:
        if (!v.is_array()) return false;
        for (auto& e : v) {
          if (!e.is_object()) return false;
          if (e.contains("DisplayName") && !e["DisplayName"].is_string()) return false;
          if (e.contains("Pattern") && !e["Pattern"].is_string()) return false;
        }
        break;
      case Arg::Any:
        break;
    }
  }
  return true;
}

const Binding* findBinding(std::string_view name) {
  for (auto& b : bindings())
    if (b.name == name) return &b;
  return nullptr;
}

}  // namespace app
