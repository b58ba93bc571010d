#pragma once
// The rules of the update helper (the program pkexec runs to install an
// installed program's new package), apart from its main so that tests can
// hold every argument and environment against them.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace aoss::helper {

// Exit statuses besides 0 (installed) and 1 (the installation failed); the
// program tells a refused release by kNotTrusted. pkexec keeps 126 and 127.
inline constexpr int kRefusedCall = 2;
inline constexpr int kNotTrusted = 3;

// Bounds of what a caller may hand over.
inline constexpr std::size_t kMaxKey = 1024;
inline constexpr std::int64_t kMaxPackage = 4LL << 30;

// "install <package object key> <signature>": the key names a package
// (".deb" at its end, no control characters), the signature is one line
// of base64.
struct Call {
  std::string key, sig;
};
base::Result<Call> Check(const std::vector<std::string>& args);

// What the installation works with. Run with rights (effective uid 0)
// nothing comes from the caller's environment: the copy goes to a folder
// only root may enter and the system's package manager installs it. Run
// without, the helper can do no more than its caller could, and takes the
// caller's settings (CORVEX_UPDATE_SPOOL, CORVEX_UPDATE_INSTALLER) and
// environment as they are.
struct Setting {
  std::string spool;                   // where the package is copied
  std::vector<std::string> installer;  // the copy's path is appended
  std::vector<std::string> env;        // NAME=value, for the installer
};
Setting SettingFor(uid_t euid, const std::vector<std::string>& env);

// Copies everything readable from fd into a new file at path (mode 0600),
// no more than max bytes; answers the SHA-256 of what it wrote.
base::Result<std::string> Take(int fd, const std::string& path, std::int64_t max);

}  // namespace aoss::helper
