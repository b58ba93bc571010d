/*
 * Checks the helper's call, picks the installer and its surroundings, and copies the package while
 * hashing it. The helper's main runs these in that order: a refused call ends before any setting
 * is chosen, and the digest of the copy is what the signature is then checked against. No state is
 * kept between the functions, and failures come back as text in the result.
 */
#include "aoss/helper/helper.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "aoss/release.h"
#include "base/fd.h"

namespace aoss::helper {

namespace {

constexpr const char* kSystemSpool = "/var/cache/corvex-update";
constexpr const char* kSystemPath = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// The first entry for a name wins. A missing variable and one set to nothing both give an empty
// string, so callers fall through to their next choice.
std::string envValue(const std::vector<std::string>& env, const std::string& name) {
  for (auto& e : env)
    if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=')
      return e.substr(name.size() + 1);
  return {};
}

const std::vector<std::string> kApt = {"/usr/bin/apt-get", "install", "--yes", "--no-remove"};

}  // namespace

base::Result<Call> Check(const std::vector<std::string>& args) {
  using R = base::Result<Call>;
  if (args.empty()) return R::Fail("no operation");
  if (args[0] != "install") return R::Fail("unknown operation");
  if (args.size() != 3) return R::Fail("install takes the package's object key and its signature");
  const std::string& key = args[1];
  if (key.empty() || key.size() > kMaxKey || !key.ends_with(".deb")) return R::Fail("not a package's object key");
  // Unsigned, so that bytes from 0x80 up, as in UTF-8 keys, don't turn negative and fall below
  // 0x20 where char is signed.
  for (unsigned char c : key)
    if (c < 0x20 || c == 0x7f) return R::Fail("not a package's object key");
  const std::string& sig = args[2];
  if (sig.empty() || sig.size() > kMaxSigObject) return R::Fail("signature is not base64");
  for (char c : sig)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
          c == '='))
      return R::Fail("signature is not base64");
  return R::Ok(Call{key, sig});
}

Setting SettingFor(uid_t euid, const std::vector<std::string>& env) {
  if (euid == 0) return {kSystemSpool, kApt, {kSystemPath, "LANG=C", "DEBIAN_FRONTEND=noninteractive"}};
  Setting s{envValue(env, "CORVEX_UPDATE_SPOOL"), kApt, env};
  if (s.spool.empty()) s.spool = envValue(env, "TMPDIR");
  if (s.spool.empty()) s.spool = "/tmp";
  // The value becomes a single argument and is not split at spaces: "a b" names one program.
  if (auto inst = envValue(env, "CORVEX_UPDATE_INSTALLER"); !inst.empty()) s.installer = {inst};
  return s;
}

base::Result<std::string> Take(int fd, const std::string& path, std::int64_t max) {
  using R = base::Result<std::string>;
  // O_EXCL refuses an existing path, symbolic links included, so the unlink on failure can only
  // concern a file created here.
  int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (out < 0) return R::Fail("create " + path + ": " + std::strerror(errno));
  Sha256 sha;
  std::int64_t total = 0;
  std::string err;
  std::vector<char> buf(1 << 16);
  while (err.empty()) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = std::string("read the package: ") + std::strerror(errno);
      break;
    }
    if (n == 0) break;
    total += n;
    // Counted before writing, so the file never exceeds max: with max 100, reads of 60 and 41
    // bytes stop at 101 with 60 written.
    if (total > max) {
      err = "package larger than " + std::to_string(max) + " bytes";
      break;
    }
    if (int e = base::writeAll(out, std::string_view(buf.data(), static_cast<std::size_t>(n)))) {
      err = "write " + path + ": " + std::strerror(e);
      break;
    }
    sha.update(buf.data(), static_cast<std::size_t>(n));
  }
  // Closing can report a late write error; an earlier error is kept over it.
  if (::close(out) != 0 && err.empty()) err = "close " + path + ": " + std::strerror(errno);
  if (err.empty() && total == 0) err = "no package on standard input";
  if (!err.empty()) {
    ::unlink(path.c_str());
    return R::Fail(err);
  }
  return R::Ok(sha.hex());
}

}  // namespace aoss::helper
