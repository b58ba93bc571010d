#include "host/http.h"

#include <strings.h>

namespace host {

std::optional<std::string> HttpRequest::header(std::string_view name) const {
  for (auto& [k, v] : headers)
    if (k.size() == name.size() && ::strncasecmp(k.data(), name.data(), name.size()) == 0) return v;
  return std::nullopt;
}

}  // namespace host
