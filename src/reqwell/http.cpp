#include "reqwell/http.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>

#include "base/text.h"
#include "config/config.h"
#include "corvex_build.h"

namespace reqwell {

namespace {

using base::asciiLower;
std::string trim(std::string_view s) { return std::string(base::trimSpace(s)); }

void globalInit() {
  // Clients may be made on several threads at once. call_once lets one of them initialise libcurl
  // while the others wait until it is done.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Handles kept idle beyond this are closed (each holds its own connections).
constexpr std::size_t kMaxIdleHandles = 32;

std::atomic<bool> gStopAll{false};
thread_local std::optional<std::chrono::steady_clock::time_point> tDeadline;

// A setting in whole seconds; anything but a positive number keeps the default.
std::chrono::milliseconds secondsSetting(const char* key, std::chrono::milliseconds def) {
  const std::string v = config::get(key);
  if (v.empty()) return def;
  char* end = nullptr;
  errno = 0;
  long n = std::strtol(v.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || n <= 0 || n > 24 * 3600) return def;
  return std::chrono::seconds(n);
}

}  // namespace

std::string caFileSetting() {
  std::string v = config::get("CORVEX_CA_FILE");
  return v.empty() ? std::string(CORVEX_CA_FILE_DEFAULT) : v;
}

Timeouts settingsTimeouts() {
  Timeouts t;
  t.connect = secondsSetting("CORVEX_HTTP_CONNECT_TIMEOUT", t.connect);
  t.stall = secondsSetting("CORVEX_HTTP_STALL_TIMEOUT", t.stall);
  return t;
}

Deadline::Deadline(std::chrono::steady_clock::time_point until) : outer_(tDeadline) {
  if (!tDeadline || until < *tDeadline) tDeadline = until;
}
Deadline::~Deadline() { tDeadline = outer_; }
std::optional<std::chrono::steady_clock::time_point> Deadline::current() { return tDeadline; }

void stopAll(bool on) { gStopAll.store(on); }

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  return true;
}

// Answers a copy, so the value stays valid after the list changes.
std::optional<std::string> findHeader(const Headers& h, std::string_view name) {
  for (auto& [k, v] : h)
    if (sameName(k, name)) return v;
  return std::nullopt;
}

void dropHeader(Headers& h, std::string_view name) {
  h.erase(std::remove_if(h.begin(), h.end(), [&](auto& kv) { return sameName(kv.first, name); }), h.end());
}

// Replaces in place to keep the header's position: putting A=9 into [A:1, X:2, a:3] gives [A:9,
// X:2].
void putHeader(Headers& h, std::string name, std::string value) {
  for (auto it = h.begin(); it != h.end(); ++it) {
    if (sameName(it->first, name)) {
      it->first = std::move(name);
      it->second = std::move(value);
      // The search for duplicates starts after it, so the entry whose name the lambda reads is
      // never moved or erased itself.
      h.erase(std::remove_if(std::next(it), h.end(), [&](auto& kv) { return sameName(kv.first, it->first); }), h.end());
      return;
    }
  }
  h.emplace_back(std::move(name), std::move(value));
}

std::string Response::header(std::string_view name) const { return findHeader(headers, name).value_or(""); }

std::string joinURL(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string out(base);
  if (path.empty() || path.front() != '/') out += '/';
  out += path;
  return out;
}

namespace detail {

struct Core {
  mutable std::mutex mu;
  std::string baseURL;
  Headers headers;
  bool debug = false;
  // Servers are trusted through the system's store; a CA file set here (the
  // local cloud's test CA) takes its place.
  std::string caFile = caFileSetting();
  std::vector<std::string> masked{"Authorization", "Proxy-Authorization", "Cookie", "Set-Cookie",
                                  "K-Token",       "X-ZT1-Auth"};

  Timeouts timeouts = settingsTimeouts();

  std::mutex poolMu;
  std::vector<CURL*> idle;

  ~Core() {
    for (CURL* h : idle) curl_easy_cleanup(h);
  }

  // Takes the handle returned last, whose connections are the likeliest to be still open. The lock
  // is released before a new handle is made. The result is null when libcurl cannot make one,
  // which send() checks.
  CURL* take() {
    {
      std::lock_guard lock(poolMu);
      if (!idle.empty()) {
        CURL* h = idle.back();
        idle.pop_back();
        return h;
      }
    }
    return curl_easy_init();
  }

  // Resetting keeps the handle's live connections, so the next request to the
  // same host reuses them.
  void give(CURL* h) {
    // The reset also drops the handle's pointers into the finished request, such as its Transfer
    // and header list, before another thread can take it.
    curl_easy_reset(h);
    std::lock_guard lock(poolMu);
    // With 32 handles already idle, the one given back is closed together with its connections.
    if (idle.size() < kMaxIdleHandles) {
      idle.push_back(h);
      return;
    }
    curl_easy_cleanup(h);
  }

  bool isMasked(std::string_view name) const {
    // Takes mu, which is not recursive, so a caller must not hold it already.
    std::lock_guard lock(mu);
    for (auto& m : masked)
      if (sameName(m, name)) return true;
    return false;
  }
};

}  // namespace detail

// ---- Request -------------------------------------------------------------

Request::Request(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {
  // The headers are fixed from here on: a later setHeader on the client does not reach this
  // request. The base URL, the debug switch and the client's CA file are read only in send().
  std::lock_guard lock(core_->mu);
  headers_ = core_->headers;
}

Request& Request::header(std::string name, std::string value) {
  putHeader(headers_, std::move(name), std::move(value));
  return *this;
}

Request& Request::addHeader(std::string name, std::string value) {
  headers_.emplace_back(std::move(name), std::move(value));
  return *this;
}

Request& Request::body(std::string data) {
  // Parts or a reader set earlier stay stored but unused, since send() looks only at the body
  // belonging to kind_.
  kind_ = BodyKind::Data;
  data_ = std::move(data);
  return *this;
}

Request& Request::json(const Json& v) {
  header("Content-Type", "application/json");
  return body(v.dump());
}

namespace {
// Encodes for application/x-www-form-urlencoded: "a b&c" becomes "a+b%26c".
std::string escapeForm(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned: a negative char would make c >> 4 a negative index into hex.
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += char(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}
}  // namespace

// The map sorts the fields by key, so {b: "x&y", a: "1 2"} goes out as "a=1+2&b=x%26y". An empty
// map gives an empty body.
Request& Request::form(const std::map<std::string, std::string>& fields) {
  std::string enc;
  for (auto& [k, v] : fields) {
    if (!enc.empty()) enc += '&';
    enc += escapeForm(k);
    enc += '=';
    enc += escapeForm(v);
  }
  header("Content-Type", "application/x-www-form-urlencoded");
  return body(std::move(enc));
}

Request& Request::part(Part p) {
  // Parts left from before another body kind was chosen are forgotten: part(a), body(x), part(b)
  // sends only b.
  if (kind_ != BodyKind::Multipart) parts_.clear();
  kind_ = BodyKind::Multipart;
  parts_.push_back(std::move(p));
  return *this;
}

// Only the path is stored. The file is opened in send(), so a missing one shows up as an error
// there. With fileName left empty, the part is sent under the path's base name.
Request& Request::file(std::string fieldName, std::string path) {
  Part p;
  p.name = std::move(fieldName);
  p.filePath = std::move(path);
  return part(std::move(p));
}

Request& Request::bodyReader(std::function<long(char*, std::size_t)> read, std::optional<std::uint64_t> size) {
  kind_ = BodyKind::Reader;
  reader_ = std::move(read);
  readerSize_ = size;
  return *this;
}

Request& Request::onHead(std::function<bool(int, const Headers&)> f) {
  onHead_ = std::move(f);
  return *this;
}

Request& Request::onData(std::function<bool(const char*, std::size_t)> f) {
  onData_ = std::move(f);
  return *this;
}

// Takes precedence over the client's bundle for this request only. An empty path also counts as
// set and selects libcurl's default trust store.
Request& Request::caFile(std::string path) {
  caFile_ = std::move(path);
  return *this;
}

Request& Request::maxBody(std::uint64_t bytes) {
  maxBody_ = bytes;
  return *this;
}

Request& Request::timeLimit(std::chrono::milliseconds d) {
  timeLimit_ = d;
  return *this;
}

Request& Request::receiveBuffer(std::size_t bytes) {
  recvBuffer_ = bytes;
  return *this;
}

Request& Request::stopWhen(const std::atomic<bool>* flag) {
  stop_ = flag;
  return *this;
}

namespace {

// State of one transfer, shared with libcurl's callbacks.
struct Transfer {
  // request body
  const std::string* data = nullptr;
  std::size_t offset = 0;
  std::function<long(char*, std::size_t)>* reader = nullptr;
  bool readFailed = false;
  std::uint64_t sent = 0;
  // answer
  int status = 0;
  Headers headers;
  bool headDone = false;
  bool inBlock = false;
  std::string body;
  std::uint64_t received = 0;
  std::uint64_t maxBody = 0;  // 0: no bound
  bool noBody = false;        // HEAD: a length is announced, nothing follows
  bool tooLarge = false;
  std::function<bool(int, const Headers&)>* onHead = nullptr;
  std::function<bool(const char*, std::size_t)>* onData = nullptr;
  bool aborted = false;                     // a callback of ours asked to stop
  const std::atomic<bool>* stop = nullptr;  // the caller's stop flag
  bool exempt = false;                      // sent under a Deadline: the program's own last calls
  bool stopped = false;
  int attempts = 0;  // times the request was about to go out
  bool resendRefused = false;
  // multipart files, closed when the transfer ends
  std::vector<int> fds;

  // libcurl is given no free callback for these descriptors, so closing them is left to this
  // destructor.
  ~Transfer() {
    for (int fd : fds) ::close(fd);
  }
};

// Hands libcurl the next piece of the body, from the caller's reader if there is one, else from
// data. A body of 100000 bytes and a 65536-byte buffer give 65536, then 34464, then 0 for the end.
std::size_t readCb(char* buf, std::size_t size, std::size_t n, void* ud) {
  auto* t = static_cast<Transfer*>(ud);
  std::size_t cap = size * n;
  if (t->reader) {
    long got = (*t->reader)(buf, cap);
    if (got < 0) {
      // libcurl reports only a generic abort, so the flag lets send() name the real cause.
      t->readFailed = true;
      return CURL_READFUNC_ABORT;
    }
    t->sent += std::size_t(got);
    return std::size_t(got);
  }
  if (!t->data) return 0;
  std::size_t left = t->data->size() - t->offset;
  std::size_t k = std::min(left, cap);
  std::memcpy(buf, t->data->data() + t->offset, k);
  t->offset += k;
  t->sent += k;
  return k;
}

int parseStatus(std::string_view line) {
  // "HTTP/1.1 200 OK" or "HTTP/2 200"
  auto sp = line.find(' ');
  if (sp == std::string_view::npos) return 0;
  int code = 0;
  for (std::size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
    code = code * 10 + (line[i] - '0');
  return code;
}

std::size_t headerCb(char* buf, std::size_t size, std::size_t n, void* ud) {
  auto* t = static_cast<Transfer*>(ud);
  std::size_t len = size * n;
  if (t->headDone) return len;  // trailers after the body are not forwarded
  std::string_view line(buf, len);
  if (line.rfind("HTTP/", 0) == 0) {
    t->status = parseStatus(line);
    t->headers.clear();
    t->inBlock = true;
    return len;
  }
  std::string s = trim(line);
  if (s.empty()) {
    if (!t->inBlock) return len;
    t->inBlock = false;
    // Interim answers (100 Continue, 103) are followed by the real one.
    if (t->status >= 100 && t->status < 200 && t->status != 101) return len;
    t->headDone = true;
    std::optional<unsigned long long> announced;
    if (auto cl = findHeader(t->headers, "Content-Length")) {
      char* end = nullptr;
      unsigned long long value = std::strtoull(cl->c_str(), &end, 10);
      if (end && *end == '\0') announced = value;
    }
    // An announced length past the bound ends the transfer before any of it.
    if (announced && t->maxBody > 0 && !t->noBody && *announced > t->maxBody) {
      t->tooLarge = true;
      return 0;
    }
    // Size the buffer once: growing a large body by doubling costs a copy per step.
    if (announced && !(t->onData && *t->onData)) {
      t->body.reserve(std::size_t(std::min<unsigned long long>(*announced, 64ull << 20)));
    }
    if (t->onHead && *t->onHead && !(*t->onHead)(t->status, t->headers)) {
      t->aborted = true;
      return 0;
    }
    return len;
  }
  auto colon = s.find(':');
  if (colon == std::string::npos) return len;
  t->headers.emplace_back(s.substr(0, colon), trim(std::string_view(s).substr(colon + 1)));
  return len;
}

std::size_t writeCb(char* buf, std::size_t size, std::size_t n, void* ud) {
  auto* t = static_cast<Transfer*>(ud);
  std::size_t len = size * n;
  t->received += len;
  if (t->maxBody > 0 && t->received > t->maxBody) {
    t->tooLarge = true;
    return 0;
  }
  if (t->onData && *t->onData) {
    if (!(*t->onData)(buf, len)) {
      t->aborted = true;
      return 0;
    }
    return len;
  }
  t->body.append(buf, len);
  return len;
}

std::size_t fileReadCb(char* buf, std::size_t size, std::size_t n, void* ud) {
  // The pointer carries the descriptor number itself, not an address, so there is nothing to
  // dereference or free.
  int fd = int(reinterpret_cast<intptr_t>(ud));
  ssize_t got;
  do {
    got = ::read(fd, buf, size * n);
  } while (got < 0 && errno == EINTR);
  return got < 0 ? CURL_READFUNC_ABORT : std::size_t(got);
}

// libcurl asks this while it waits too (connecting, or for an answer that
// does not come), so a stop is noticed within its polling interval.
int progressCb(void* ud, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(ud);
  if ((t->stop && t->stop->load(std::memory_order_relaxed)) ||
      (!t->exempt && gStopAll.load(std::memory_order_relaxed))) {
    t->stopped = true;
    return 1;
  }
  return 0;
}

// Requests that may go out again when a kept connection turns out to have
// been closed before any answer came: the server answers them the same way
// twice, or never had them.
bool replayable(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "TRACE";
}

// libcurl sends a request again on a new connection when the kept one it
// went out on closes before any answer; one that may change something
// (a POST with no body among them, which libcurl has nothing to rewind
// for) is not sent a second time: the server may have acted on the first.
int onceCb(void* ud, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(ud);
  if (++t->attempts == 1) return CURL_PREREQFUNC_OK;
  t->resendRefused = true;
  return CURL_PREREQFUNC_ABORT;
}

// Lets libcurl rewind the file when it must send the part again, for example after a reused
// connection turned out to be closed.
int fileSeekCb(void* ud, curl_off_t offset, int origin) {
  int fd = int(reinterpret_cast<intptr_t>(ud));
  return ::lseek(fd, offset, origin) < 0 ? CURL_SEEKFUNC_FAIL : CURL_SEEKFUNC_OK;
}

// "host:port" of a URL, the scheme's port when none is written.
std::string hostPort(const std::string& url) {
  CURLU* u = curl_url();
  std::string out;
  char* host = nullptr;
  char* port = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
    out = std::string(host) + ":" + port;
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(u);
  return out;
}

// Accepts both kinds of slash: "a/b.txt" and "a\b.txt" give "b.txt".
std::string baseName(const std::string& path) {
  auto pos = path.find_last_of("/\\");
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

// Limits what the trace shows: a 5000-byte body prints its first 4096 bytes, then "... (5000
// bytes)".
std::string printable(std::string_view body) {
  constexpr std::size_t kMax = 4096;
  std::string s(body.substr(0, kMax));
  if (body.size() > kMax) s += "... (" + std::to_string(body.size()) + " bytes)";
  return s;
}

// What send() reads of the client, taken once.
struct ClientView {
  std::string url;
  bool debug = false;
  std::string ca;
  Timeouts limits;
};

ClientView viewClient(detail::Core& core, std::string_view target, const std::optional<std::string>& caFile) {
  ClientView v;
  bool absolute = target.find("://") != std::string_view::npos;
  std::lock_guard lock(core.mu);
  v.url = absolute ? std::string(target) : joinURL(core.baseURL, target);
  v.debug = core.debug;
  v.ca = caFile.value_or(core.caFile);
  v.limits = core.timeouts;
  return v;
}

// The bound on the whole request: the thread's Deadline or the request's
// own limit, whichever ends sooner.
struct WholeBound {
  long totalMs = 0;       // 0: no limit on the whole request
  bool ownLimit = false;  // the request's own limit is the one in force
};

base::Result<WholeBound> wholeBound(std::optional<std::chrono::steady_clock::time_point> deadline,
                                    std::chrono::milliseconds timeLimit) {
  WholeBound b;
  if (deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return base::Result<WholeBound>::Fail("request timed out");
    b.totalMs = static_cast<long>(left);
  }
  // The request's own limit, when it is the sooner end.
  b.ownLimit = timeLimit.count() > 0 && (b.totalMs == 0 || timeLimit.count() <= b.totalMs);
  if (b.ownLimit) b.totalMs = static_cast<long>(timeLimit.count());
  return base::Result<WholeBound>::Ok(b);
}

// Returns the handle to the client's pool however send() ends.
struct HandleBack {
  detail::Core* core;
  CURL* h;
  ~HandleBack() { core->give(h); }
};

struct MimeFree {
  curl_mime* m = nullptr;
  ~MimeFree() {
    if (m) curl_mime_free(m);
  }
};

struct ListFree {
  curl_slist* l;
  ~ListFree() { curl_slist_free_all(l); }
};

// The options every request has: where it goes, how it is read back, and
// the connect, stall and whole-request time-outs.
void setTransport(CURL* h, Transfer& t, char* errbuf, const ClientView& c, long totalMs, std::size_t recvBuffer) {
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_URL, c.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, headerCb);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeCb);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  if (!c.ca.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, c.ca.c_str());
  if (recvBuffer > 0) curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(recvBuffer));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(c.limits.connect.count()));
  // Less than a byte a second over the stall time is a stall.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                   std::max(1L, static_cast<long>(std::chrono::ceil<std::chrono::seconds>(c.limits.stall).count())));
  if (totalMs > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, totalMs);
  // Always asked: the program's closing (stopAll) may come at any moment.
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, progressCb);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
}

void guardReplay(CURL* h, Transfer& t, const std::string& m) {
  if (replayable(m)) return;
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, onceCb);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &t);
}

void sendNoBody(CURL* h, const std::string& m) {
  if (m == "HEAD")
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  else if (m != "GET")
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
}

// An upload read through readCb: from data, or from the caller's reader
// (chunked unless its size is known).
void sendUpload(CURL* h, Transfer& t, const std::string& m, std::optional<std::uint64_t> size) {
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_READFUNCTION, readCb);
  curl_easy_setopt(h, CURLOPT_READDATA, &t);
  if (size) curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, curl_off_t(*size));
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
}

// A multipart body; files are opened now and read while sending. Fails
// with the first file that cannot be opened.
std::optional<std::string> sendParts(CURL* h, Transfer& t, const std::string& m, const std::vector<Part>& parts,
                                     Headers& hdrs, MimeFree& mime) {
  mime.m = curl_mime_init(h);
  for (auto& p : parts) {
    curl_mimepart* mp = curl_mime_addpart(mime.m);
    curl_mime_name(mp, p.name.c_str());
    if (!p.filePath.empty()) {
      int fd = ::open(p.filePath.c_str(), O_RDONLY | O_CLOEXEC);
      struct stat st {};
      if (fd < 0 || ::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        int e = fd < 0 ? errno : (S_ISDIR(st.st_mode) ? EISDIR : errno);
        if (fd >= 0) ::close(fd);
        return "open " + p.filePath + ": " + std::strerror(e);
      }
      t.fds.push_back(fd);
      curl_mime_data_cb(mp, curl_off_t(st.st_size), fileReadCb, fileSeekCb, nullptr,
                        reinterpret_cast<void*>(intptr_t(fd)));
      std::string fn = p.fileName.empty() ? baseName(p.filePath) : p.fileName;
      curl_mime_filename(mp, fn.c_str());
      curl_mime_type(mp, p.contentType.empty() ? "application/octet-stream" : p.contentType.c_str());
    } else {
      curl_mime_data(mp, p.data.data(), p.data.size());
      if (!p.fileName.empty()) curl_mime_filename(mp, p.fileName.c_str());
      if (!p.contentType.empty()) curl_mime_type(mp, p.contentType.c_str());
    }
  }
  curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.m);
  if (m != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
  // The boundary belongs in the transport's own Content-Type.
  dropHeader(hdrs, "Content-Type");
  return std::nullopt;
}

// Header lines. The transport adds nothing of its own: no Accept unless
// asked, no Expect: 100-continue round trip.
curl_slist* headerLines(const Headers& hdrs, bool chunked) {
  curl_slist* list = nullptr;
  for (auto& [k, v] : hdrs) {
    if (sameName(k, "Host") || sameName(k, "Content-Length") || sameName(k, "Transfer-Encoding")) continue;
    std::string line = v.empty() ? k + ";" : k + ": " + v;
    list = curl_slist_append(list, line.c_str());
  }
  if (chunked) list = curl_slist_append(list, "Transfer-Encoding: chunked");
  if (!findHeader(hdrs, "Accept")) list = curl_slist_append(list, "Accept:");
  return curl_slist_append(list, "Expect:");
}

// The error of a transfer that did not end well: our own reasons first
// (stop, bounds, the body, a callback, a refused resend), then libcurl's.
std::string failure(CURL* h, CURLcode rc, const Transfer& t, const char* errbuf, bool overTime, const std::string& m,
                    const std::string& url) {
  std::string err;
  if (t.stopped)
    err = "request stopped";
  else if (t.tooLarge)
    err = kTooLarge;
  else if (rc == CURLE_OPERATION_TIMEDOUT && overTime)
    err = kTooLong;
  else if (t.readFailed)
    err = "reading the request body failed";
  else if (t.aborted)
    err = "transfer stopped by the receiver";
  else if (t.resendRefused)
    err = "the server closed the connection before answering; " + m + " is not sent twice";
  else
    err = errbuf[0] ? trim(errbuf) : curl_easy_strerror(rc);
  // A refused or failed connect names the address the way callers match
  // it ("127.0.0.1:9993: connect: connection refused").
  long oserr = 0;
  if (rc == CURLE_COULDNT_CONNECT && curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &oserr) == CURLE_OK && oserr != 0) {
    std::string addr = hostPort(url);
    std::string why = std::strerror(int(oserr));
    if (!why.empty()) why[0] = asciiLower(why[0]);
    if (!addr.empty()) err = m + " " + url + ": " + addr + ": connect: " + why;
  }
  return err;
}

// What the request carried, for the trace.
struct SentBody {
  const std::string* data = nullptr;  // an in-memory body
  bool streamed = false;              // a reader's or multipart body
};

// The debug trace of one request and its answer or error.
void trace(const detail::Core& core, const std::string& m, const std::string& url, const Headers& hdrs, SentBody body,
           const Transfer& t, const std::string& err, long code, std::chrono::steady_clock::duration took) {
  std::ostringstream o;
  o << "---- reqwell ----\n" << m << " " << url << "\n";
  for (auto& [k, v] : hdrs) o << "> " << k << ": " << (core.isMasked(k) ? "***" : v) << "\n";
  if (body.data && !body.data->empty()) o << printable(*body.data) << "\n";
  if (body.streamed) o << "(streamed body, " << t.sent << " bytes)\n";
  if (!err.empty()) {
    o << "error: " << err << "\n";
  } else {
    o << "< status " << code << "\n";
    for (auto& [k, v] : t.headers) o << "< " << k << ": " << (core.isMasked(k) ? "***" : v) << "\n";
    if (t.onData && *t.onData)
      o << "(streamed body, " << t.received << " bytes)\n";
    else if (!t.body.empty())
      o << printable(t.body) << "\n";
  }
  o << "time " << std::chrono::duration<double, std::milli>(took).count() << " ms\n";
  std::cerr << o.str() << std::flush;
}

}  // namespace

base::Result<Response> Request::send(std::string_view method, std::string_view target) {
  using R = base::Result<Response>;
  if (sent_) return R::Fail("request already sent");
  sent_ = true;
  globalInit();
  const ClientView client = viewClient(*core_, target, caFile_);

  // The transfer's state, and the stops and bounds it is held to.
  Transfer t;
  t.onHead = &onHead_;
  t.onData = &onData_;
  t.stop = stop_;
  const auto deadline = Deadline::current();
  t.exempt = deadline.has_value();
  if ((stop_ && stop_->load()) || (!t.exempt && gStopAll.load())) return R::Fail("request stopped");
  const auto bound = wholeBound(deadline, timeLimit_);
  if (!bound.ok()) return R::Fail(bound.err);
  t.maxBody = maxBody_;
  t.noBody = method == "HEAD";

  CURL* h = core_->take();
  if (!h) return R::Fail("cannot make an HTTP handle");
  HandleBack give{core_.get(), h};
  char errbuf[CURL_ERROR_SIZE] = {0};
  setTransport(h, t, errbuf, client, bound.value.totalMs, recvBuffer_);
  const std::string m(method);
  guardReplay(h, t, m);

  // Methods that carry a body by nature send an empty one rather than none,
  // so the peer sees Content-Length: 0.
  BodyKind kind = kind_;
  if (kind == BodyKind::None && (m == "POST" || m == "PUT" || m == "PATCH")) {
    kind = BodyKind::Data;
    data_.clear();
  }
  Headers hdrs = headers_;
  MimeFree mime;
  switch (kind) {
    case BodyKind::None:
      sendNoBody(h, m);
      break;
    case BodyKind::Data:
      t.data = &data_;
      sendUpload(h, t, m, data_.size());
      break;
    case BodyKind::Reader:
      t.reader = &reader_;
      sendUpload(h, t, m, readerSize_);
      break;
    case BodyKind::Multipart:
      if (auto err = sendParts(h, t, m, parts_, hdrs, mime)) return R::Fail(std::move(*err));
      break;
  }
  ListFree list{headerLines(hdrs, kind == BodyKind::Reader && !readerSize_)};
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.l);

  // Performed; an error names the first of our reasons, or libcurl's.
  const auto started = std::chrono::steady_clock::now();
  const CURLcode rc = curl_easy_perform(h);
  const auto took = std::chrono::steady_clock::now() - started;
  // libcurl keeps a clock of its own, which may run a hair apart from ours.
  const bool overTime = bound.value.ownLimit && took + timeLimit_ / 100 + std::chrono::milliseconds(5) >= timeLimit_;
  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  std::string err = rc == CURLE_OK ? std::string() : failure(h, rc, t, errbuf, overTime, m, client.url);
  if (client.debug) {
    const SentBody body{kind == BodyKind::Data ? &data_ : nullptr,
                        kind == BodyKind::Reader || kind == BodyKind::Multipart};
    trace(*core_, m, client.url, hdrs, body, t, err, code, took);
  }
  if (!err.empty()) return R::Fail(std::move(err));
  return R::Ok(Response{int(code), std::move(t.headers), std::move(t.body)});
}

// ---- HttpClient ----------------------------------------------------------

HttpClient::HttpClient() : core_(std::make_shared<detail::Core>()) { globalInit(); }
// Releases only the client's share of the core; requests still alive keep it and its handles.
HttpClient::~HttpClient() = default;

void HttpClient::setBaseURL(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  std::lock_guard lock(core_->mu);
  core_->baseURL = std::move(url);
}

std::string HttpClient::baseURL() const {
  std::lock_guard lock(core_->mu);
  return core_->baseURL;
}

void HttpClient::setHeader(std::string name, std::string value) {
  std::lock_guard lock(core_->mu);
  putHeader(core_->headers, std::move(name), std::move(value));
}

Headers HttpClient::headers() const {
  // The copy is made under the lock, so the caller can go through it while other threads change
  // the client's headers.
  std::lock_guard lock(core_->mu);
  return core_->headers;
}

// Also applies to requests already built, since send() reads the switch when it starts.
void HttpClient::setDebug(bool on) {
  std::lock_guard lock(core_->mu);
  core_->debug = on;
}

bool HttpClient::debug() const {
  std::lock_guard lock(core_->mu);
  return core_->debug;
}

void HttpClient::maskHeader(std::string name) {
  std::lock_guard lock(core_->mu);
  // Names are only ever added, and a repeated one does no harm because the lookup stops at the
  // first match.
  core_->masked.push_back(std::move(name));
}

bool HttpClient::masks(std::string_view name) const { return core_->isMasked(name); }

// Applies to requests not yet sent that have no bundle of their own. An empty path goes back to
// libcurl's default trust store.
void HttpClient::setCaFile(std::string path) {
  std::lock_guard lock(core_->mu);
  core_->caFile = std::move(path);
}

void HttpClient::setTimeouts(Timeouts t) {
  std::lock_guard lock(core_->mu);
  core_->timeouts = t;
}

Timeouts HttpClient::timeouts() const {
  std::lock_guard lock(core_->mu);
  return core_->timeouts;
}

Request HttpClient::newRequest() const { return Request(core_); }

base::Result<UrlParts> parseUrl(const std::string& url) {
  using R = base::Result<UrlParts>;
  CURLU* u = curl_url();
  if (!u) return R::Fail("out of memory");
  struct Free {
    CURLU* u;
    ~Free() { curl_url_cleanup(u); }
  } f{u};
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), 0);
  if (rc != CURLUE_OK) return R::Fail(curl_url_strerror(rc));
  auto part = [&](CURLUPart p) {
    char* v = nullptr;
    std::string s;
    if (curl_url_get(u, p, &v, 0) == CURLUE_OK && v) s = v;
    curl_free(v);
    return s;
  };
  return R::Ok(UrlParts{part(CURLUPART_SCHEME), part(CURLUPART_HOST), part(CURLUPART_PORT), part(CURLUPART_PATH),
                        part(CURLUPART_QUERY)});
}

}  // namespace reqwell
