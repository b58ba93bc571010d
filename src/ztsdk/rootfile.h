#pragma once
// The file work of installing a root file and the service restart script:
// shared by the program and the privileged helper, which links nothing else
// of the package (no logging, no network).
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace ztsdk {

// Standard base64 with padding; line breaks are skipped.
base::Result<std::string> DecodeBase64(std::string_view in);

// A world id as the service names its root files: a 64-bit number in hex,
// 1 to 16 digits.
bool IsWorldId(std::string_view wid);

// Whether a name can only ever name a file inside one folder.
bool IsPlainFileName(std::string_view name);

// Writes the whole buffer to a new file; the file is created with mode and
// an existing one (never followed through a link) is replaced.
std::string WriteFileMode(const std::filesystem::path& p, std::string_view data, mode_t mode);

// Whether <dir>/<wid>.moon is there (a link counts, it is never followed);
// the error is the system's text when that cannot be told.
base::Result<bool> RootFileExists(const std::filesystem::path& dir, const std::string& wid);

// Makes the folder with its missing parents (mode 0755) and puts the bytes
// into <dir>/<wid>.moon (mode 0644) through a file beside it, so that a
// half-written root file never counts as installed.
std::string WriteRootFile(const std::filesystem::path& dir, const std::string& wid, std::string_view bytes);

// The restart script (stop, bounded wait until inactive, start), embedded as
// "cmdbats/r.sh".
std::string_view RestartScript();

}  // namespace ztsdk
