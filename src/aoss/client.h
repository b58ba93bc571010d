#pragma once
// Client of the object storage that holds the releases: signed requests over
// its HTTP interface (through reqwell, as every server call), one-page
// listings and downloads to a file with a CRC-64 check on the same pass.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace reqwell {
class HttpClient;
class Request;
}  // namespace reqwell

namespace aoss {

// Where the storage lives and the key pair that may list and read it. The
// secret only ever feeds the request signature; it is never logged.
struct Settings {
  std::string endpoint;  // "https://host" or "http://host:port"
  std::string keyId;
  std::string keySecret;
};

// The build's settings (generated build header).
Settings buildSettings();

struct ObjectInfo {
  std::string key;
  std::int64_t size = 0;
  std::chrono::system_clock::time_point lastModified;
  std::string etag;  // as the service sends it, quotes included
};

struct Listing {
  std::vector<ObjectInfo> objects;
  std::vector<std::string> commonPrefixes;
  bool truncated = false;
};

// Parses the service's listing document; errors are answered, never thrown.
base::Result<Listing> parseListing(std::string_view xml);
// "2024-01-02T03:04:05.000Z" (fraction optional); nothing when malformed.
std::optional<std::chrono::system_clock::time_point> parseIsoTime(std::string_view s);

// Bucket names as the service accepts them: 3 to 63 lower-case letters,
// digits and hyphens, beginning and ending with a letter or digit.
bool validBucketName(std::string_view name);

// The header signature: base64 of HMAC-SHA1 over the canonical request text.
std::string signature(std::string_view secret, std::string_view stringToSign);

// A download refused for its bounds (Bucket::Checks): larger than allowed,
// or not done in the time allowed.
inline constexpr const char* kTooBig = "NG_APP_SIZE";
inline constexpr const char* kTooSlow = "NG_APP_TIME_OUT";

// Called for every chunk of data received: bytes so far, total (-1 unknown).
using Progress = std::function<void(std::int64_t received, std::int64_t total)>;

// What a download must satisfy before its file takes the final name.
struct DownloadChecks {
  unsigned mode = 0644;  // permission bits of the file
  // 32 hex digits, as a listing's entity tag gives it; empty: not checked.
  std::string md5;
  // Bounds of the whole download; 0: none. Past either it is given up.
  std::int64_t maxBytes = 0;
  std::chrono::milliseconds maxTime{0};
  // Told the SHA-256 (lower-case hex) of the whole body; an error refuses it.
  std::function<std::string(const std::string& sha256)> accept;
};

class Bucket {
 public:
  ~Bucket();
  // Checks the settings and the bucket name; no request is sent.
  static base::Result<std::shared_ptr<Bucket>> make(Settings settings, std::string name);

  const std::string& name() const { return name_; }

  // One page of the objects whose keys begin with prefix; with a delimiter,
  // keys that continue past it are folded into common prefixes.
  base::Result<Listing> list(const std::string& prefix, const std::string& delimiter) const;

  using Checks = DownloadChecks;

  // Downloads key to path through path + ".temp", which takes the final name
  // only when the whole body arrived, its CRC-64 matches what the service
  // reports (when it reports one) and every check holds. On any failure the
  // partial file is removed and path is left untouched.
  base::Err download(const std::string& key, const std::string& path, const Progress& progress,
                     const Checks& checks = {}) const;

  // A small object's bytes (no more than maxBytes). A missing object is
  // answered as kNoSuchKey.
  base::Result<std::string> fetch(const std::string& key, std::size_t maxBytes) const;
  static constexpr const char* kNoSuchKey = "oss: NoSuchKey";

 private:
  Bucket(Settings s, std::string name, bool pathStyle, std::string scheme, std::string host);
  std::string url(const std::string& key) const;
  // A GET of resource ("/bucket/key") signed with the key pair.
  reqwell::Request signedGet(const std::string& resource) const;

  Settings settings_;
  std::string name_;
  bool pathStyle_;
  std::string scheme_;
  std::string host_;
  // Every request goes out through it: one pool of connections for the bucket.
  std::unique_ptr<reqwell::HttpClient> http_;
};

}  // namespace aoss
