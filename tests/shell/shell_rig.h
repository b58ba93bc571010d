#pragma once
// What a test keeps for an HTTP shell it runs in its own process, and what
// it sets up before it starts one: the shell's address and bridge token in
// the environment, the gui log and the bound object, named in the options as
// the program names them.
#include <stdlib.h>

#include <atomic>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "app/app.h"
#include "shell/shell.h"
#include "shell/shell_client.h"
#include "xlog/xlog.h"

namespace shelltest {

struct ShellRig {
  unsigned short port = 0;
  std::unique_ptr<xlog::FileLogger> gui;
  std::unique_ptr<app::App> app;
  shell::Options opts;
  std::atomic<host::Context*> ctx{nullptr};
  std::thread runner;  // runs the shell; the test joins it
  std::atomic<bool> done{false};

  void prepareShell(const std::string& token) {
    port = freePort();
    ::setenv("CORVEX_HTTP_ADDR", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);
    ::setenv("CORVEX_BRIDGE_TOKEN", token.c_str(), 1);
    std::error_code ec;
    gui = std::make_unique<xlog::FileLogger>(xlog::New("gui", ec));
    app = std::make_unique<app::App>("Corvex2_GLOBAL");
    opts.title = "Corvex2_GLOBAL";
    opts.exeName = "Corvex-Test";
    opts.logger = gui.get();
    opts.app = app.get();
  }
};

}  // namespace shelltest
