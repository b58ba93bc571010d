#include "aoss/update.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "aoss/helper/helper.h"
#include "base/fd.h"
#include "base/process.h"
#include "base/text.h"
#include "config/config.h"
#include "corvex_build.h"
#include "embed/embed.h"
#include "install/install.h"
#include "xlog/xlog.h"

namespace aoss {
namespace fs = std::filesystem;

namespace {

std::string errnoText(const std::string& what, int e) { return what + ": " + std::strerror(e); }

// Writes data to path as a new file with the given bits, replacing any older
// copy (never writing through whatever stands at that name).
base::Err writeNewFile(const std::string& path, std::string_view data, mode_t mode) {
  ::unlink(path.c_str());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return errnoText("open " + path, errno);
  ::fchmod(fd, mode);
  if (int e = base::writeAll(fd, data)) {
    ::close(fd);
    return errnoText("write " + path, e);
  }
  if (::close(fd) != 0) return errnoText("close " + path, errno);
  return {};
}

// argv as a process of its own session with no terminal, in the working
// directory. Its output is appended to outFile when one is given, else
// dropped; its input is inFd when one is given, else nothing.
base::Command alone(const std::vector<std::string>& args, const char* outFile, int inFd = -1) {
  base::Command cmd;
  cmd.argv = args;
  cmd.group = base::Group::Session;
  cmd.in = inFd >= 0 ? base::Input::from(inFd) : base::Input::null();
  cmd.out = outFile ? base::Output::appendTo(outFile) : base::Output::null();
  cmd.err = outFile ? base::Output::merged() : base::Output::null();
  return cmd;
}

// The failure of a start in this package's words.
std::string startErr(const std::string& prog, int startErrno, const std::string& err) {
  return startErrno ? errnoText("start " + prog, startErrno) : err;
}

// Runs argv alone (see alone) and waits for it; answers its exit status, -1
// when a signal ended it.
base::Result<int> runForStatus(const std::vector<std::string>& args, const char* outFile = nullptr, int inFd = -1) {
  using R = base::Result<int>;
  int startErrno = 0;
  auto ran = base::runAndWait(alone(args, outFile, inFd), &startErrno);
  if (!ran.ok()) return R::Fail(startErr(args[0], startErrno, ran.err));
  return R::Ok(ran.value.code);
}

std::string statusText(const std::string& prog, int status) {
  return status < 0 ? prog + " ended by a signal" : prog + " exit status " + std::to_string(status);
}

// Starts argv alone without waiting for it.
base::Err startDetached(const std::vector<std::string>& args) {
  int startErrno = 0;
  auto pid = base::spawnDetached(alone(args, nullptr), &startErrno);
  return pid.ok() ? base::Err{} : startErr(args[0], startErrno, pid.err);
}

// The first line argv writes, when it ends with status 0; otherwise the
// error given as failed.
base::Result<std::string> outputLine(std::vector<std::string> args, const char* failed) {
  using R = base::Result<std::string>;
  base::Command cmd;
  cmd.argv = std::move(args);
  cmd.in = base::Input::null();
  cmd.out = base::Output::capture();
  cmd.err = base::Output::null();
  cmd.keep = 4096;
  int startErrno = 0;
  auto ran = base::runCaptured(cmd, &startErrno);
  if (!ran.ok()) return R::Fail(startErr(cmd.argv[0], startErrno, ran.err));
  if (!ran.value.exit.success()) return R::Fail(failed);
  std::string out = ran.value.stdOut;
  out = out.substr(0, out.find('\n'));
  while (!out.empty() && (out.back() == '\r' || out.back() == ' ')) out.pop_back();
  return R::Ok(out);
}

// A field of a package file, read by dpkg-deb.
base::Result<std::string> packageField(const std::string& path, const char* field) {
  return outputLine({"/usr/bin/dpkg-deb", "--field", path, field}, "NG_PKG_FILE");
}

// The version of an installed package; empty when the package manager
// cannot tell it.
std::string installedVersion(const std::string& package) {
  auto v = outputLine({"/usr/bin/dpkg-query", "--show", "--showformat=${Version}", package}, "not installed");
  return v.ok() ? v.value : std::string();
}

std::string unquoted(std::string tag) {
  tag.erase(std::remove(tag.begin(), tag.end(), '"'), tag.end());
  return tag;
}

}  // namespace

BucketResult BucketHolder::get() {
  const std::string name = config::get("OSS_BUCKET");
  if (name.empty()) {
    xlog::error("lack env bucket_name.");
    return BucketResult::Fail("NG_OSS_ENV");
  }
  std::call_once(once_, [&] {
    xlog::debug("new oss bucket.", "bucket_name", name);
    made_ = Bucket::make(settings_, name);
  });
  return made_;
}

BucketResult GetOssBucket() {
  static BucketHolder holder(buildSettings());
  return holder.get();
}

Limits limitsFrom(const char* maxMb, const char* maxMinutes) {
  auto whole = [](const char* text, long long fallback) {
    if (!text || !*text) return fallback;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(text, &end, 10);
    return (*end != '\0' || errno || v <= 0 || v > (1LL << 30)) ? fallback : v;
  };
  return {whole(maxMb, 1024) << 20, std::chrono::minutes(whole(maxMinutes, 30))};
}

const Deps& defaultDeps() {
  static const Deps d = [] {
    const std::string package = install::Package();
    const std::string exe = install::exePath();
    auto limits = limitsFrom(std::getenv("CORVEX_UPDATE_MAX_MB"), std::getenv("CORVEX_UPDATE_MAX_MINUTES"));
    Deps out{.forceExit = [] { std::_Exit(1); }, .package = package, .exe = exe};
    if (!package.empty()) out.helper = {"/usr/bin/pkexec", (fs::path(exe).parent_path() / kHelperName).string()};
    out.releaseKey = std::string(builtInKey());
    // An installed program is the version its package says; any other copy
    // the version it was built as.
    out.version = [package] {
      std::string v = package.empty() ? std::string() : installedVersion(package);
      return v.empty() ? std::string(CORVEX_PRODUCT_VERSION) : v;
    };
    out.maxBytes = limits.maxBytes;
    out.maxTime = limits.maxTime;
    return out;
  }();
  return d;
}

std::vector<std::string> restartCommand(const std::string& sh, int pid, const std::string& exe) {
  return {sh,
          "-c",
          "while kill -0 \"$1\" 2>/dev/null; do sleep 0.2; done; exec \"$2\"",
          "corvex-restart",
          std::to_string(pid),
          exe};
}

std::string packageKey(const std::string& releaseKey) {
  auto slash = releaseKey.rfind('/');
  std::string folder = slash == std::string::npos ? "" : releaseKey.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? releaseKey : releaseKey.substr(slash + 1);
  return folder + "deb/" + name + ".deb";
}

base::Result<std::string> GetAppMain() {
  using R = base::Result<std::string>;
  std::error_code ec;
  fs::path dir = fs::current_path(ec);
  if (ec) return R::Fail(ec.message());
  std::vector<std::string> names;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  if (ec) return R::Fail(ec.message());
  std::sort(names.begin(), names.end());
  const std::string_view product = kProductName;
  for (auto& n : names)
    if (n.size() >= product.size() && n.starts_with(product)) return R::Ok(n);
  xlog::error("GetAppMain err. file node exist", "path", dir.string());
  return R::Fail("app file not exist");
}

base::Result<std::string> fileMd5(const std::string& path) {
  using R = base::Result<std::string>;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return R::Fail(errnoText("open " + path, errno));
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
  std::vector<char> buf(1 << 20);
  std::string err;
  while (true) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errnoText("read " + path, errno);
      break;
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx, buf.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, md, &len);
  EVP_MD_CTX_free(ctx);
  if (!err.empty()) return R::Fail(err);
  return R::Ok(base::hexUpper(md, len));
}

base::Result<std::optional<App>> GetNewApp(const Deps& deps) {
  using R = base::Result<std::optional<App>>;
  // An installed program is compared as it lies in the package's folder.
  auto main = deps.package.empty() ? GetAppMain() : base::Result<std::string>::Ok(deps.exe);
  if (!main.ok()) return R::Ok(std::nullopt);

  auto md5 = fileMd5(main.value);
  if (!md5.ok()) return R::Fail(md5.err);
  App rec{md5.value, {}, {}};

  auto bucket = deps.bucket();
  if (!bucket.ok()) {
    xlog::error("pull cx app err.", "err", bucket.err);
    return R::Fail(bucket.err);
  }
  const std::string prefix = config::get("OSS_PREFIX");
  if (prefix.empty()) return R::Fail("NG_OSS_PREFIX");

  auto listing = bucket.value->list(prefix, "/");
  if (!listing.ok()) return R::Fail(listing.err);

  // A release older than the running program would only be refused: an
  // old one uploaded again is not offered as new.
  const std::string running = deps.version ? deps.version() : std::string();
  std::vector<ObjectInfo> objs;
  for (auto& o : listing.value.objects)
    if (o.size != 0 && !o.key.ends_with(kSigSuffix) && !olderThan(versionOfName(o.key), running)) objs.push_back(o);
  if (objs.empty()) return R::Ok(rec);

  // Newest by version where both names tell one: a release uploaded again
  // later is still the older release. The upload time decides the rest.
  auto newest = std::max_element(objs.begin(), objs.end(), [](const ObjectInfo& a, const ObjectInfo& b) {
    const std::string va = versionOfName(a.key), vb = versionOfName(b.key);
    if (isVersion(va) && isVersion(vb))
      if (int c = compareVersions(va, vb)) return c < 0;
    return a.lastModified < b.lastModified;
  });
  std::string tag = unquoted(newest->etag);
  if (tag != rec.MD5) {
    rec.NewMD5 = tag;
    rec.NewName = newest->key;
    xlog::debug("find new app", "app md5", rec.MD5, "oss md5", tag);
  }
  return R::Ok(rec);
}

namespace {

// Quits the normal way once the update is under way. The watchdog is only
// the last resort. It must not hold the call: the shells let every call in
// flight finish before they run shutdown, so a call that waited for it
// would keep the program from quitting the normal way (networks left, the
// server's session released) until the watchdog killed it. Detached, it
// goes with the process when the normal way out completes first.
void quitWithWatchdog(host::Context* ctx, const Deps& deps) {
  std::thread([wait = deps.watchdog, exitNow = deps.forceExit] {
    std::this_thread::sleep_for(wait);
    xlog::error("update timeout force exit.");
    if (exitNow) exitNow();
  }).detach();
  if (ctx) ctx->quit();
}

// A release that is not to be trusted: why goes to the log only.
base::Err refuse(const std::string& object, const std::string& why) {
  xlog::error("pull cx app err.", "err", kNotTrusted, "key", object, "why", why);
  return kNotTrusted;
}

// An installed program's download: the release's package, accepted only
// when it is this program's own package (the installer would install any)
// and not older than the installed one. Its key and signature are kept
// beside it for the privileged step, which checks it again.
base::Err pullPackage(const Bucket& bucket, const std::string& object, const Deps& deps, const Progress& progress,
                      const Bucket::Checks& checks, const std::string& sig, const std::string& running) {
  if (auto err = bucket.download(object, kPackageFile, progress, checks); !err.empty()) return err;
  auto drop = [] {
    ::unlink(kPackageFile);
    ::unlink(kPackageSigFile);
  };
  auto name = packageField(kPackageFile, "Package");
  if (!name.ok() || name.value != deps.package) {
    xlog::error("pull cx app err.", "err", "NG_PKG_NAME", "package", name.ok() ? name.value : name.err);
    drop();
    return "NG_PKG_NAME";
  }
  auto version = packageField(kPackageFile, "Version");
  if (version.ok() && olderThan(version.value, running)) {
    drop();
    return refuse(object, "package version " + version.value + " is older than " + running);
  }
  if (auto err = writeNewFile(kPackageSigFile, object + "\n" + sig + "\n", 0600); !err.empty()) {
    drop();
    return err;
  }
  return {};
}

// Hands the downloaded package to the package installer, then restarts the
// program once it has ended.
base::Err updatePackage(host::Context* ctx, const Deps& deps) {
  struct stat st {};
  if (::stat(kPackageFile, &st) != 0 || !S_ISREG(st.st_mode)) return "NG_NO_UPDATE";
  // The package's object key and signature, as the pull kept them.
  std::string object, sig;
  {
    std::ifstream in(kPackageSigFile);
    if (!std::getline(in, object) || !std::getline(in, sig) || object.empty() || sig.empty()) return "NG_NO_UPDATE";
  }
  auto before = fileMd5(deps.exe);
  if (!before.ok()) return before.err;
  if (deps.helper.empty()) return "NG_NO_UPDATE";

  ::unlink("help-en.pdf");
  std::error_code mk;
  fs::create_directories("logs", mk);
  // The helper reads the package from its input and keeps its own copy, so
  // nothing done to the user's file after this point reaches the system.
  int in = ::open(kPackageFile, O_RDONLY | O_CLOEXEC);
  if (in < 0) return errnoText("open " + std::string(kPackageFile), errno);
  std::vector<std::string> args = deps.helper;
  args.insert(args.end(), {"install", object, sig});
  auto ran = runForStatus(args, "logs/upgrade.log", in);
  ::close(in);
  if (!ran.ok()) {
    xlog::error("update package err.", "err", ran.err);
    return ran.err;
  }
  if (ran.value == helper::kNotTrusted) {
    // The package the helper read is not the one that was checked at the
    // pull: it is not kept for another try.
    ::unlink(kPackageFile);
    ::unlink(kPackageSigFile);
    xlog::error("update package err.", "err", kNotTrusted, "key", object);
    return kNotTrusted;
  }
  // Refused consent or a failed installation leave the program as it was
  // (the package manager rolls its own work back); it keeps running.
  if (ran.value != 0) {
    auto err = statusText(args[0], ran.value);
    xlog::error("update package err.", "err", err);
    return err;
  }
  // The installer may also have declined without failing (the same version
  // is already installed): then there is nothing to restart into.
  auto after = fileMd5(deps.exe);
  if (!after.ok()) return after.err;
  if (after.value == before.value) return "NG_PKG_UNCHANGED";
  ::unlink(kPackageFile);
  ::unlink(kPackageSigFile);

  if (auto err = startDetached(restartCommand(deps.sh, ::getpid(), deps.exe)); !err.empty()) return err;

  quitWithWatchdog(ctx, deps);
  return {};
}

}  // namespace

base::Err PullApp(host::Context* ctx, const std::string& key, const Deps& deps) {
  auto bucket = deps.bucket();
  if (!bucket.ok()) {
    xlog::error("pull cx app err.", "err", bucket.err);
    return bucket.err;
  }
  // A release from an earlier pull must not outlive a failed one: a later
  // UpdateApp would install it although this pull was answered as failed.
  ::unlink(kUpdateFile);
  if (!deps.package.empty()) {
    ::unlink(kPackageFile);
    ::unlink(kPackageSigFile);
  }
  // The release is installed only if its digest is the entity tag the
  // listing gives for it (the one GetNewApp offered it by; an installed
  // program's package by its own): the CRC-64 the download carries is
  // optional and comes from the same answer as the data.
  const std::string object = deps.package.empty() ? key : packageKey(key);
  const std::string running = deps.version ? deps.version() : std::string();
  if (olderThan(versionOfName(key), running))
    return refuse(object, "release " + versionOfName(key) + " is older than " + running);
  auto listing = bucket.value->list(object, "/");
  if (!listing.ok()) return listing.err;
  std::optional<std::string> md5;
  for (auto& o : listing.value.objects)
    if (o.key == object) md5 = unquoted(o.etag);
  if (!md5) return "oss: " + object + " is not listed";
  auto sig = bucket.value->fetch(object + kSigSuffix, kMaxSigObject);
  if (!sig.ok()) return sig.err == Bucket::kNoSuchKey ? refuse(object, "no signature") : sig.err;
  while (!sig.value.empty() && (sig.value.back() == '\n' || sig.value.back() == '\r')) sig.value.pop_back();
  auto progress = [ctx](std::int64_t received, std::int64_t total) {
    if (ctx) ctx->emit("oss:pull", nlohmann::json::array({nlohmann::json::array({received, total})}));
  };
  Bucket::Checks checks{.mode = deps.package.empty() ? 0755u : 0644u,
                        .md5 = *md5,
                        .maxBytes = deps.maxBytes,
                        .maxTime = deps.maxTime,
                        .accept = [&](const std::string& sha256) -> std::string {
                          auto why = checkSignature(deps.releaseKey, object, sha256, sig.value);
                          return why.empty() ? why : refuse(object, why);
                        }};
  base::Err err = deps.package.empty() ? bucket.value->download(key, kUpdateFile, progress, checks)
                                       : pullPackage(*bucket.value, object, deps, progress, checks, sig.value, running);
  if (err == kTooBig || err == kTooSlow) xlog::error("pull cx app err.", "err", err, "key", object);
  if (!err.empty() || !deps.package.empty()) return err;

  char name[64];
  std::snprintf(name, sizeof name, kScriptEmbed, kScriptFile);
  auto script = embed::file(name);
  if (!script) {
    ::unlink(kUpdateFile);
    return std::string("embedded file not found: ") + name;
  }
  // Owner may change it, everyone may run it: a script that others could
  // rewrite would run with the program's rights on the next update.
  if (auto written = writeNewFile(kScriptFile, *script, 0755); !written.empty()) {
    ::unlink(kUpdateFile);
    return written;
  }
  return {};
}

base::Err UpdateApp(host::Context* ctx, const Deps& deps) {
  if (!deps.package.empty()) return updatePackage(ctx, deps);
  auto main = GetAppMain();
  if (!main.ok()) return "NG_MAIN";
  // Without a downloaded release the script would end the program and have
  // nothing to start in its place.
  struct stat st {};
  if (::stat(kUpdateFile, &st) != 0 || !S_ISREG(st.st_mode)) return "NG_NO_UPDATE";

  ::unlink("help-en.pdf");

  auto ran = runForStatus({deps.sh, kScriptFile, "-targetFile", main.value});
  if (!ran.ok()) return ran.err;
  if (ran.value != 0) return statusText(deps.sh, ran.value);

  quitWithWatchdog(ctx, deps);
  return {};
}

}  // namespace aoss
