/*
 * Decodes and installs root files, and hands out the restart script's text. Callers validate the
 * world id and ask RootFileExists, then pass decoded bytes to WriteRootFile, which makes the
 * folders, writes a hidden temporary file through WriteFileMode and renames it into place.
 * WriteRootFile replaces a file already there, so the question beforehand is what keeps an
 * existing one. Both writers return an empty string on success.
 */
#include "ztsdk/rootfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/fd.h"
#include "embed/embed.h"

namespace ztsdk {

namespace fs = std::filesystem;

namespace {

std::string sysErr(const std::string& what, int e) { return what + ": " + std::strerror(e); }

}  // namespace

base::Result<std::string> DecodeBase64(std::string_view in) {
  using R = base::Result<std::string>;
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  int quad[4];
  int n = 0;
  std::size_t pos = 0, quadStart = 0;
  bool ended = false;
  for (; pos < in.size(); ++pos) {
    char c = in[pos];
    if (c == '\r' || c == '\n') continue;
    auto bad = [&] { return R::Fail("illegal base64 data at input byte " + std::to_string(pos)); };
    if (ended) return bad();
    // An unfinished group is reported at its first character: "TWFuTQ" fails at byte 4.
    if (n == 0) quadStart = pos;
    if (c == '=') {
      // Padding only in the last two places of a final group.
      if (n < 2) return bad();
      // Two characters need a second '=', perhaps after line breaks. "TQ==" has the values 19 and
      // 16, and (19 << 2) | (16 >> 4) is 77, the single byte "M".
      if (n == 2) {
        std::size_t q = pos + 1;
        while (q < in.size() && (in[q] == '\r' || in[q] == '\n')) ++q;
        if (q >= in.size() || in[q] != '=') return R::Fail("illegal base64 data at input byte " + std::to_string(q));
        pos = q;
      }
      out += char((quad[0] << 2) | (quad[1] >> 4));
      if (n == 3) out += char(((quad[1] & 15) << 4) | (quad[2] >> 2));
      n = 0;
      // After the padding only line breaks may follow.
      ended = true;
      continue;
    }
    int v = val(c);
    if (v < 0) return bad();
    quad[n++] = v;
    if (n == 4) {
      out += char((quad[0] << 2) | (quad[1] >> 4));
      out += char(((quad[1] & 15) << 4) | (quad[2] >> 2));
      out += char(((quad[2] & 3) << 6) | quad[3]);
      n = 0;
    }
  }
  if (n != 0) return R::Fail("illegal base64 data at input byte " + std::to_string(quadStart));
  return R::Ok(std::move(out));
}

bool IsWorldId(std::string_view wid) {
  if (wid.empty() || wid.size() > 16) return false;
  for (char c : wid)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

bool IsPlainFileName(std::string_view name) {
  // The explicit length 3 keeps the NUL in the set; a plain literal would end before it.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::string WriteFileMode(const fs::path& p, std::string_view data, mode_t mode) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return sysErr("open " + p.string(), errno);
  std::string err;
  // open applies the mode only to a file it creates, and less the umask; this sets it exactly in
  // both cases.
  if (::fchmod(fd, mode) != 0) err = sysErr("chmod " + p.string(), errno);
  if (err.empty()) {
    if (int e = base::writeAll(fd, data)) err = sysErr("write " + p.string(), e);
  }
  if (::close(fd) != 0 && err.empty()) err = sysErr("close " + p.string(), errno);
  return err;
}

base::Result<bool> RootFileExists(const fs::path& dir, const std::string& wid) {
  std::error_code ec;
  auto st = fs::symlink_status(dir / (wid + ".moon"), ec);
  if (!ec && fs::exists(st)) return base::Result<bool>::Ok(true);
  // A missing file or folder is a plain no, but a folder closed to this user must come back as an
  // error, not as absent.
  if (ec && ec != std::errc::no_such_file_or_directory) return base::Result<bool>::Fail(ec.message());
  return base::Result<bool>::Ok(false);
}

std::string WriteRootFile(const fs::path& dir, const std::string& wid, std::string_view bytes) {
  // Missing folders are made one by one so each gets mode 0755.
  fs::path made;
  for (auto& part : dir) {
    made /= part;
    if (made == made.root_path()) continue;
    if (::mkdir(made.c_str(), 0755) != 0 && errno != EEXIST) return sysErr("mkdir " + made.string(), errno);
  }
  const fs::path path = dir / (wid + ".moon");
  // Being in the same folder, the temporary file is renamed within one file system, which swaps it
  // in as one step.
  const fs::path tmp = dir / ("." + wid + ".moon.tmp");
  std::error_code ec;
  if (auto err = WriteFileMode(tmp, bytes, 0644); !err.empty()) {
    fs::remove(tmp, ec);
    return err;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    // The text is built before the removal, which may change errno.
    std::string err = sysErr("rename " + path.string(), errno);
    fs::remove(tmp, ec);
    return err;
  }
  return {};
}

std::string_view RestartScript() { return embed::file("cmdbats/r.sh").value_or(std::string_view()); }

}  // namespace ztsdk
