#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/fd.h"
#include "binx/binx.h"
#include "embed/embed.h"
#include "lang/lang.h"
#include "xlog/xlog.h"

namespace lang {

base::Err OpenManual() {
  std::error_code ec;
  auto dir = std::filesystem::current_path(ec);
  if (ec) return ec.message();
  auto pdf = embed::file(kManualEmbedded);
  if (!pdf) return std::string("open ") + kManualEmbedded + ": file does not exist";

  // An older copy (from an earlier version) is replaced. A failed write is
  // not the user's concern here: the viewer then reports the missing file.
  auto path = dir / kManualFile;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    xlog::warn("write help doc", "path", path.string(), "err", std::strerror(errno));
  } else {
    if (int e = base::writeAll(fd, *pdf)) xlog::warn("write help doc", "path", path.string(), "err", std::strerror(e));
    ::fchmod(fd, 0644);
    ::close(fd);
  }

  auto viewer = binx::ForDocument(path.string());
  if (!viewer.ok()) return viewer.err;
  return viewer.value.Open(true);
}

}  // namespace lang
