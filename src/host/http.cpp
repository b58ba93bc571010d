/*
 * Checks that a header field fits on one line, and finds request headers by name.
 */
#include "host/http.h"

#include <strings.h>

namespace host {

bool fieldWritable(std::string_view name, std::string_view value) {
  if (name.empty()) return false;
  for (char c : name)
    if (c == '\r' || c == '\n' || c == ':' || c == ' ') return false;
  for (char c : value)
    if (c == '\r' || c == '\n') return false;
  return true;
}

std::optional<std::string> HttpRequest::header(std::string_view name) const {
  // Comparing sizes first keeps a mere prefix from matching and bounds the comparison for a view
  // without a terminator.
  for (auto& [k, v] : headers)
    if (k.size() == name.size() && ::strncasecmp(k.data(), name.data(), name.size()) == 0) return v;
  return std::nullopt;
}

}  // namespace host
