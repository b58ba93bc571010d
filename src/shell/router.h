#pragma once
// The asset router shared by both shells: a GET of a file of the embedded UI
// is answered from it, every other request goes to the fallback (the API
// proxy).
#include <optional>
#include <string>
#include <string_view>

#include "shell/http.h"

namespace shell {

// Embedded folder that holds the UI bundle.
inline constexpr std::string_view kUiRoot = "frontend/dist";

Handler makeRouter(Handler fallback, std::string root = std::string(kUiRoot));

// Content type for a file name by its extension.
std::string contentType(std::string_view path);

// The path part of a request target, percent-decoded ("/a%20b?x" -> "/a b").
std::string targetPath(std::string_view target);

// The value of one query parameter of a target (decoded), if present.
std::optional<std::string> queryParam(std::string_view target, std::string_view name);

}  // namespace shell
