#pragma once
// The simulator's object storage alone (sim/peer oss) on an ephemeral
// loopback port for one test: a folder of buckets the test fills, the
// test's key pairs, single objects made to misbehave through its control port.
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "sim_peer.h"
#include "support.h"

namespace standin {

// The MD5 digest in upper-case hex, as the program reports a file's digest.
inline std::string md5Upper(const std::string& s) { return testsupport::md5Hex(s, testsupport::HexCase::Upper); }

namespace fs = std::filesystem;

inline const char* kKeyId = "LTAItestkeyid00000000001";
inline const char* kSecret = "testsecretkey00000000000000001";
// A pair that may also upload (the release key).
inline const char* kWriterId = "LTAIreleasekeyid00000001";
inline const char* kWriterSecret = "releasesecretkey00000000000001";

class OssStandIn {
 public:
  // root holds one folder per bucket.
  explicit OssStandIn(fs::path root) : root_(std::move(root)) {}

  void start() {
    fs::create_directories(root_);
    const std::string err = peer_.start({"oss", "--root", root_.string(), "--key", std::string(kKeyId) + ":" + kSecret,
                                         "--writer", std::string(kWriterId) + ":" + kWriterSecret});
    ASSERT_EQ(err, "");
    endpoint_ = "http://127.0.0.1:" + std::to_string(peer_.port);
  }

  void stop() { peer_.stop(); }

  const std::string& endpoint() const { return endpoint_; }

  // Stores an object with the given content and last-modified time (seconds
  // since the epoch; 0 keeps "now").
  void put(const std::string& bucket, const std::string& key, const std::string& content, std::time_t mtime = 0) {
    fs::create_directories(root_ / bucket);
    fs::path p = root_ / bucket / encode(key);
    testsupport::writeFile(p, content);
    if (mtime) {
      struct timespec ts[2] = {{mtime, 0}, {mtime, 0}};
      ::utimensat(AT_FDCWD, p.c_str(), ts, 0);
    }
  }

  // Makes the one object misbehave on download (cut, badcrc, nocrc,
  // corrupt, slow, nolength); any other object is served as stored.
  void fault(const std::string& key, const std::string& kind) {
    auto set = peer_.ctl("POST", "/oss/faults", {{key, kind}});
    ASSERT_EQ(set, (nlohmann::json{{key, kind}}));
  }
  void clearFaults() { ASSERT_TRUE(peer_.ctl("DELETE", "/oss/faults").empty()); }

 private:
  static std::string encode(const std::string& key) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : key) {
      if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
        out += static_cast<char>(c);
      } else {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
      }
    }
    return out;
  }

  fs::path root_;
  testsupport::SimPeer peer_;
  std::string endpoint_;
};

}  // namespace standin
