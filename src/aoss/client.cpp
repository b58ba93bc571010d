/*
 * Signs GET requests to an object storage bucket and turns the answers into listings, small
 * objects in memory or files on disk. Bucket::make checks the settings and picks the address form
 * once; list, fetch and download then each start from signedGet, passing a resource that must name
 * the same object as the URL they send. Listings and error documents are both read by the tag
 * scanner elements, whose results point into the text they came from. A download streams through a
 * Sink into a temporary file, which takes the final name only when every check has passed.
 */
#include "aoss/client.h"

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

#include "aoss/crc64.h"
#include "aoss/release.h"
#include "base/fd.h"
#include "base/text.h"
#include "corvex_build.h"
#include "reqwell/http.h"

namespace aoss {
namespace {

// ---- XML: the service's documents are flat (a root with simple children
// and one level of records), so a tag scanner without recursion reads them
// and cannot be driven into deep nesting by a hostile peer.

// Inner texts of every <tag>...</tag> in xml, in order, not nested in each other.
std::vector<std::string_view> elements(std::string_view xml, std::string_view tag) {
  // The returned views point into xml, so the document must outlive them. An element that is never
  // closed ends the scan, and what was found before it is still returned.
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
    // A blank after the name is accepted because a tag may carry attributes. Searching "Key" in
    // "<KeyId>" stops at 'I' and moves on.
    if (c != '>' && c != '/' && c != ' ' && c != '\t' && c != '\r' && c != '\n') {
      pos = after;  // a longer tag name that merely begins the same
      continue;
    }
    auto gt = xml.find('>', after);
    if (gt == std::string_view::npos) break;
    // gt is never before after, so gt - 1 stays inside the tag: the 'y' of <Key>, the slash of
    // <Key/>. The empty view keeps the element's place in the order.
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

// Splits a code point into UTF-8 bytes, six bits to each trailing byte: 0x20AC becomes E2 82 AC.
// From 0x110000 on nothing is appended.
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

// Decodes the five named entities and numeric ones in a single pass, so "&amp;lt;" gives "&lt;"
// and is not decoded twice. Whatever is not understood stays in the text as it was.
std::string unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    auto semi = s.find(';', i);
    // The longest useful forms, "&#x10FFFF;" and "&#1114111;", have their semicolon 9 places after
    // the ampersand, so a farther one belongs to other text.
    if (semi == std::string_view::npos || semi - i > 10) {
      out += s[i];
      continue;
    }
    auto ent = s.substr(i + 1, semi - i - 1);
    if (ent == "amp")
      out += '&';
    else if (ent == "lt")
      out += '<';
    else if (ent == "gt")
      out += '>';
    else if (ent == "quot")
      out += '"';
    else if (ent == "apos")
      out += '\'';
    else if (ent.size() > 1 && ent[0] == '#') {
      // The size check above makes ent[1] readable. An 'x' with nothing behind it leaves digits
      // empty and is refused.
      bool hex = ent[1] == 'x' || ent[1] == 'X';
      auto digits = ent.substr(hex ? 2 : 1);
      unsigned long cp = 0;
      bool ok = !digits.empty();
      for (char c : digits) {
        int d = std::isdigit(static_cast<unsigned char>(c))           ? c - '0'
                : hex && std::isxdigit(static_cast<unsigned char>(c)) ? std::tolower(c) - 'a' + 10
                                                                      : -1;
        if (d < 0) {
          ok = false;
          break;
        }
        cp = cp * (hex ? 16 : 10) + d;
        // Checked after each digit, so cp cannot overflow however many digits follow.
        if (cp > 0x10FFFF) {
          ok = false;
          break;
        }
      }
      if (!ok) {
        // Only the ampersand is copied; the loop goes on with the next character, so the rest of
        // the entity is copied literally.
        out += s[i];
        continue;
      }
      appendUtf8(out, cp);
    } else {
      out += s[i];
      continue;
    }
    // Moves to the semicolon, which the loop's own step then passes.
    i = semi;
  }
  return out;
}

// A missing element and an empty one both give an empty string; callers that need a value must
// reject the empty one themselves.
std::string first(std::string_view xml, std::string_view tag) {
  auto v = elements(xml, tag);
  return v.empty() ? std::string() : unescape(v.front());
}

// Error text of a refused request, from the service's error document.
std::string serviceError(int status, std::string_view body) {
  // A body that is not such a document leaves both texts empty, and the message then holds the
  // status alone.
  std::string code = first(body, "Code");
  std::string msg = first(body, "Message");
  std::string out = "oss: status " + std::to_string(status);
  if (!code.empty()) out += " " + code;
  if (!msg.empty()) out += ": " + msg;
  return out;
}

// ---- HTTP helpers

std::string percentEncode(std::string_view s, bool keepSlash) {
  // Object keys keep their slashes as path separators, while query values have them encoded.
  return base::percentEncode(s, keepSlash ? "-_.~/" : "-_.~");
}

// The names come from fixed tables because strftime would take them from the current locale, and
// the header needs the English ones.
std::string httpDate() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday, months[tm.tm_mon],
                tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// The one word the service gets about its client.
constexpr const char* kUserAgent = "corvex-aoss/1";

// No listing page is anywhere near this.
constexpr std::uint64_t kMaxListing = 64u << 20;
// What is kept of an error document for the message.
constexpr std::size_t kMaxErrorDoc = 65536;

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

Settings buildSettings() { return Settings{CORVEX_OSS_ENDPOINT, CORVEX_OSS_KEY_ID, CORVEX_OSS_KEY_SECRET}; }

// Reads times such as "2024-06-15T12:00:00.25Z" to the millisecond; anything else gives nullopt.
std::optional<std::chrono::system_clock::time_point> parseIsoTime(std::string_view s) {
  int Y, M, D, h, m, sec;
  char tail[32] = {};
  std::string str(s.substr(0, 40));
  // Six fields are enough, since the tail may be missing. The width 31 leaves room for the
  // terminator in tail.
  if (std::sscanf(str.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%31s", &Y, &M, &D, &h, &m, &sec, tail) < 6) return std::nullopt;
  // %2d also takes a sign, hence the tests for negative values. A leap second, 60, is let through
  // and counts as the first second of the next minute.
  if (M < 1 || M > 12 || D < 1 || D > 31 || h > 23 || m > 59 || sec > 60 || Y < 1970 || h < 0 || m < 0 || sec < 0)
    return std::nullopt;
  std::chrono::milliseconds frac{0};
  std::string_view t(tail);
  if (t.starts_with(".")) {
    t.remove_prefix(1);
    int ms = 0, digits = 0;
    while (!t.empty() && std::isdigit(static_cast<unsigned char>(t.front()))) {
      // Digits after the third are dropped, so ".1234" gives 123 ms.
      if (digits < 3) ms = ms * 10 + (t.front() - '0');
      ++digits;
      t.remove_prefix(1);
    }
    // Fills up short fractions: ".5" gives 5, then 50, then 500 ms.
    for (; digits < 3; ++digits) ms *= 10;
    frac = std::chrono::milliseconds(ms);
  }
  // An offset such as "+02:00" is refused; a time without any suffix is taken as UTC.
  if (t != "Z" && !t.empty()) return std::nullopt;
  using namespace std::chrono;
  auto date = sys_days(year{Y} / month{static_cast<unsigned>(M)} / std::chrono::day{static_cast<unsigned>(D)});
  // The range test above lets through days the month does not have, such as 30 February; the
  // calendar check refuses them.
  if (!(year{Y} / month{static_cast<unsigned>(M)} / std::chrono::day{static_cast<unsigned>(D)}).ok())
    return std::nullopt;
  return time_point_cast<system_clock::duration>(date + hours(h) + minutes(m) + seconds(sec) + frac);
}

// One record with a bad size or time fails the whole listing, so a caller never works from a
// partial one.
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
    // strtoll reports overflow through errno but does not clear it on success, so an old value
    // would look like a failure.
    errno = 0;
    long long v = std::strtoll(size.c_str(), &end, 10);
    // An empty text has to be tested by itself: strtoll gives 0 for it and leaves end at the
    // terminator, just as after a good number.
    if (size.empty() || *end != '\0' || errno || v < 0)
      return base::Result<Listing>::Fail("oss: malformed listing: size of " + o.key);
    o.size = v;
    auto t = parseIsoTime(first(c, "LastModified"));
    if (!t) return base::Result<Listing>::Fail("oss: malformed listing: time of " + o.key);
    o.lastModified = *t;
    out.objects.push_back(std::move(o));
  }
  // Prefix is looked up inside each CommonPrefixes record only, so one standing directly under the
  // root is not mistaken for a result.
  for (auto p : elements(root, "CommonPrefixes"))
    for (auto v : elements(p, "Prefix")) out.commonPrefixes.push_back(unescape(v));
  out.truncated = first(root, "IsTruncated") == "true";
  return base::Result<Listing>::Ok(std::move(out));
}

// The name goes unencoded into the host or path and into the signed resource, so only characters
// that need no escaping may pass. 63 is also the longest label DNS allows.
bool validBucketName(std::string_view name) {
  if (name.size() < 3 || name.size() > 63) return false;
  auto ok = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; };
  if (!std::all_of(name.begin(), name.end(), ok)) return false;
  return name.front() != '-' && name.back() != '-';
}

// Base64 of the raw HMAC-SHA1, not of its hex form: 20 bytes become 28 characters.
std::string signature(std::string_view secret, std::string_view stringToSign) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(stringToSign.data()), stringToSign.size(), mac, &len);
  return base::base64(std::string_view(reinterpret_cast<const char*>(mac), len));
}

// Takes values that make has already checked. The one HTTP client serves all requests of this
// bucket.
Bucket::Bucket(Settings s, std::string name, bool pathStyle, std::string scheme, std::string host)
    : settings_(std::move(s)),
      name_(std::move(name)),
      pathStyle_(pathStyle),
      scheme_(std::move(scheme)),
      host_(std::move(host)),
      http_(std::make_unique<reqwell::HttpClient>()) {
  // The storage may be far from the user: its connection gets half a minute
  // at least, whatever the program's shorter setting.
  auto t = http_->timeouts();
  t.connect = std::max<std::chrono::milliseconds>(t.connect, std::chrono::seconds(30));
  http_->setTimeouts(t);
  http_->setHeader("User-Agent", kUserAgent);
}

Bucket::~Bucket() = default;

base::Result<std::shared_ptr<Bucket>> Bucket::make(Settings settings, std::string name) {
  using R = base::Result<std::shared_ptr<Bucket>>;
  if (!validBucketName(name)) return R::Fail("oss: invalid bucket name");
  std::string_view ep = settings.endpoint;
  std::string scheme = "https";
  if (auto p = ep.find("://"); p != std::string_view::npos) {
    scheme = base::asciiLower(ep.substr(0, p));
    ep.remove_prefix(p + 3);
  }
  if (scheme != "http" && scheme != "https") return R::Fail("oss: invalid endpoint");
  if (auto slash = ep.find('/'); slash != std::string_view::npos) ep = ep.substr(0, slash);
  if (ep.empty()) return R::Fail("oss: invalid endpoint");
  if (settings.keyId.empty() || settings.keySecret.empty()) return R::Fail("oss: access key not set");
  // This copy must come before settings is moved below, because ep looks into settings.endpoint.
  std::string host(ep);
  // Addresses cannot carry the bucket as a sub-domain; the bucket then leads the path.
  bool pathStyle = isIpOrLocal(host);
  return R::Ok(std::shared_ptr<Bucket>(
      new Bucket(std::move(settings), std::move(name), pathStyle, std::move(scheme), std::move(host))));
}

std::string Bucket::url(const std::string& key) const {
  if (pathStyle_) return scheme_ + "://" + host_ + "/" + name_ + "/" + percentEncode(key, true);
  return scheme_ + "://" + name_ + "." + host_ + "/" + percentEncode(key, true);
}

// The resource is "/bucket/key" with the key unencoded, and it names the bucket in both address
// styles, unlike the URL.
reqwell::Request Bucket::signedGet(const std::string& resource) const {
  // No body, no content type and no service headers are sent, so those lines stay empty.
  const std::string date = httpDate();
  const std::string toSign = "GET\n\n\n" + date + "\n" + resource;
  auto req = http_->newRequest();
  // This must be the very string that was signed; a second call to httpDate could fall into the
  // next second and void the signature.
  req.header("Date", date);
  req.header("Authorization", "OSS " + settings_.keyId + ":" + signature(settings_.keySecret, toSign));
  return req;
}

base::Result<Listing> Bucket::list(const std::string& prefix, const std::string& delimiter) const {
  using R = base::Result<Listing>;
  std::string query = "?delimiter=" + percentEncode(delimiter, false) + "&prefix=" + percentEncode(prefix, false);
  // The signed resource is just the bucket's root; the delimiter and prefix are sent but not
  // signed.
  auto res = signedGet("/" + name_ + "/").maxBody(kMaxListing).send("GET", url("") + query);
  if (!res.ok()) return R::Fail(res.err);
  if (res.value.status != 200) return R::Fail(serviceError(res.value.status, res.value.body));
  return parseListing(res.value.body);
}

base::Result<std::string> Bucket::fetch(const std::string& key, std::size_t maxBytes) const {
  using R = base::Result<std::string>;
  // An error document may be longer than a tiny object.
  auto res =
      signedGet("/" + name_ + "/" + key).maxBody(std::max<std::size_t>(maxBytes, kMaxErrorDoc)).send("GET", url(key));
  // Used at two limits. With maxBytes 100, a body of 5000 bytes passes the client's limit of 65536
  // and is refused by the size test further down; one above 65536 is stopped by the client.
  const std::string tooLarge = "oss: " + key + " is larger than " + std::to_string(maxBytes) + " bytes";
  if (res.err == reqwell::kTooLarge) return R::Fail(tooLarge);
  if (!res.ok()) return R::Fail(res.err);
  auto& r = res.value;
  // A missing object gets its own fixed error, so callers can tell it from other refusals. A 404
  // with another code is reported as a service error.
  if (r.status == 404 && first(r.body, "Code") == "NoSuchKey") return R::Fail(kNoSuchKey);
  if (r.status == 200 && r.body.size() > maxBytes) return R::Fail(tooLarge);
  if (r.status != 200) return R::Fail(serviceError(r.status, r.body));
  return R::Ok(std::move(r.body));
}

namespace {

// Receives one download: head must come before data, since data goes by the status it stored. It
// owns none of its pointers, nor the descriptor, and progress must be set before the first body
// byte.
struct Sink {
  int fd = -1;
  Crc64 crc;
  EVP_MD_CTX* md5 = nullptr;  // when the digest is checked
  Sha256* sha = nullptr;      // when the body is shown to a check
  int status = 0;
  std::int64_t received = 0;
  std::int64_t total = -1;  // the announced length, -1 when none
  std::string errBody;
  std::string writeErr;
  const Progress* progress = nullptr;

  bool head(int st, const reqwell::Headers& h) {
    status = st;
    if (auto cl = reqwell::findHeader(h, "Content-Length")) {
      char* end = nullptr;
      errno = 0;
      // A length that does not parse is treated as not announced; it serves only the progress
      // report.
      long long n = std::strtoll(cl->c_str(), &end, 10);
      if (!cl->empty() && *end == '\0' && !errno && n >= 0) total = n;
    }
    return true;
  }

  bool data(const char* p, std::size_t len) {
    if (status != 200) {  // an error document, kept for the message
      // Bytes past the cap are dropped, yet the answer is true, so the request can still finish
      // and its status be reported.
      if (errBody.size() < kMaxErrorDoc) errBody.append(p, std::min(len, kMaxErrorDoc - errBody.size()));
      return true;
    }
    // Writing comes before hashing, so the digests and the count cover only bytes that reached the
    // file.
    if (int e = base::writeAll(fd, std::string_view(p, len))) {
      writeErr = std::string("write update file: ") + std::strerror(e);
      return false;
    }
    crc.update(p, len);
    if (md5) EVP_DigestUpdate(md5, p, len);
    if (sha) sha->update(p, len);
    received += static_cast<std::int64_t>(len);
    // The pointer is always set, but the function behind it may be empty.
    if (*progress) (*progress)(received, total);
    return true;
  }
};

}  // namespace

// Returns an empty error on success. Whatever stood at path before stays untouched until the final
// rename.
base::Err Bucket::download(const std::string& key, const std::string& path, const Progress& progress,
                           const Checks& checks) const {
  const std::string& md5 = checks.md5;
  const unsigned mode = checks.mode;
  // Refused before any file is made or request sent, as the comparison at the end could not
  // succeed with such a tag.
  if (!md5.empty() && (md5.size() != 32 || md5.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos))
    return "oss: entity tag \"" + md5 + "\" is no MD5 digest";
  // The temporary file lies beside its target, so the rename stays within one directory and
  // replaces the old file in one step.
  const std::string temp = path + ".temp";
  ::unlink(temp.c_str());
  // A fresh file of our own, never one planted in its place.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return "open " + temp + ": " + std::strerror(errno);
  ::fchmod(fd, mode);

  Sink sink;
  sink.fd = fd;
  sink.progress = &progress;
  Sha256 sha;
  if (checks.accept) sink.sha = &sha;
  // Frees the context on every way out; freeing null does nothing, so it also holds when no digest
  // is checked.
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
  auto req = signedGet("/" + name_ + "/" + key);
  req.onHead([&](int st, const reqwell::Headers& h) { return sink.head(st, h); })
      .onData([&](const char* p, std::size_t n) { return sink.data(p, n); });
  req.receiveBuffer(512 * 1024);  // releases are large: fewer, larger reads
  // Zero in either limit means that none is set here.
  if (checks.maxBytes > 0) req.maxBody(static_cast<std::uint64_t>(checks.maxBytes));
  if (checks.maxTime.count() > 0) req.timeLimit(checks.maxTime);
  auto res = req.send("GET", url(key));
  // The two limits are told apart first, because they get fixed errors of their own instead of the
  // client's text.
  if (res.err == reqwell::kTooLarge) {
    err = kTooBig;
  } else if (res.err == reqwell::kTooLong) {
    err = kTooSlow;
  } else if (!res.ok()) {
    // When the sink stops the transfer, its own message names the real cause, such as a full disk.
    err = !sink.writeErr.empty() ? sink.writeErr : res.err;
  } else if (res.value.status != 200) {
    err = serviceError(res.value.status, sink.errBody);
  } else {
    // The header may be absent, and then this check is skipped. Its value is a decimal number.
    auto served = res.value.header("x-oss-hash-crc64ecma");
    if (!served.empty()) {
      char* end = nullptr;
      errno = 0;
      unsigned long long want = std::strtoull(served.c_str(), &end, 10);
      if (*end != '\0' || errno) {
        err = "oss: malformed CRC-64 header";
      } else if (want != sink.crc.value()) {
        err =
            "oss: CRC-64 mismatch: received " + std::to_string(sink.crc.value()) + ", service " + std::to_string(want);
      }
    }
    if (err.empty() && sink.md5) {
      // The CRC-64 is optional and comes with the data; the listing's
      // digest is the one the update was offered for.
      unsigned char d[EVP_MAX_MD_SIZE];
      unsigned int n = 0;
      EVP_DigestFinal_ex(sink.md5, d, &n);
      const std::string got = base::hexUpper(d, n);
      // Hex case is ignored, and giving both ends makes different lengths unequal.
      if (!std::equal(got.begin(), got.end(), md5.begin(), md5.end(), [](char a, char b) {
            return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
          }))
        err = "oss: MD5 mismatch: received " + got + ", listing " + md5;
    }
    // The caller's check comes last and sees the SHA-256 of the whole body while the file still
    // has its temporary name; the text it returns becomes the error.
    if (err.empty() && checks.accept) err = checks.accept(sha.hex());
  }
  // The file is closed on every path, but an earlier error is kept. Some file systems report a
  // failed write only at close, so this comes before the rename.
  if (::close(fd) != 0 && err.empty()) err = "close " + temp + ": " + std::strerror(errno);
  if (err.empty() && ::rename(temp.c_str(), path.c_str()) != 0) err = "rename " + temp + ": " + std::strerror(errno);
  // Also reached when the rename fails, so no error leaves the temporary file behind on purpose.
  if (!err.empty()) ::unlink(temp.c_str());
  return err;
}

}  // namespace aoss
