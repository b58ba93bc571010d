#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/fd.h"
#include "embed/embed.h"
#include "shell/gtk_shell.h"

namespace shell {

namespace {

void warn(const Options& opts, const std::string& why) {
  if (opts.logger) opts.logger->Warning("the window cannot be opened: " + why);
}

// The module is loaded from an anonymous in-memory file: nothing is written
// beside the program, and the module is always the one this executable
// carries (a program replaced by an update brings its own).
void* loadModule(const Options& opts) {
  auto bytes = embed::file(kWindowModule);
  if (!bytes) {
    warn(opts, "this build carries no window");
    return nullptr;
  }
  int fd = ::memfd_create("corvex-window", MFD_CLOEXEC);
  if (fd < 0) {
    warn(opts, std::string("memfd_create: ") + std::strerror(errno));
    return nullptr;
  }
  if (int e = base::writeAll(fd, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()))) {
    warn(opts, std::string("writing the module: ") + std::strerror(e));
    ::close(fd);
    return nullptr;
  }
  void* h = ::dlopen(("/proc/self/fd/" + std::to_string(fd)).c_str(), RTLD_NOW | RTLD_LOCAL);
  // The loader keeps its own mapping; the descriptor is no longer needed.
  ::close(fd);
  if (!h) warn(opts, ::dlerror());
  return h;
}

}  // namespace

std::optional<base::Err> openWindow(const Options& opts) {
  // Loaded once and never unloaded: GTK and WebKit do not support it.
  static void* module = loadModule(opts);
  if (!module) return std::nullopt;
  auto entry = reinterpret_cast<WindowEntry>(::dlsym(module, kWindowEntry));
  if (!entry) {
    warn(opts, ::dlerror());
    return std::nullopt;
  }
  base::Err err;
  if (!entry(&opts, &err)) return std::nullopt;
  return err;
}

}  // namespace shell
