#pragma once
// The asset router shared by both shells: a GET of a file of the embedded UI
// is answered from it, every other request goes to the fallback (the API
// proxy).
#include <optional>
#include <string>
#include <string_view>

#include "host/http.h"

namespace shell {

// The shell serves the host's request/response shape; its code names those
// types as its own.
using host::Handler;
using host::Headers;
using host::HttpRequest;
using host::ResponseWriter;

// Embedded folder that holds the UI bundle.
inline constexpr std::string_view kUiRoot = "frontend/dist";

Handler makeRouter(Handler fallback, std::string root = std::string(kUiRoot));

// The router's own part: answers a GET of a file of the bundle and says
// true, or says false having done nothing.
bool answerFile(HttpRequest& req, ResponseWriter& res, const std::string& root = std::string(kUiRoot));

// The folder of the bundle's scripts and styles (Vite's assets folder): the
// only place the UI's documents take scripts from, and never the server's.
inline constexpr std::string_view kAssetDir = "/assets/";

// The content security policy of the UI's documents served to an origin
// ("http://127.0.0.1:PORT", "corvex://app"): scripts only from the
// bundle's asset folder of that origin. An origin that cannot be written
// into the policy runs no script at all.
std::string uiPolicy(std::string_view scheme, std::string_view host);

// Whether a path names one of the UI's documents (the pages a window may
// show at its top), as opposed to its other files or the server's paths.
bool isUiDocument(std::string_view path);

// Content type for a file name by its extension.
std::string contentType(std::string_view path);

// The path part of a request target, percent-decoded ("/a%20b?x" -> "/a b").
std::string targetPath(std::string_view target);

// The value of one query parameter of a target (decoded), if present.
std::optional<std::string> queryParam(std::string_view target, std::string_view name);

}  // namespace shell
