#pragma once
// Facts about the running program itself.
#include <unistd.h>

#include <string>

namespace base {

// The executable's file name as it lies on disk ("Corvex-Ostrel"); names the
// per-user data folders, which therefore follow a renamed or updated program.
inline std::string exeName() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "Corvex";
  std::string path(buf, static_cast<std::size_t>(n));
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace base
