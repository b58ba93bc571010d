#include "shell/router.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "base/text.h"
#include "embed/embed.h"

namespace shell {
namespace {

using base::asciiLower;

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decode(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int h = hexval(s[i + 1]), l = hexval(s[i + 2]);
      if (h >= 0 && l >= 0) {
        out += static_cast<char>(h * 16 + l);
        i += 2;
        continue;
      }
    }
    out += (plusIsSpace && s[i] == '+') ? ' ' : s[i];
  }
  return out;
}

}  // namespace

std::string targetPath(std::string_view target) {
  auto q = target.find_first_of("?#");
  return decode(target.substr(0, q), false);
}

std::optional<std::string> queryParam(std::string_view target, std::string_view name) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view rest = target.substr(q + 1);
  if (auto h = rest.find('#'); h != std::string_view::npos) rest = rest.substr(0, h);
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    auto eq = pair.find('=');
    if (decode(pair.substr(0, eq), true) == name)
      return eq == std::string_view::npos ? std::string() : decode(pair.substr(eq + 1), true);
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return std::nullopt;
}

std::string contentType(std::string_view path) {
  static const std::pair<const char*, const char*> types[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".eot", "application/vnd.ms-fontobject"},
      {".txt", "text/plain; charset=utf-8"},
      {".xml", "application/xml"},
      {".pdf", "application/pdf"},
      {".wasm", "application/wasm"},
      {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
  };
  auto slash = path.rfind('/');
  auto name = asciiLower(slash == std::string_view::npos ? path : path.substr(slash + 1));
  auto dot = name.rfind('.');
  if (dot != std::string::npos) {
    auto ext = name.substr(dot);
    for (auto& [e, t] : types)
      if (ext == e) return t;
  }
  return "application/octet-stream";
}

bool isUiDocument(std::string_view path) { return path == "/" || path == "/index.html"; }

std::string uiPolicy(std::string_view scheme, std::string_view host) {
  // The origin goes into the policy as it was addressed; a host that is no
  // plain name, address or port could end the directive and start another.
  auto plain = [](std::string_view s, std::string_view extra) {
    if (s.empty()) return false;
    for (char c : s)
      if (!std::isalnum(static_cast<unsigned char>(c)) && extra.find(c) == std::string_view::npos) return false;
    return true;
  };
  std::string scripts = "'none'";
  if (plain(scheme, "+-.") && plain(host, ".-:[]"))
    scripts = std::string(scheme) + "://" + std::string(host) + std::string(kAssetDir);
  // Styles may be inline (the component toolkit writes them); pictures,
  // frames and connections may reach the servers (the status channel, the
  // VNC page).
  return "default-src 'self'; script-src " + scripts + "; worker-src " + scripts +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: http: https:; font-src 'self' data:; "
         "connect-src 'self' ws: wss: http: https:; frame-src 'self' http: https: about:; "
         "object-src 'none'; base-uri 'self'; form-action 'self'; frame-ancestors 'none'";
}

bool answerFile(HttpRequest& req, ResponseWriter& res, const std::string& root) {
  if (req.method != "GET") return false;
  std::string path = targetPath(req.target);
  if (path == "/") path = "/index.html";
  // The asset folder is the bundle's alone: a file missing from it is not
  // asked of the server, whose answer the UI's documents would run. The
  // policy compares decoded paths, and so does this.
  const bool asset = path.starts_with(kAssetDir);
  auto missing = [&] {
    if (!asset) return false;
    res.writeHead(404, {{"Content-Length", "0"}, {"Cache-Control", "no-cache"}});
    res.finish();
    return true;
  };
  // Only plain file paths address the bundle; anything with a parent
  // step or an empty segment is not one of its files.
  if (path.find("..") != std::string::npos || path.find("//") != std::string::npos) return missing();
  // Every request asks here first: the name is put together in a kept buffer.
  thread_local std::string name;
  name.assign(root).append(path);
  std::optional<std::string_view> body = embed::file(name);
  if (!body) return missing();
  Headers h{{"Content-Type", contentType(path)},
            {"Content-Length", std::to_string(body->size())},
            {"Cache-Control", "no-cache"},
            {"X-Content-Type-Options", "nosniff"}};
  // The UI's documents may run only the bundle's own scripts: this
  // origin can call every bound method, so nothing injected into a page
  // of it, and nothing the server answers under it, may run.
  if (h[0].second.starts_with("text/html")) h.emplace_back("Content-Security-Policy", uiPolicy(req.scheme, req.host));
  res.writeHead(200, h);
  res.writeBody(body->data(), body->size());
  res.finish();
  return true;
}

Handler makeRouter(Handler fallback, std::string root) {
  return [fallback = std::move(fallback), root = std::move(root)](HttpRequest& req, ResponseWriter& res) {
    if (answerFile(req, res, root)) return;
    if (fallback) {
      fallback(req, res);
      return;
    }
    res.writeHead(404, {{"Content-Length", "0"}});
    res.finish();
  };
}

}  // namespace shell
