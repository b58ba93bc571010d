#pragma once
// Running the window: the GTK window (default) or the loopback HTTP shell
// (CORVEX_SHELL=http, or when there is no display).
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "host/context.h"
#include "host/http.h"
#include "xlog/xlog.h"

namespace app {
class App;
}

namespace shell {

// The shell implements the host's contract; its code names the contract's
// types as its own.
using host::Context;
using host::FileFilter;
using host::Json;
using host::Listener;

using host::Handler;
using host::Headers;
using host::HttpRequest;
using host::ResponseWriter;

struct Options {
  std::string title;                   // the instance name
  std::string exeName;                 // names the web view's data folder
  xlog::FileLogger* logger = nullptr;  // the "gui" logger
  app::App* app = nullptr;             // the bound object
  Handler fallback;                    // the API proxy: every request that is no UI file
  std::function<void(Context*)> onStartup;
  std::function<void(Context*)> onShutdown;
  // Called once the shell has begun to close, before it waits for the
  // requests in flight: ends the fallback's calls to servers, which would
  // otherwise keep the shell from closing as long as a server stays silent.
  std::function<void()> onClosing;
};

// Runs until the window has closed and onShutdown has run.
base::Err run(const Options& opts);

}  // namespace shell
