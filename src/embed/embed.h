#pragma once
// Files carried inside the executable (profiles, scripts, UI bundle, the
// watch library, templates, the manual), addressed by their embedded path.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace embed {

struct Entry {
  const char* path;
  const unsigned char* begin;
  const unsigned char* end;
};

// Generated sources register their entries at static initialisation.
struct Registrar {
  Registrar(const Entry* entries, std::size_t n);
};

// The content of an embedded file, or nothing when no such file is embedded.
std::optional<std::string_view> file(std::string_view path);

// Embedded paths that begin with prefix, sorted.
std::vector<std::string> list(std::string_view prefix = {});

}  // namespace embed
