#pragma once
// The support bundle: one zip with what a support engineer asks for first
// (the program's logs, versions, the system, the settings, the working
// folder's listing), every secret masked before it is written.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace bundle {

inline constexpr const char* kMasked = "***";

// Text with every secret masked:
// - each of the given secrets (the session token, the ZeroTier token, the
//   storage keys, ...), also in its base64 and URL-encoded forms;
// - the value of every key that names a secret (pw, pwd, pass, password,
//   token, secret, sid, auth, or a key ending in one of them: "vnc_ro_pass",
//   "X-ZT1-Auth", "accessKeySecret"), written key=value, key: value or as
//   JSON ("key":"value"), quoted or not.
std::string Mask(std::string_view text, const std::vector<std::string>& secrets);

struct Member {
  std::string name;
  std::string content;
};

// What the bundle tells of the program and the machine, beside the files.
struct Facts {
  std::string version;
  std::string edition;
  std::string build;     // the running program's MD5
  std::string engine;    // the web engine, as the UI tells it
  std::string ztStatus;  // the ZeroTier service's status record (JSON) or its error
  std::string settings;  // the profile's settings, KEY=value lines
};

// The members from the working folder and the facts, masked: logs/* (every
// rotation, the update log), versions.json, system.txt, settings.txt,
// locale_env, files.txt (the working folder's listing with sizes).
std::vector<Member> Collect(const std::filesystem::path& workDir, const Facts& facts,
                            const std::vector<std::string>& secrets);

// Writes a new zip; progress gets the members written and their number. A
// failure leaves no file behind.
base::Err WriteZip(const std::string& path, const std::vector<Member>& members,
                   const std::function<void(std::size_t, std::size_t)>& progress = {});

}  // namespace bundle
