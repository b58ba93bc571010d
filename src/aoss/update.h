#pragma once
// Finding, downloading and installing a newer release of the program.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "aoss/client.h"
#include "aoss/release.h"
#include "base/result.h"
#include "host/context.h"

namespace aoss {

// The update record the UI gets from GetNewApp.
struct App {
  std::string MD5;      // local executable, 32 upper-case hex digits
  std::string NewMD5;   // newest release's entity tag without quotes; empty when none is newer
  std::string NewName;  // newest release's full key; empty when none is newer
  nlohmann::json toJson() const { return {{"md5", MD5}, {"new_md5", NewMD5}, {"new_name", NewName}}; }
};

// Every edition's executable name begins with this.
inline constexpr const char* kProductName = "Corvex";
// Files the update works with, in the working directory.
inline constexpr const char* kUpdateFile = "update.exe";
inline constexpr const char* kScriptFile = "update.sh";
inline constexpr const char* kScriptEmbed = "cmd/%s";
// An installed program's update: the release's package, in the working
// directory (the user's state folder).
inline constexpr const char* kPackageFile = "update.deb";
// Beside it: the package's object key and its signature, one a line, for
// the privileged step to check the package again.
inline constexpr const char* kPackageSigFile = "update.deb.sig";
// The fixed helper that installs a package as root, beside the installed
// program.
inline constexpr const char* kHelperName = "corvex-update-helper";

using BucketResult = base::Result<std::shared_ptr<Bucket>>;

// Keeps the one bucket handle of the process: made on first use from the
// settings and OSS_BUCKET, then the same handle (or the same failure) forever.
class BucketHolder {
 public:
  explicit BucketHolder(Settings s) : settings_(std::move(s)) {}
  BucketResult get();

 private:
  Settings settings_;
  std::once_flag once_;
  BucketResult made_;
};

// The process's handle, for the build's endpoint and key pair.
BucketResult GetOssBucket();

// What the update steps reach outside themselves; tests point them elsewhere.
struct Deps {
  std::function<BucketResult()> bucket = GetOssBucket;
  std::chrono::milliseconds watchdog{10000};
  // Ends the process when the normal way out takes too long.
  std::function<void()> forceExit;
  // The shell used to run the replace script.
  std::string sh = "/bin/sh";
  // The package that installed the program, empty when none did. Files of an
  // installed program belong to the package manager: the update hands the
  // release's package to the system's package installer instead of
  // replacing them.
  std::string package;
  // The installed program (what is compared with the release and started again).
  std::string exe;
  // How an installed program's package is installed: polkit's pkexec and the
  // fixed helper beside the program; "install", the package's object key and
  // its signature are appended, and the package comes on standard input.
  // The helper copies it where only root can write, checks it again and
  // hands it to the package manager, which asks nothing more.
  std::vector<std::string> helper;
  // The key releases are signed with (base64 of the 32 raw bytes).
  std::string releaseKey;
  // The running program's version; empty when it cannot be told.
  std::function<std::string()> version;
  // Bounds of one download; 0: none.
  std::int64_t maxBytes = 0;
  std::chrono::milliseconds maxTime{0};
};
const Deps& defaultDeps();

// Bounds of an update's download from the settings CORVEX_UPDATE_MAX_MB and
// CORVEX_UPDATE_MAX_MINUTES (whole positive numbers; anything else, or
// nothing, gives the defaults: 1024 MB, 30 minutes).
struct Limits {
  std::int64_t maxBytes;
  std::chrono::milliseconds maxTime;
};
Limits limitsFrom(const char* maxMb, const char* maxMinutes);

// The key of the package that belongs to a release: "<folder>deb/<name>.deb"
// for the release "<folder><name>". It lies in a folder of its own so that
// the listing of releases never offers it.
std::string packageKey(const std::string& releaseKey);

// The command that starts exe again once the process pid has ended (the new
// program can take the instance lock only then); run by sh, arguments passed
// as they are.
std::vector<std::string> restartCommand(const std::string& sh, int pid, const std::string& exe);

// The file name of the local executable: the first entry of the working
// directory, in name order, that begins with the product name.
base::Result<std::string> GetAppMain();

// MD5 of a file as 32 upper-case hex digits.
base::Result<std::string> fileMd5(const std::string& path);

// Compares the local executable with the newest release in OSS_PREFIX (a
// release's signature object is none, nor is a release whose name says it
// is older than the running program). No local executable: no record and
// no error.
base::Result<std::optional<App>> GetNewApp(const Deps& deps = defaultDeps());

// Downloads key as "update.exe" (progress as "oss:pull" events) and writes the
// replace script beside it. An installed program downloads the release's
// package as "update.deb" instead and checks that it is its own package.
// Either is kept only when the maker's signature holds for it and it is not
// older than the running program; otherwise the answer is kNotTrusted and
// nothing of it is left.
base::Err PullApp(host::Context* ctx, const std::string& key, const Deps& deps = defaultDeps());

// Starts the replace script's first stage, arms the watchdog and asks the
// shell to quit; it answers at once, and the process then ends through the
// shell's normal way out (or through the watchdog if that takes too long).
// An installed program runs the package installer on "update.deb" instead,
// and only when that replaced the program does it arrange its restart and
// quit the same way.
base::Err UpdateApp(host::Context* ctx, const Deps& deps = defaultDeps());

}  // namespace aoss
