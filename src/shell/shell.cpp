/*
 * Chooses between the window and the HTTP shell from the environment. Any result from openWindow,
 * an error included, ends the run; only an empty one falls through to HTTP, with the reason logged
 * and printed.
 */
#include "shell/shell.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/gtk_shell.h"
#include "shell/http_shell.h"

namespace shell {

namespace {
bool set(const char* name) {
  // A variable set to the empty string counts as unset.
  const char* v = std::getenv(name);
  return v && *v;
}
}  // namespace

base::Err run(const Options& opts) {
  const char* kind = std::getenv("CORVEX_SHELL");
  if (kind && std::string(kind) == "http") return runHttp(opts);
  const char* why = "no display available";
  if (set("DISPLAY") || set("WAYLAND_DISPLAY")) {
    if (auto r = openWindow(opts)) return *r;
    why = "the window could not be opened";
  }
  if (opts.logger) opts.logger->Warning(std::string(why) + ", running the HTTP shell instead of the window");
  std::printf("corvex: %s, running the HTTP shell instead of the window\n", why);
  std::fflush(stdout);
  return runHttp(opts);
}

}  // namespace shell
