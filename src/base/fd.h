#pragma once
// Whole writes to a descriptor.
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

namespace base {

// Writes all of data to fd, going on after a short or interrupted write.
// Answers 0, or the errno of the write that failed (EIO for a write that
// took nothing, which would otherwise loop for ever).
inline int writeAll(int fd, std::string_view data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace base
