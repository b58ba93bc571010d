#include "hxp/hxp.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/fd.h"
#include "hxp/ini.h"
#include "xlog/xlog.h"

namespace hxp {

namespace {

// The tool's folder joined as the tool's own configuration names it; a
// folder given with a trailing separator is not doubled.
std::string inRoot(const std::string& root, const char* file) {
  if (!root.empty() && (root.back() == '/' || root.back() == '\\')) return root + file;
  return root + "/" + file;
}

base::Err writeInPlace(const std::string& path, const std::string& content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return "open " + path + ": " + std::strerror(errno);
  base::Err err;
  if (int e = base::writeAll(fd, content)) err = "write " + path + ": " + std::strerror(e);
  if (::close(fd) != 0 && err.empty()) err = "close " + path + ": " + std::strerror(errno);
  return err;
}

}  // namespace

base::Err WriteIP(const std::string& root, const std::string& ip) {
  xlog::info("WriteIP", "hxpRoot", root, "ip", ip);
  // A line break would smuggle further keys or sections into the tool's file.
  if (ip.find_first_of("\r\n") != std::string::npos) return "NG_PARAM";
  const std::string path = inRoot(root, kSettings);
  std::ifstream in(path, std::ios::binary);
  if (!in) return "open " + path + ": " + std::strerror(errno);
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return "read " + path + ": " + std::strerror(errno);
  std::string text = ss.str();
  // Rewriting a UTF-16 file as single bytes would ruin it for the tool.
  if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF"))
    return "read " + path + ": UTF-16 settings files are not supported";

  Ini ini = Ini::parse(text);
  ini.set("CommunicationParam", "CommunicationType", "Network");
  ini.set("CommunicationParam", "IP", ip);
  return writeInPlace(path, ini.str());
}

base::Err OpenHX(const std::string& root, const std::string& ip, std::chrono::milliseconds limit) {
  auto bin = binx::NEW(inRoot(root, kDownloader));
  if (!bin.ok()) return bin.err;
  if (bin.value.IsRunning()) return "NG_RUNNING";
  if (auto err = WriteIP(root, ip); !err.empty()) return err;
  return bin.value.Open(false, limit);
}

base::Err OpenHXView(const std::string& root, const std::string& ip, const std::string& password,
                     std::chrono::milliseconds limit) {
  auto bin = binx::NEW(inRoot(root, kViewer));
  if (!bin.ok()) return bin.err;
  bin.value.Params.push_back("--ip=" + ip);
  if (!password.empty()) bin.value.Params.push_back("--pw=" + password);
  return bin.value.Open(true, limit);
}

}  // namespace hxp
