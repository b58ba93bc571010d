// Entry: brings the back end up in its fixed order, keeps one instance per
// edition, runs the window and leaves through shutdown.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/app.h"
#include "base/proc.h"
#include "config/config.h"
#include "cxs/cxs.h"
#include "cxs/proxy.h"
#include "dllx/dllx.h"
#include "hxpvars/hxpvars.h"
#include "install/install.h"
#include "reqwell/http.h"
#include "shell/shell.h"
#include "singleton/singleton.h"
#include "xlog/xlog.h"

int main() {
  // An installed program works in the user's own folder, not in the
  // package's one (see install.h).
  if (auto err = install::EnterUserDir(); !err.empty()) {
    std::fprintf(stderr, "corvex: %s\n", err.c_str());
    return 1;
  }
  std::error_code ec;
  if (!xlog::WithApp(ec)) {
    std::fprintf(stderr, "corvex: working directory: %s\n", ec.message().c_str());
    return 1;
  }
  if (auto err = config::loadEnv(); !err.empty()) return 1;

  const std::string instance = config::get("APP_NAME") + "_" + config::get("APP_LOCALE");

  auto [release, lockErr] = singleton::Use(instance);
  if (!lockErr.empty()) {
    xlog::error("use app signalton", "err", lockErr);
    return 0;
  }

  // The regions of the edition; the UI selects one when it loads.
  if (auto err = cxs::registry().UseCxsApi(config::get("CXS_ADDR")); !err.empty()) {
    xlog::error("use cxs api error", "err", err);
    std::fprintf(stderr, "corvex: %s\n", err.c_str());
    release();
    return 1;
  }

  // The variable watch library; without it only the watch methods fail. An
  // installed program uses the package's copy beside it rather than writing
  // a library into the user's folder.
  if (!install::Package().empty()) {
    auto dir = std::filesystem::path(install::exePath()).parent_path();
    hxpvars::UseLib(dllx::NewLazyDLL((dir / hxpvars::kLibName).string()));
  } else if (auto err = hxpvars::UseDLL(); !err.empty()) {
    xlog::error("use hxp watch dll error", "err", err);
  }

  app::App application(instance);

  auto gui = xlog::New("gui", ec);
  if (!gui) {
    release();
    return 1;
  }
  xlog::FileLogger guiLogger(gui);

  shell::Options opts;
  opts.title = instance;
  opts.exeName = base::exeName();
  opts.logger = &guiLogger;
  opts.app = &application;
  auto proxy = std::make_shared<cxs::ApiProxy>(cxs::registry());
  opts.fallback = cxs::NewApiProxy(proxy);
  // Calls still waiting on a server or the ZeroTier service end with the
  // window; shutdown's own calls then run under their deadline.
  opts.onClosing = [proxy] {
    proxy->stop();
    reqwell::stopAll();
  };
  opts.onStartup = [&application](host::Context* c) { application.startup(c); };
  opts.onShutdown = [&application](host::Context* c) { application.shutdown(c); };

  if (auto err = shell::run(opts); !err.empty()) xlog::error("Corvex window shell run app error:", "err", err);

  release();
  return 0;
}
