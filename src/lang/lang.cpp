/*
 * Keeps the language in force and stores the user's choice in a file in the working directory. In
 * the GLOBAL edition the first get or set runs loadOnce, which takes the offered codes from the
 * configuration, makes the first one the default and then applies a stored choice if it is among
 * them. Other editions always get zh-CN. mu_ guards the current code and the list, and is held
 * only for short copies, not during file access.
 */
#include "lang/lang.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/fd.h"
#include "config/config.h"
#include "xlog/xlog.h"

namespace lang {

namespace fs = std::filesystem;

namespace {

// Empty pieces are kept: "a,,b" gives three, and an empty string gives one empty piece.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    auto pos = s.find(sep, start);
    out.push_back(s.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
    if (pos == std::string::npos) break;
    start = pos + 1;
  }
  return out;
}

// Replaces path with content and the given mode; a new file is written beside
// it and renamed over, so a reader never sees half a file.
base::Err writeFileMode(const fs::path& path, const std::string& content, mode_t mode) {
  // The temporary file sits in the same folder because rename cannot cross file systems.
  fs::path tmp = path;
  tmp += ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return "open " + tmp.string() + ": " + std::strerror(errno);
  base::Err err;
  if (int e = base::writeAll(fd, content)) err = "write " + tmp.string() + ": " + std::strerror(e);
  // The umask must not narrow the mode the file is meant to have.
  if (err.empty() && ::fchmod(fd, mode) != 0) err = "chmod " + tmp.string() + ": " + std::strerror(errno);
  ::close(fd);
  if (err.empty() && ::rename(tmp.c_str(), path.c_str()) != 0)
    err = "rename " + path.string() + ": " + std::strerror(errno);
  // Reached with an error only, since after a successful rename the temporary name is gone.
  if (!err.empty()) ::unlink(tmp.c_str());
  return err;
}

}  // namespace

Io defaultIo() {
  Io io;
  io.cwd = [](std::error_code& ec) { return fs::current_path(ec); };
  io.read = [](const fs::path& p) -> base::Result<std::string> {
    std::ifstream in(p, std::ios::binary);
    if (!in) return base::Result<std::string>::Fail("open " + p.string() + ": " + std::strerror(errno));
    std::ostringstream ss;
    ss << in.rdbuf();
    return base::Result<std::string>::Ok(ss.str());
  };
  return io;
}

std::string Lang::current() const {
  std::lock_guard lock(mu_);
  return current_;
}

void Lang::loadOnce() {
  // An early return also counts as done, so a missing list or malformed file is not tried again in
  // this process.
  std::call_once(once_, [this] {
    std::error_code ec;
    fs::path dir = io_.cwd(ec);
    if (ec) {
      xlog::error("get app lang", "error", ec.message());
      dir.clear();
    }
    const std::string offered = config::get("APP_LANGS");
    if (offered.empty()) return;

    std::vector<std::string> codes;
    std::string def;
    auto pieces = split(offered, ',');
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      auto fields = split(pieces[i], '|');
      // A piece needs exactly one "|". "English|en,Deutsch|de" gives the codes en and de, with en
      // as default.
      if (fields.size() != 2) continue;
      codes.push_back(fields[1]);
      // The default comes from the first piece alone; if that one is malformed, current_ keeps its
      // earlier value.
      if (i == 0) def = fields[1];
    }
    {
      std::lock_guard lock(mu_);
      langs_ = codes;
      if (!def.empty()) current_ = def;
    }
    xlog::info("localLangs", "localLangs", nlohmann::json(codes));

    // A failed read is only logged; content stays empty and the default set above remains in
    // force.
    std::string content;
    auto r = io_.read(dir.empty() ? fs::path(kLocaleFile) : dir / kLocaleFile);
    if (!r.ok())
      xlog::error("get app lang", "error", r.err);
    else
      content = std::move(r.value);

    auto kv = config::parse(content);
    if (!kv) {
      xlog::error("get app lang", "error", "locale_env: malformed line");
      return;
    }
    auto it = kv->find("APP_LANG");
    if (it == kv->end()) return;
    // A stored code that is no longer offered matches nothing and is ignored.
    for (auto& c : codes) {
      if (c == it->second) {
        std::lock_guard lock(mu_);
        current_ = c;
        break;
      }
    }
  });
}

std::string Lang::get() {
  if (config::get("APP_LOCALE") != "GLOBAL") {
    {
      std::lock_guard lock(mu_);
      current_ = "zh-CN";
    }
    xlog::info("get app lang", "lang", "zh-CN");
    return "zh-CN";
  }
  loadOnce();
  std::string lang = current();
  xlog::info("get app lang", "lang", lang);
  return lang;
}

base::Err Lang::set(const std::string& code) {
  xlog::info("set app lang", "newLang", code);
  // The stored choice is read before the new one is put in force, so that a
  // first get() after this call cannot bring back the old choice.
  if (config::get("APP_LOCALE") == "GLOBAL") loadOnce();
  {
    // Put in force before the file is touched, so the running program uses the new code even if
    // the folder cannot be found.
    std::lock_guard lock(mu_);
    current_ = code;
  }
  std::error_code ec;
  fs::path dir = io_.cwd(ec);
  if (ec) {
    xlog::error("get app lang", "error", ec.message());
    return ec.message();
  }
  if (auto err = writeFileMode(dir / kLocaleFile, "APP_LANG=" + code, 0644); !err.empty())
    xlog::error("set app lang", "error", err);
  return {};
}

// Does not start loadOnce itself, so the offered codes appear only after a get or set has done so.
std::vector<std::string> Lang::langs() const {
  std::lock_guard lock(mu_);
  return langs_;
}

Lang& Default() {
  static Lang instance;
  return instance;
}

// The raw configured text with names and codes, unlike langs(), which holds the parsed codes
// alone.
std::string Langs() { return config::get("APP_LANGS"); }

}  // namespace lang
