#pragma once
// The platform side of the launcher.
#include <string>
#include <vector>

#include "base/result.h"

namespace binx {

// Starts path with params as its arguments in a session of its own, in the
// executable's folder, with standard streams on /dev/null and none of this
// process's other descriptors. Does not wait for it; the exit is collected
// in the background so that no zombie is left.
base::Err spawnDetached(const std::string& path, const std::vector<std::string>& params);

}  // namespace binx
