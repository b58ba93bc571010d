#pragma once
// Starting an outside program detached from this one and telling whether a
// program of a given file name runs.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace binx {

// How long Open waits to see the started program before it counts the start
// as done anyway, and how often it looks.
inline constexpr std::chrono::milliseconds kOpenLimit{10000};
inline constexpr std::chrono::milliseconds kWatchEvery{100};

struct ExeBin {
  std::string Path;                 // full path of the executable
  std::vector<std::string> Params;  // one command-line argument each

  // True when a running process has exactly this executable's file name.
  bool IsRunning() const;
  // Starts the program unless (without force) one of its name already runs
  // ("NG_RUNNING"). Answers once the program is seen running or limit has
  // passed (both success), or with the start's own error.
  base::Err Open(bool force, std::chrono::milliseconds limit = kOpenLimit) const;
};

// An ExeBin without parameters for an existing path; "NG_BIN_PATH" when
// nothing is there, the system's text when the path cannot be checked.
base::Result<ExeBin> NEW(const std::string& path);

// The system's document opener (xdg-open, looked up in PATH) with the
// document as its one parameter.
base::Result<ExeBin> ForDocument(const std::string& document);

// Whether any process's executable file name is exactly name. Processes that
// cannot be read are skipped; an unreadable process list answers false.
bool IsRunning(std::string_view name);

// The launch as it is logged: the executable and its parameters, a "--pw="
// parameter without its value.
std::string CmdText(const ExeBin& bin);

}  // namespace binx
