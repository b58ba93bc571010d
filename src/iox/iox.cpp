/*
 * Reads bytes from a local file and counts them on the way through for a progress hook, with end
 * of data and failure reported in the ReadResult.
 */
#include "iox/iox.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace iox {

File::~File() { close(); }

std::string File::open(const std::string& path) {
  close();
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return "open " + path + ": " + std::strerror(errno);
  fd_ = fd;
  return {};
}

ReadResult File::read(std::span<char> buf) {
  if (fd_ < 0) return {0, false, "read: file already closed"};
  // A zero-length read would return 0 and look like the end of the file.
  if (buf.empty()) return {};
  while (true) {
    ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n > 0) return {static_cast<std::size_t>(n), false, {}};
    if (n == 0) return {0, true, {}};
    if (errno == EINTR) continue;
    return {0, false, std::string("read: ") + std::strerror(errno)};
  }
}

void File::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

ReadResult ProgressReader::read(std::span<char> buf) {
  ReadResult r = wrapped_.read(buf);
  progress_ += static_cast<std::int64_t>(r.n);
  bool failed = !r.err.empty();
  // Skipped at end of data, so the hook is not called twice when the last bytes arrive together
  // with eof.
  if (!failed && !r.eof && r.n > 0 && onRead_) onRead_(progress_, allBytes_);
  if (r.eof) {
    if (onRead_) onRead_(progress_, allBytes_);
    progress_ = 0;
  }
  return r;
}

}  // namespace iox
