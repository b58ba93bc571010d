#pragma once
// The helper's rules, apart from its main so that tests can hold every
// argument and environment against them.
#include <sys/types.h>

#include <string>
#include <vector>

#include "base/result.h"

namespace ztsdk::helper {

enum class Op { Root, Restart };

// The content of a root file is a few hundred bytes; this bounds what a
// caller may hand over (base64 text).
inline constexpr std::size_t kMaxContent = 64 * 1024;

// The operation the arguments ask for, or why they are refused: exactly
// "root <world id> <base64>" or "restart".
base::Result<Op> Check(const std::vector<std::string>& args);

// What the operations work with. Run with rights (effective uid 0) nothing
// comes from the caller's environment: the service's folder and the search
// path are the system's. Run without, the helper can do no more than its
// caller could, and takes the caller's environment as it is.
struct Setting {
  std::string ztHome;
  std::vector<std::string> env;  // NAME=value, for the restart script
};
Setting SettingFor(uid_t euid, const std::vector<std::string>& env);

}  // namespace ztsdk::helper
