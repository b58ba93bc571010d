#pragma once
// The steps that change the ZeroTier service (a root file into its folder, a
// restart) need administrator rights. Run as root they happen in-process;
// otherwise they go through one small fixed helper program, started with
// pkexec so that polkit asks the user (policy file beside the helper).
#include <string>
#include <vector>

#include "base/result.h"

namespace ztsdk {

// Where the helper is installed; the polkit policy names this very path.
std::string HelperPath();

// Whether this process must ask for rights before it changes the service.
bool NeedsElevation();

// What the user is told when elevation does not happen.
inline constexpr const char* kElevationDeclined =
    "administrator rights were not given, so the ZeroTier service was not changed";
inline constexpr const char* kNoPolkitAgent =
    "no polkit authentication agent is running to ask for administrator rights; start the desktop session's "
    "authentication agent, or run this program as root";
inline constexpr const char* kNoPkexec =
    "changing the ZeroTier service needs administrator rights, and pkexec (polkit) is not installed";

// Runs the helper with args through pkexec and waits for it. The value is
// the helper's standard output; the error is one of the texts above, or the
// helper's (or pkexec's) own last line of complaint.
base::Result<std::string> RunHelper(const std::vector<std::string>& args);

}  // namespace ztsdk
