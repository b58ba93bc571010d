#pragma once
// The edition profile: key=value lines carried inside the executable and
// copied into the process environment at start.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace config {

// Parses profile text: one "KEY=value" per line (CR LF or LF), value taken
// verbatim to the end of the line, "#" lines and blank lines skipped. Any
// other line makes the whole text unparsable (nothing is returned).
std::optional<std::map<std::string, std::string>> parse(std::string_view text);

// Copies every key of the active profile (embedded "envs/.env") into the
// process environment, overwriting what was there. A missing profile is an
// error ("load env error" is logged); an unparsable one sets nothing.
base::Err loadEnv();
// The same for a given profile text (what loadEnv does after reading).
void applyProfile(std::string_view text);

// A setting from the process environment; missing reads as "".
std::string get(const char* key);

}  // namespace config
