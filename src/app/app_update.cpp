// Self-update: the UI asks for a newer release, pulls it and installs it.
#include "aoss/update.h"
#include "app/app.h"
#include "xlog/xlog.h"

namespace app {

Ack App::GetNewApp() {
  auto r = aoss::GetNewApp();
  if (!r.ok()) return AckErr(r.err);
  return AckOk(r.value ? r.value->toJson() : Json(nullptr));
}

Ack App::PullApp(const std::string& key) {
  if (auto err = aoss::PullApp(ctx(), key); !err.empty()) return AckErr(err);
  return AckOk();
}

Ack App::UpdateApp() {
  xlog::info("[APP]UpdateApp called");
  auto err = aoss::UpdateApp(ctx());
  xlog::info("[APP]UpdateApp Ret", "err", err);
  if (!err.empty()) return AckErr(err);
  return AckOk();
}

}  // namespace app
