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

// The answer when a Windows program is to be started and Wine is missing.
inline constexpr const char* kNoWine = "this tool is a Windows program; install Wine";

struct ExeBin {
  std::string Path;                 // full path of the executable
  std::vector<std::string> Params;  // one command-line argument each

  // True when a running process has exactly this executable's file name.
  bool IsRunning() const;
  // Starts the program unless (without force) one of its name already runs
  // ("NG_RUNNING"). Answers once the program is seen running or limit has
  // passed (both success), or with the start's own error. A Windows program
  // that the system cannot run by itself is started through Wine ("wine" on
  // the search path) with the same arguments and folder; without Wine the
  // answer is kNoWine.
  base::Err Open(bool force, std::chrono::milliseconds limit = kOpenLimit) const;
};

// An ExeBin without parameters for an existing path; "NG_BIN_PATH" when
// nothing is there, the system's text when the path cannot be checked.
base::Result<ExeBin> NEW(const std::string& path);

// The system's document opener (xdg-open, looked up in PATH) with the
// document as its one parameter.
base::Result<ExeBin> ForDocument(const std::string& document);

// The first executable file of that name in the search path, or "".
std::string FindInPath(const std::string& name);

// Whether the file is a Windows program (it begins with "MZ").
bool IsWindowsProgram(const std::string& path);

// Whether any process's executable file name is exactly name. Processes that
// cannot be read are skipped; an unreadable process list answers false. A
// Windows program counts under its own file name while Wine runs it.
bool IsRunning(std::string_view name);

// The launch as it is logged: the executable and its parameters, a "--pw="
// parameter without its value.
std::string CmdText(const ExeBin& bin);

}  // namespace binx
