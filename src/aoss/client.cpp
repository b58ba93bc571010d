#include "aoss/client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>

#include "aoss/crc64.h"
#include "aoss/release.h"
#include "base/fd.h"
#include "base/text.h"
#include "corvex_build.h"

namespace aoss {
namespace {

// ---- XML: the service's documents are flat (a root with simple children
// and one level of records), so a tag scanner without recursion reads them
// and cannot be driven into deep nesting by a hostile peer.

// Inner texts of every <tag>...</tag> in xml, in order, not nested in each other.
std::vector<std::string_view> elements(std::string_view xml, std::string_view tag) {
  std::vector<std::string_view> out;
  const std::string open = "<" + std::string(tag);
  const std::string close = "</" + std::string(tag) + ">";
  std::size_t pos = 0;
  while (true) {
    auto s = xml.find(open, pos);
    if (s == std::string_view::npos) break;
    auto after = s + open.size();
    if (after >= xml.size()) break;
    char c = xml[after];
    if (c != '>' && c != '/' && c != ' ' && c != '\t' && c != '\r' && c != '\n') {
      pos = after;  // a longer tag name that merely begins the same
      continue;
    }
    auto gt = xml.find('>', after);
    if (gt == std::string_view::npos) break;
    if (xml[gt - 1] == '/') {  // <tag/>
      out.emplace_back();
      pos = gt + 1;
      continue;
    }
    auto e = xml.find(close, gt + 1);
    if (e == std::string_view::npos) break;
    out.push_back(xml.substr(gt + 1, e - gt - 1));
    pos = e + close.size();
  }
  return out;
}

void appendUtf8(std::string& out, unsigned long cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x110000) {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    auto semi = s.find(';', i);
    if (semi == std::string_view::npos || semi - i > 10) {
      out += s[i];
      continue;
    }
    auto ent = s.substr(i + 1, semi - i - 1);
    if (ent == "amp") out += '&';
    else if (ent == "lt") out += '<';
    else if (ent == "gt") out += '>';
    else if (ent == "quot") out += '"';
    else if (ent == "apos") out += '\'';
    else if (ent.size() > 1 && ent[0] == '#') {
      bool hex = ent[1] == 'x' || ent[1] == 'X';
      auto digits = ent.substr(hex ? 2 : 1);
      unsigned long cp = 0;
      bool ok = !digits.empty();
      for (char c : digits) {
        int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                : hex && std::isxdigit(static_cast<unsigned char>(c)) ? std::tolower(c) - 'a' + 10
                                                                       : -1;
        if (d < 0) {
          ok = false;
          break;
        }
        cp = cp * (hex ? 16 : 10) + d;
        if (cp > 0x10FFFF) {
          ok = false;
          break;
        }
      }
      if (!ok) {
        out += s[i];
        continue;
      }
      appendUtf8(out, cp);
    } else {
      out += s[i];
      continue;
    }
    i = semi;
  }
  return out;
}

std::string first(std::string_view xml, std::string_view tag) {
  auto v = elements(xml, tag);
  return v.empty() ? std::string() : unescape(v.front());
}

// Error text of a refused request, from the service's error document.
std::string serviceError(long status, std::string_view body) {
  std::string code = first(body, "Code");
  std::string msg = first(body, "Message");
  std::string out = "oss: status " + std::to_string(status);
  if (!code.empty()) out += " " + code;
  if (!msg.empty()) out += ": " + msg;
  return out;
}

// ---- HTTP helpers

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

std::string percentEncode(std::string_view s, bool keepSlash) {
  return base::percentEncode(s, keepSlash ? "-_.~/" : "-_.~");
}

std::string httpDate() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Easy {
  CURL* h = nullptr;
  curl_slist* headers = nullptr;
  char err[CURL_ERROR_SIZE] = {};
  Easy() {
    globalInit();
    h = curl_easy_init();
  }
  ~Easy() {
    if (headers) curl_slist_free_all(headers);
    if (h) curl_easy_cleanup(h);
  }
  Easy(const Easy&) = delete;
  Easy& operator=(const Easy&) = delete;
  void header(const std::string& line) { headers = curl_slist_append(headers, line.c_str()); }
  std::string failure(CURLcode rc) const {
    return err[0] ? std::string(err) : std::string(curl_easy_strerror(rc));
  }
};

// Response status and headers as they arrive; a new status line (after an
// interim 1xx or a redirect) starts over.
struct Head {
  long status = 0;
  std::map<std::string, std::string> fields;  // names in lower case
  std::string get(const std::string& name) const {
    auto it = fields.find(name);
    return it == fields.end() ? std::string() : it->second;
  }
};

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* head = static_cast<Head*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    head->fields.clear();
    auto sp = line.find(' ');
    head->status = sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    head->fields[lower(std::string(line.substr(0, colon)))] = trim(line.substr(colon + 1));
  }
  return size * n;
}

void commonOptions(Easy& e, const std::string& url, Head& head) {
  curl_easy_setopt(e.h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e.h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e.h, CURLOPT_ERRORBUFFER, e.err);
  curl_easy_setopt(e.h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(e.h, CURLOPT_HEADERDATA, &head);
  curl_easy_setopt(e.h, CURLOPT_USERAGENT, "corvex-aoss/1");
  curl_easy_setopt(e.h, CURLOPT_CONNECTTIMEOUT, 30L);
  // A stalled peer must not hold an update forever: give up when less than
  // one byte a second arrives for a minute.
  curl_easy_setopt(e.h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e.h, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(e.h, CURLOPT_HTTPHEADER, e.headers);
}

bool isIpOrLocal(std::string_view host) {
  if (!host.empty() && host.front() == '[') return true;  // IPv6 literal
  auto colon = host.rfind(':');
  if (colon != std::string_view::npos) host = host.substr(0, colon);
  if (host == "localhost") return true;
  if (host.empty()) return false;
  return std::all_of(host.begin(), host.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; });
}

}  // namespace

Settings buildSettings() {
  return Settings{CORVEX_OSS_ENDPOINT, CORVEX_OSS_KEY_ID, CORVEX_OSS_KEY_SECRET};
}

std::optional<std::chrono::system_clock::time_point> parseIsoTime(std::string_view s) {
  int Y, M, D, h, m, sec;
  char tail[32] = {};
  std::string str(s.substr(0, 40));
  if (std::sscanf(str.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%31s", &Y, &M, &D, &h, &m, &sec, tail) < 6) return std::nullopt;
  if (M < 1 || M > 12 || D < 1 || D > 31 || h > 23 || m > 59 || sec > 60 || Y < 1970 || h < 0 || m < 0 || sec < 0)
    return std::nullopt;
  std::chrono::milliseconds frac{0};
  std::string_view t(tail);
  if (t.starts_with(".")) {
    t.remove_prefix(1);
    int ms = 0, digits = 0;
    while (!t.empty() && std::isdigit(static_cast<unsigned char>(t.front()))) {
      if (digits < 3) ms = ms * 10 + (t.front() - '0');
      ++digits;
      t.remove_prefix(1);
    }
    for (; digits < 3; ++digits) ms *= 10;
    frac = std::chrono::milliseconds(ms);
  }
  if (t != "Z" && !t.empty()) return std::nullopt;
  using namespace std::chrono;
  auto date = sys_days(year{Y} / month{static_cast<unsigned>(M)} / std::chrono::day{static_cast<unsigned>(D)});
  if (!(year{Y} / month{static_cast<unsigned>(M)} / std::chrono::day{static_cast<unsigned>(D)}).ok()) return std::nullopt;
  return time_point_cast<system_clock::duration>(date + hours(h) + minutes(m) + seconds(sec) + frac);
}

base::Result<Listing> parseListing(std::string_view xml) {
  auto roots = elements(xml, "ListBucketResult");
  if (roots.empty()) return base::Result<Listing>::Fail("oss: malformed listing");
  std::string_view root = roots.front();
  Listing out;
  for (auto c : elements(root, "Contents")) {
    ObjectInfo o;
    o.key = first(c, "Key");
    o.etag = first(c, "ETag");
    auto size = first(c, "Size");
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(size.c_str(), &end, 10);
    if (size.empty() || *end != '\0' || errno || v < 0)
      return base::Result<Listing>::Fail("oss: malformed listing: size of " + o.key);
    o.size = v;
    auto t = parseIsoTime(first(c, "LastModified"));
    if (!t) return base::Result<Listing>::Fail("oss: malformed listing: time of " + o.key);
    o.lastModified = *t;
    out.objects.push_back(std::move(o));
  }
  for (auto p : elements(root, "CommonPrefixes"))
    for (auto v : elements(p, "Prefix")) out.commonPrefixes.push_back(unescape(v));
  out.truncated = first(root, "IsTruncated") == "true";
  return base::Result<Listing>::Ok(std::move(out));
}

bool validBucketName(std::string_view name) {
  if (name.size() < 3 || name.size() > 63) return false;
  auto ok = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; };
  if (!std::all_of(name.begin(), name.end(), ok)) return false;
  return name.front() != '-' && name.back() != '-';
}

std::string signature(std::string_view secret, std::string_view stringToSign) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(stringToSign.data()), stringToSign.size(), mac, &len);
  return base::base64(std::string_view(reinterpret_cast<const char*>(mac), len));
}

Bucket::Bucket(Settings s, std::string name, bool pathStyle, std::string scheme, std::string host)
    : settings_(std::move(s)), name_(std::move(name)), pathStyle_(pathStyle), scheme_(std::move(scheme)),
      host_(std::move(host)) {}

base::Result<std::shared_ptr<Bucket>> Bucket::make(Settings settings, std::string name) {
  using R = base::Result<std::shared_ptr<Bucket>>;
  if (!validBucketName(name)) return R::Fail("oss: invalid bucket name");
  std::string_view ep = settings.endpoint;
  std::string scheme = "https";
  if (auto p = ep.find("://"); p != std::string_view::npos) {
    scheme = lower(std::string(ep.substr(0, p)));
    ep.remove_prefix(p + 3);
  }
  if (scheme != "http" && scheme != "https") return R::Fail("oss: invalid endpoint");
  if (auto slash = ep.find('/'); slash != std::string_view::npos) ep = ep.substr(0, slash);
  if (ep.empty()) return R::Fail("oss: invalid endpoint");
  if (settings.keyId.empty() || settings.keySecret.empty()) return R::Fail("oss: access key not set");
  std::string host(ep);
  // Addresses cannot carry the bucket as a sub-domain; the bucket then leads the path.
  bool pathStyle = isIpOrLocal(host);
  return R::Ok(std::shared_ptr<Bucket>(new Bucket(std::move(settings), std::move(name), pathStyle,
                                                  std::move(scheme), std::move(host))));
}

std::string Bucket::url(const std::string& key) const {
  if (pathStyle_) return scheme_ + "://" + host_ + "/" + name_ + "/" + percentEncode(key, true);
  return scheme_ + "://" + name_ + "." + host_ + "/" + percentEncode(key, true);
}

std::string Bucket::authorization(const std::string& verb, const std::string& date,
                                  const std::string& resource) const {
  // No body, no content type and no service headers are sent, so those lines stay empty.
  std::string toSign = verb + "\n\n\n" + date + "\n" + resource;
  return "Authorization: OSS " + settings_.keyId + ":" + signature(settings_.keySecret, toSign);
}

base::Result<Listing> Bucket::list(const std::string& prefix, const std::string& delimiter) const {
  using R = base::Result<Listing>;
  Easy e;
  if (!e.h) return R::Fail("oss: cannot make a request");
  std::string query = "?delimiter=" + percentEncode(delimiter, false) + "&prefix=" + percentEncode(prefix, false);
  std::string date = httpDate();
  e.header("Date: " + date);
  e.header(authorization("GET", date, "/" + name_ + "/"));
  Head head;
  std::string body;
  commonOptions(e, url("") + query, head);
  curl_easy_setopt(e.h, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* u) -> size_t {
    auto* b = static_cast<std::string*>(u);
    if (b->size() + s * n > (64u << 20)) return 0;  // no listing page is anywhere near this
    b->append(d, s * n);
    return s * n;
  });
  curl_easy_setopt(e.h, CURLOPT_WRITEDATA, &body);
  CURLcode rc = curl_easy_perform(e.h);
  if (rc != CURLE_OK) return R::Fail(e.failure(rc));
  if (head.status != 200) return R::Fail(serviceError(head.status, body));
  return parseListing(body);
}

base::Result<std::string> Bucket::fetch(const std::string& key, std::size_t maxBytes) const {
  using R = base::Result<std::string>;
  Easy e;
  if (!e.h) return R::Fail("oss: cannot make a request");
  std::string date = httpDate();
  e.header("Date: " + date);
  e.header(authorization("GET", date, "/" + name_ + "/" + key));
  Head head;
  struct Body {
    std::string data;
    std::size_t max;
    bool over = false;
  } body{{}, std::max<std::size_t>(maxBytes, 65536)};
  commonOptions(e, url(key), head);
  curl_easy_setopt(e.h, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* u) -> size_t {
    auto* b = static_cast<Body*>(u);
    if (b->data.size() + s * n > b->max) {
      b->over = true;
      return 0;
    }
    b->data.append(d, s * n);
    return s * n;
  });
  curl_easy_setopt(e.h, CURLOPT_WRITEDATA, &body);
  CURLcode rc = curl_easy_perform(e.h);
  if (head.status == 404 && first(body.data, "Code") == "NoSuchKey") return R::Fail(kNoSuchKey);
  if (body.over || (head.status == 200 && body.data.size() > maxBytes))
    return R::Fail("oss: " + key + " is larger than " + std::to_string(maxBytes) + " bytes");
  if (rc != CURLE_OK) return R::Fail(e.failure(rc));
  if (head.status != 200) return R::Fail(serviceError(head.status, body.data));
  return R::Ok(std::move(body.data));
}

namespace {

struct Sink {
  int fd = -1;
  Crc64 crc;
  EVP_MD_CTX* md5 = nullptr;  // when the digest is checked
  Sha256* sha = nullptr;      // when the body is shown to a check
  std::int64_t maxBytes = 0;
  bool tooBig = false;
  std::int64_t received = 0;
  std::int64_t total = -1;
  bool totalKnown = false;
  Head* head = nullptr;
  CURL* h = nullptr;
  std::string errBody;
  std::string writeErr;
  const Progress* progress = nullptr;
};

size_t onData(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<Sink*>(user);
  size_t len = size * n;
  if (s->head->status != 200) {  // an error document, kept for the message
    if (s->errBody.size() < 65536) s->errBody.append(data, std::min<size_t>(len, 65536 - s->errBody.size()));
    return len;
  }
  if (!s->totalKnown) {
    curl_off_t cl = -1;
    curl_easy_getinfo(s->h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &cl);
    s->total = cl;
    s->totalKnown = true;
  }
  if (s->maxBytes > 0 && s->received + static_cast<std::int64_t>(len) > s->maxBytes) {
    s->tooBig = true;
    return 0;
  }
  if (int e = base::writeAll(s->fd, std::string_view(data, len))) {
    s->writeErr = std::string("write update file: ") + std::strerror(e);
    return 0;
  }
  s->crc.update(data, len);
  if (s->md5) EVP_DigestUpdate(s->md5, data, len);
  if (s->sha) s->sha->update(data, len);
  s->received += static_cast<std::int64_t>(len);
  if (*s->progress) (*s->progress)(s->received, s->total);
  return len;
}

}  // namespace

base::Err Bucket::download(const std::string& key, const std::string& path, const Progress& progress,
                           const Checks& checks) const {
  const std::string& md5 = checks.md5;
  const unsigned mode = checks.mode;
  if (!md5.empty() && (md5.size() != 32 || md5.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos))
    return "oss: entity tag \"" + md5 + "\" is no MD5 digest";
  const std::string temp = path + ".temp";
  ::unlink(temp.c_str());
  // A fresh file of our own, never one planted in its place.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return "open " + temp + ": " + std::strerror(errno);
  ::fchmod(fd, mode);

  Sink sink;
  sink.fd = fd;
  sink.progress = &progress;
  sink.maxBytes = checks.maxBytes;
  Sha256 sha;
  if (checks.accept) sink.sha = &sha;
  struct Md5 {
    EVP_MD_CTX* p = nullptr;
    ~Md5() { EVP_MD_CTX_free(p); }
  } digest;
  if (!md5.empty()) {
    digest.p = EVP_MD_CTX_new();
    EVP_DigestInit_ex(digest.p, EVP_md5(), nullptr);
    sink.md5 = digest.p;
  }

  base::Err err;
  {
    Easy e;
    if (!e.h) {
      err = "oss: cannot make a request";
    } else {
      std::string date = httpDate();
      e.header("Date: " + date);
      e.header(authorization("GET", date, "/" + name_ + "/" + key));
      Head head;
      sink.head = &head;
      sink.h = e.h;
      commonOptions(e, url(key), head);
      curl_easy_setopt(e.h, CURLOPT_BUFFERSIZE, 512L * 1024L);
      curl_easy_setopt(e.h, CURLOPT_WRITEFUNCTION, onData);
      curl_easy_setopt(e.h, CURLOPT_WRITEDATA, &sink);
      if (checks.maxBytes > 0) curl_easy_setopt(e.h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(checks.maxBytes));
      if (checks.maxTime.count() > 0) curl_easy_setopt(e.h, CURLOPT_TIMEOUT_MS, long(checks.maxTime.count()));
      CURLcode rc = curl_easy_perform(e.h);
      if (sink.tooBig || rc == CURLE_FILESIZE_EXCEEDED) {
        err = kTooBig;
      } else if (rc == CURLE_OPERATION_TIMEDOUT && checks.maxTime.count() > 0) {
        err = kTooSlow;
      } else if (rc != CURLE_OK) {
        err = !sink.writeErr.empty() ? sink.writeErr : e.failure(rc);
      } else if (head.status != 200) {
        err = serviceError(head.status, sink.errBody);
      } else {
        auto served = head.get("x-oss-hash-crc64ecma");
        if (!served.empty()) {
          char* end = nullptr;
          errno = 0;
          unsigned long long want = std::strtoull(served.c_str(), &end, 10);
          if (*end != '\0' || errno) {
            err = "oss: malformed CRC-64 header";
          } else if (want != sink.crc.value()) {
            err = "oss: CRC-64 mismatch: received " + std::to_string(sink.crc.value()) + ", service " +
                  std::to_string(want);
          }
        }
        if (err.empty() && sink.md5) {
          // The CRC-64 is optional and comes with the data; the listing's
          // digest is the one the update was offered for.
          unsigned char d[EVP_MAX_MD_SIZE];
          unsigned int n = 0;
          EVP_DigestFinal_ex(sink.md5, d, &n);
          const std::string got = base::hexUpper(d, n);
          if (!std::equal(got.begin(), got.end(), md5.begin(), md5.end(),
                          [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b)); }))
            err = "oss: MD5 mismatch: received " + got + ", listing " + md5;
        }
        if (err.empty() && checks.accept) err = checks.accept(sha.hex());
      }
    }
  }
  if (::close(fd) != 0 && err.empty()) err = "close " + temp + ": " + std::strerror(errno);
  if (err.empty() && ::rename(temp.c_str(), path.c_str()) != 0)
    err = "rename " + temp + ": " + std::strerror(errno);
  if (!err.empty()) ::unlink(temp.c_str());
  return err;
}

}  // namespace aoss
