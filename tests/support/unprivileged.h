#pragma once
// An ordinary account for a test: a user and group id that no one on the
// machine has, switched to with setpriv (no rights, no other groups, no
// capabilities). Only root can make one; elsewhere the tests that need it
// are skipped.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

class Unprivileged {
 public:
  static bool possible() { return ::geteuid() == 0 && ::access("/usr/bin/setpriv", X_OK) == 0; }

  Unprivileged() {
    // Unused ids in a range login accounts do not use.
    for (id_ = 42000 + static_cast<unsigned>(::getpid()) % 10000;; ++id_)
      if (!::getpwuid(id_) && !::getgrgid(id_)) break;
  }

  uid_t uid() const { return id_; }
  gid_t gid() const { return id_; }

  // The command that runs what follows it as this account.
  std::vector<std::string> prefix() const {
    return {"/usr/bin/setpriv",
            "--reuid=" + std::to_string(id_),
            "--regid=" + std::to_string(id_),
            "--clear-groups",
            "--inh-caps=-all",
            "--"};
  }

  // Hands a file or folder (with everything below it) to this account.
  void own(const std::filesystem::path& p) const {
    std::error_code ec;
    ::lchown(p.c_str(), id_, id_);
    if (std::filesystem::is_directory(p, ec))
      for (auto& e : std::filesystem::recursive_directory_iterator(p, ec)) ::lchown(e.path().c_str(), id_, id_);
  }

 private:
  unsigned id_ = 0;
};

}  // namespace testsupport
