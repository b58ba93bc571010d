#pragma once
// What makes a downloaded release trustworthy: the maker's signature over
// its name and digest, and a version that does not go back.
//
// A release is signed offline with the maker's Ed25519 key. The signed text
// is "<object key>\n<SHA-256 of the bytes, lower-case hex>\n", so a
// signature holds for one name only; it lies beside the release as the
// object "<object key>.sig" (base64 of the 64 bytes, one line).
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace aoss {

// The answer to a release that is not the maker's, or older than the
// running program: nothing of it is kept or installed.
inline constexpr const char* kNotTrusted = "NG_APP_SIGN";
inline constexpr const char* kSigSuffix = ".sig";
// A signature object is one short line; anything larger is not one.
inline constexpr std::size_t kMaxSigObject = 1024;

// The key the build trusts (base64 of the 32 raw bytes; empty: none).
std::string_view builtInKey();

// The text the maker signs for the object key with the given digest.
std::string signedText(std::string_view key, std::string_view sha256Hex);

// Checks sigText (the .sig object's content) over key and sha256Hex with
// publicKey. Answers why not, or "" when the signature holds.
base::Err checkSignature(std::string_view publicKey, std::string_view key, std::string_view sha256Hex,
                         std::string_view sigText);

// SHA-256 over data fed in pieces; hex() gives the lower-case digits.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(const void* data, std::size_t n);
  std::string hex();

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

// Versions are ordered as the package manager orders them
// ([epoch:]upstream[-revision], "~" before anything, digits as numbers).
// Negative, zero or positive as a sorts before, with or after b.
int compareVersions(std::string_view a, std::string_view b);
// A version that the ordering above can tell: it begins with a digit and
// holds only letters, digits and ".+~-:".
bool isVersion(std::string_view v);
// The version a release's name carries: what follows the last "_" of its
// last path part ("Ostrel/Corvex-Ostrel_1.0.1+2" -> "1.0.1+2"); empty when
// the name carries none.
std::string versionOfName(std::string_view key);
// Whether release is older than running; false when either cannot be told.
bool olderThan(std::string_view release, std::string_view running);

}  // namespace aoss
