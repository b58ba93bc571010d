#include "xls/xls.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/fd.h"
#include "embed/embed.h"

namespace xls {

std::string TemplatePath(std::string_view appLocale) {
  return appLocale == "GLOBAL" ? "assets/dtu_put_en.xlsx" : "assets/dtu_put_zh.xlsx";
}

base::Err WriteDtuTemplate(std::string_view appLocale, const std::string& folder, const std::string& name) {
  const std::string src = TemplatePath(appLocale);
  auto data = embed::file(src);
  if (!data) return "open " + src + ": file does not exist";

  // The name comes from the page: only its last part names the file, so
  // that no folder part ("../", an absolute path, a Windows separator) can
  // steer the write out of the folder the user chose.
  const auto sep = name.find_last_of("/\\");
  std::string file = sep == std::string::npos ? name : name.substr(sep + 1);
  if (file.empty()) file = std::filesystem::path(src).stem().string();
  const std::string dst = (std::filesystem::path(folder) / (file + ".xlsx")).string();
  // A data file: read and write for everyone the umask allows, never executable.
  int fd = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return "open " + dst + ": " + std::strerror(errno);
  if (int e = base::writeAll(fd, *data)) {
    ::close(fd);
    return "write " + dst + ": " + std::strerror(e);
  }
  if (::close(fd) != 0) return "close " + dst + ": " + std::strerror(errno);
  return {};
}

}  // namespace xls
