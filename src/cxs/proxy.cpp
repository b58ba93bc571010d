#include "cxs/proxy.h"

#include <array>
#include <cctype>
#include <memory>
#include <optional>
#include <vector>

#include "xlog/xlog.h"

namespace cxs {

using namespace std::string_view_literals;

namespace {

constexpr std::array<std::string_view, 9> kHopByHop = {"Connection",          "Keep-Alive", "Proxy-Authenticate",
                                                       "Proxy-Authorization", "TE",         "Trailer",
                                                       "Transfer-Encoding",   "Upgrade",    "Proxy-Connection"};

// Header names listed in Connection are hop-by-hop for this message too.
std::vector<std::string> connectionListed(const reqwell::Headers& h) {
  std::vector<std::string> out;
  for (auto& [k, v] : h) {
    if (!reqwell::sameName(k, "Connection")) continue;
    std::size_t start = 0;
    while (start <= v.size()) {
      auto comma = v.find(',', start);
      auto tok = v.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      auto b = tok.find_first_not_of(" \t");
      auto e = tok.find_last_not_of(" \t");
      if (b != std::string::npos) out.push_back(tok.substr(b, e - b + 1));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  return out;
}

bool listedIn(const std::vector<std::string>& names, std::string_view n) {
  for (auto& x : names)
    if (reqwell::sameName(x, n)) return true;
  return false;
}

// A request's outgoing header list, taken from those this thread kept from
// its earlier requests: their lines keep their room.
class KeptHeaders {
 public:
  KeptHeaders() {
    auto& s = spare();
    if (s.empty()) {
      h_ = std::make_unique<reqwell::Headers>();
    } else {
      h_ = std::move(s.back());
      s.pop_back();
    }
  }
  ~KeptHeaders() {
    auto& s = spare();
    if (s.size() < kMaxKept) s.push_back(std::move(h_));
  }
  KeptHeaders(const KeptHeaders&) = delete;
  KeptHeaders& operator=(const KeptHeaders&) = delete;
  reqwell::Headers& get() { return *h_; }

 private:
  static constexpr std::size_t kMaxKept = 32;
  static std::vector<std::unique_ptr<reqwell::Headers>>& spare() {
    thread_local std::vector<std::unique_ptr<reqwell::Headers>> s;
    return s;
  }
  std::unique_ptr<reqwell::Headers> h_;
};

struct Backend {
  std::string origin;  // scheme://host[:port]
  std::string path;    // "" for a host-only address
  std::string query;
};

// Parses the server's API address; answers the parser's complaint on failure.
std::string parseBackend(const std::string& api, Backend& out) {
  auto url = reqwell::parseUrl(api);
  if (!url.ok()) return url.err;
  const auto& u = url.value;
  if (u.scheme != "http" && u.scheme != "https") return "unsupported scheme \"" + u.scheme + "\"";
  if (u.host.empty()) return "no host";
  out.origin = u.scheme + "://" + u.host + (u.port.empty() ? "" : ":" + u.port);
  out.path = u.path;
  if (out.path == "/" && api.find('/', api.find("://") + 3) == std::string::npos) out.path.clear();
  out.query = u.query;
  return {};
}

// Joins the address's path and the request's path with one "/".
std::string joinPath(const std::string& a, std::string_view b) {
  bool as = !a.empty() && a.back() == '/';
  bool bs = !b.empty() && b.front() == '/';
  if (as && bs) return a + std::string(b.substr(1));
  if (!as && !bs) return a + "/" + std::string(b);
  return a + std::string(b);
}

// Every answer of the proxy comes from the server (or stands in for one),
// and is served from the UI's own origin, which may call every bound method:
// a document among them opens in a sandbox of no origin, without scripts,
// and no content is taken for another type than the server declared.
constexpr std::string_view kSandbox = "Content-Security-Policy";
constexpr std::string_view kSandboxValue = "sandbox";
constexpr std::string_view kNoSniff = "X-Content-Type-Options";

// Whether a header of the UI's request stays on this side: the server's
// session is the k-token header, and the HTTP shell's origin (a loopback
// port) shares its cookies with every other local web service.
bool keptFromServer(std::string_view name) { return reqwell::sameName(name, "Cookie"sv); }

// Whether a header of the server's answer stays off the UI's side: no
// cookie of the server is set on the UI's origin, and the proxy's nosniff
// is the one line of its kind. A policy of the server's own is kept:
// policies only add up, and the sandbox stays.
bool keptFromUi(std::string_view name) {
  return reqwell::sameName(name, "Set-Cookie"sv) || reqwell::sameName(name, "Set-Cookie2"sv) ||
         reqwell::sameName(name, kNoSniff);
}

void confine(reqwell::Headers& h) {
  h.emplace_back(kSandbox, kSandboxValue);
  h.emplace_back(kNoSniff, "nosniff");
}

void fail502(host::ResponseWriter& res) {
  reqwell::Headers h{{"Content-Length", "0"}};
  confine(h);
  res.writeHead(502, h);
  res.finish();
}

// The server's path and query for a request: the address's path joined with
// the request's, the address's query first.
std::string upstreamTarget(const Backend& be, std::string_view target) {
  auto q = target.find('?');
  std::string_view path = target.substr(0, q);
  std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
  std::string pathQuery = joinPath(be.path, path);
  if (!be.query.empty() || !query.empty()) {
    pathQuery += '?';
    pathQuery += be.query;
    if (!be.query.empty() && !query.empty()) pathQuery += '&';
    pathQuery += query;
  }
  return pathQuery;
}

// The headers the server gets: the UI's end-to-end ones, less what stays on
// this side, and the X-Forwarded-* lines of this hop.
void forwardedHeaders(const host::HttpRequest& req, reqwell::Headers& outHeaders) {
  reqwell::HeaderFill fill(outHeaders);
  auto listed = connectionListed(req.headers);
  std::string priorXff;
  for (auto& [k, v] : req.headers) {
    if (isHopByHop(k) || listedIn(listed, k) || keptFromServer(k)) continue;
    // The transport writes Host and the body's framing for the new connection.
    if (reqwell::sameName(k, "Host"sv) || reqwell::sameName(k, "Content-Length"sv) || reqwell::sameName(k, "Expect"sv))
      continue;
    if (reqwell::sameName(k, "X-Forwarded-For"sv)) {
      priorXff += (priorXff.empty() ? "" : ", ") + v;
      continue;
    }
    if (reqwell::sameName(k, "X-Forwarded-Host"sv) || reqwell::sameName(k, "X-Forwarded-Proto"sv)) continue;
    fill.add(k, v);
  }
  if (!req.remoteAddr.empty() || !priorXff.empty()) {
    std::string& xff = fill.add("X-Forwarded-For");
    xff += priorXff;
    if (!priorXff.empty() && !req.remoteAddr.empty()) xff += ", ";
    xff += req.remoteAddr;
  }
  // The host the UI addressed: the shell reports it (the window's requests
  // carry no Host header); a request made without it falls back to its Host.
  std::string_view fwdHost = req.host;
  if (fwdHost.empty()) {
    for (auto& [k, v] : req.headers) {
      if (reqwell::sameName(k, "Host"sv)) {
        fwdHost = v;
        break;
      }
    }
  }
  if (!fwdHost.empty()) fill.add("X-Forwarded-Host", fwdHost);
  // Both shells serve the UI over plain requests (the window's private
  // scheme included), which the server knows as "http".
  fill.add("X-Forwarded-Proto", req.scheme == "https" ? "https" : "http");
  fill.done();
}

bool hasBody(const host::HttpRequest& req) {
  bool chunkedIn = false;
  for (auto& [k, v] : req.headers)
    if (reqwell::sameName(k, "Transfer-Encoding"sv) && v.find("chunked") != std::string::npos) chunkedIn = true;
  return req.readBody && ((req.contentLength && *req.contentLength > 0) || (!req.contentLength && chunkedIn));
}

// The server's head as the UI gets it: this hop's lines, the server's
// cookies and its nosniff dropped, the sandbox and the proxy's nosniff added.
void passHead(int status, reqwell::Headers& h, host::ResponseWriter& res) {
  auto drop = connectionListed(h);
  std::erase_if(h,
                [&](const auto& f) { return isHopByHop(f.first) || listedIn(drop, f.first) || keptFromUi(f.first); });
  confine(h);
  res.writeHead(status, h);
}

// Where a failed exchange stood: whether the client or the program had
// gone, and whether the server's answer had begun.
struct Broken {
  bool clientGone;
  bool headSent;
  bool stopped;
};

// Ends the UI's answer to an exchange the transport gave up: a 502 before
// the server's head, broken off after it.
void endFailed(const std::string& err, Broken b, const std::string& method, std::string_view path,
               host::ResponseWriter& res) {
  if (b.clientGone) {
    xlog::debug("api proxy client went away", "path", path);
    res.abort();
    return;
  }
  if (b.stopped)
    xlog::info("api proxy request stopped", "method", method, "path", path);
  else
    xlog::error("api proxy upstream error", "err", err, "method", method, "path", path);
  // Once the answer has begun, the client must see it broken off.
  if (b.headSent)
    res.abort();
  else
    fail502(res);
}

}  // namespace

bool isHopByHop(std::string_view name) {
  for (auto h : kHopByHop)
    if (reqwell::sameName(h, name)) return true;
  return false;
}

ApiProxy::ApiProxy(const Registry& reg, ProxyOptions opts) : reg_(reg) {
  if (!opts.caFile.empty()) http_.setCaFile(opts.caFile);
}

// What the proxy takes from one selection's API address, parsed once per
// selection rather than once per request.
struct ApiProxy::Upstream {
  std::shared_ptr<const Selection> sel;
  std::string err;  // the parser's complaint
  Backend be;
};

std::shared_ptr<const ApiProxy::Upstream> ApiProxy::upstream(std::shared_ptr<const Selection> sel) {
  {
    std::lock_guard lock(upMu_);
    if (up_ && up_->sel == sel) return up_;
  }
  auto up = std::make_shared<Upstream>();
  up->sel = sel;
  up->err = parseBackend(sel->addr.Api, up->be);
  std::lock_guard lock(upMu_);
  up_ = up;
  return up;
}

void ApiProxy::stop() { stopped_ = true; }

std::shared_ptr<const ApiProxy::Upstream> ApiProxy::liveUpstream() {
  if (stopped_) return nullptr;
  auto sel = reg_.selection();
  if (!sel) {
    xlog::error("cxs addr is nil");
    return nullptr;
  }
  auto up = upstream(std::move(sel));
  if (!up->err.empty()) {
    xlog::error("Parse backend url error:", "err", up->err, "url", up->sel->addr.Api);
    return nullptr;
  }
  return up;
}

void ApiProxy::serve(host::HttpRequest& req, host::ResponseWriter& res) {
  auto up = liveUpstream();
  if (!up) {
    fail502(res);
    return;
  }
  const Backend& be = up->be;
  const std::string_view path = std::string_view(req.target).substr(0, req.target.find('?'));

  KeptHeaders kept;
  reqwell::Headers& outHeaders = kept.get();
  forwardedHeaders(req, outHeaders);

  bool headSent = false;
  bool clientGone = false;
  reqwell::Request out = http_.newRequest();
  out.stopWhen(&stopped_);
  for (auto& [k, v] : outHeaders) out.addHeader(k, v);
  if (hasBody(req)) out.bodyReader(req.readBody, req.contentLength);
  out.onHead([&](int status, const reqwell::Headers& h) {
    reqwell::Headers own = h;
    passHead(status, own, res);
    headSent = true;
    return true;
  });
  out.onData([&](const char* d, std::size_t n) {
    if (res.writeBody(d, n)) return true;
    clientGone = true;
    return false;
  });
  const std::string err = out.send(req.method, be.origin + upstreamTarget(be, req.target)).err;
  if (!err.empty()) {
    endFailed(err, {clientGone, headSent, stopped_}, req.method, path, res);
    return;
  }
  if (!headSent) {
    fail502(res);
    return;
  }
  res.finish();
}

host::Handler NewApiProxy(const Registry& reg, ProxyOptions opts) {
  return NewApiProxy(std::make_shared<ApiProxy>(reg, std::move(opts)));
}

host::Handler NewApiProxy(std::shared_ptr<ApiProxy> p) {
  return [p](host::HttpRequest& req, host::ResponseWriter& res) { p->serve(req, res); };
}

}  // namespace cxs
