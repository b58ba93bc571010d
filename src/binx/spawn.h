#pragma once
// The platform side of the launcher.
#include <string>
#include <vector>

#include "base/result.h"

namespace binx {

// Starts program with args (argv[1]...) in a session of its own, in dir,
// with standard streams on /dev/null and none of this process's other
// descriptors. Does not wait for it; the exit is collected in the background
// so that no zombie is left. When the start fails, execErrno (if given)
// receives the system's error number.
base::Err spawnDetachedIn(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
                          int* execErrno = nullptr);

// The same in the executable's own folder.
base::Err spawnDetached(const std::string& path, const std::vector<std::string>& params, int* execErrno = nullptr);

// The file's folder as an absolute path ("" when it cannot be told).
std::string folderOf(const std::string& path);

}  // namespace binx
