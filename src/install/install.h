#pragma once
// Where the running program lives and where it keeps its files.
//
// A program installed by the package manager finds its package's name in the
// file "package-name" beside it. Its folder then belongs to the package
// manager: the user cannot write there and an upgrade replaces it, so the
// program works in the user's own state folder instead (logs, language
// choice, downloaded updates, scripts it runs). A program anywhere else (a
// build folder, a copied folder) keeps working in its working directory.
#include <filesystem>
#include <string>

#include "base/result.h"

namespace install {

inline constexpr const char* kMarker = "package-name";

// The running executable's full path.
std::string exePath();

// The package named by the marker file in dir (first line, surrounding
// white space removed); empty when there is none.
std::string packageName(const std::filesystem::path& dir);

// The running program's package, empty when no package installed it. Read
// once; the answer holds for the life of the process.
const std::string& Package();

// The user's state folder of a program: $XDG_STATE_HOME/<exeName>, or
// ~/.local/state/<exeName> when the variable is unset or not absolute.
// Empty when no home folder is known.
std::filesystem::path stateDir(const std::string& exeName);

// For an installed program: makes its state folder (mode 0700, parents as
// needed) and makes it the working directory. Does nothing for a program
// that no package installed.
base::Err EnterUserDir();

}  // namespace install
