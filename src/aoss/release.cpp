/*
 * Verifies a release's Ed25519 signature and orders version strings, so that a download can be
 * refused when it is unsigned or goes backwards. A download's bytes are hashed to lower-case hex,
 * and checkSignature rebuilds the signed text from the object key and that digest before it asks
 * OpenSSL. Separately, olderThan validates two versions, splits them and compares them part by
 * part. The two halves share no state; the update code combines their answers.
 */
#include "aoss/release.h"

#include <openssl/evp.h>

#include <cctype>
#include <cstring>
#include <vector>

#include "corvex_build.h"

namespace aoss {

std::string_view builtInKey() { return CORVEX_RELEASE_PUBKEY; }

// Must stay byte for byte what was signed offline: changing a separator or dropping the last
// newline makes existing signatures fail.
std::string signedText(std::string_view key, std::string_view sha256Hex) {
  std::string out;
  out.reserve(key.size() + sha256Hex.size() + 2);
  out.append(key).append("\n").append(sha256Hex).append("\n");
  return out;
}

namespace {

// Strict base64: whole groups of four, padding only at the end, nothing
// else (no line breaks, no spaces). Empty when text is not that.
std::string decodeBase64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return {};
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // "=" passes as the last character, or second to last when the last is "=" too: "AB==" and
    // "ABC=" pass, "AB=C" does not.
    bool pad = c == '=' && i + 2 >= text.size() && (i + 1 == text.size() || text.back() == '=');
    if (!std::isalnum(c) && c != '+' && c != '/' && !pad) return {};
  }
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return {};
  // EVP_DecodeBlock counts padding as decoded zero bytes. A 64-byte signature is 88 characters and
  // gives n = 66; taking off its two pads restores 64.
  std::size_t pads = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  out.resize(static_cast<std::size_t>(n) - pads);
  return out;
}

bool isLowerHex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

// Returns the reason for a refusal, and an empty string means accepted, so callers must test for
// emptiness. Inputs are checked before any OpenSSL object exists, which lets those early returns
// skip cleanup.
base::Err checkSignature(std::string_view publicKey, std::string_view key, std::string_view sha256Hex,
                         std::string_view sigText) {
  const std::string pub = decodeBase64(publicKey);
  if (pub.size() != 32) return "no release key is built in";
  if (!isLowerHex64(sha256Hex)) return "digest is not SHA-256 hex";
  // A newline ends the key's line in the signed text, so a key containing one would blur where the
  // key stops and the digest starts.
  if (key.empty() || key.find('\n') != std::string_view::npos) return "object key cannot be signed";
  // One line of base64, as the release script writes it.
  while (!sigText.empty() && (sigText.back() == '\n' || sigText.back() == '\r')) sigText.remove_suffix(1);
  const std::string sig = decodeBase64(sigText);
  if (sig.size() != 64) return "signature is not 64 bytes of base64";

  EVP_PKEY* pk = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                             reinterpret_cast<const unsigned char*>(pub.data()), pub.size());
  if (!pk) return "release key is not an Ed25519 key";
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const std::string msg = signedText(key, sha256Hex);
  // Ed25519 hashes internally, so no digest is named and the message goes through the one-shot
  // call. Comparing with 1 matters because OpenSSL may report errors as negative values, which
  // would count as true.
  int ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pk) == 1 &&
           EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                            reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pk);
  return ok ? base::Err{} : "signature does not verify";
}

struct Sha256::Ctx {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ~Ctx() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) { EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr); }
// Defined here, where Ctx is complete, because unique_ptr needs the full type to delete it.
Sha256::~Sha256() = default;

void Sha256::update(const void* data, std::size_t n) { EVP_DigestUpdate(ctx_->md, data, n); }

// Finalises the context, so call it once, after the last update. Byte 0xa7 becomes "a7", the lower
// case that isLowerHex64 demands.
std::string Sha256::hex() {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx_->md, d, &n);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out += kHex[d[i] >> 4];
    out += kHex[d[i] & 15];
  }
  return out;
}

namespace {

// Rank of a character in the non-digit parts: "~" before the end of the
// part, the end before letters, letters before everything else.
int rank(std::string_view s, std::size_t i) {
  if (i >= s.size() || std::isdigit(static_cast<unsigned char>(s[i]))) return 0;
  char c = s[i];
  if (c == '~') return -1;
  if (std::isalpha(static_cast<unsigned char>(c))) return c;
  // Adding 256 lifts punctuation above the letters: "+" ranks 299, "z" 122.
  return c + 256;
}

// Alternates between a non-digit run and a number until both strings are used up. "1.0~rc1" sorts
// before "1.0", since "~" ranks -1 against 0 for the end.
int comparePart(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    while ((i < a.size() && !std::isdigit(static_cast<unsigned char>(a[i]))) ||
           (j < b.size() && !std::isdigit(static_cast<unsigned char>(b[j])))) {
      int ra = rank(a, i), rb = rank(b, j);
      // Past this test both sides stand on a non-digit, since digits and the end alone rank 0;
      // both indexes then advance together.
      if (ra != rb) return ra < rb ? -1 : 1;
      if (i < a.size() && !std::isdigit(static_cast<unsigned char>(a[i]))) ++i;
      if (j < b.size() && !std::isdigit(static_cast<unsigned char>(b[j]))) ++j;
    }
    // Numbers of any length: leading zeros dropped, then the longer is larger.
    while (i < a.size() && a[i] == '0') ++i;
    while (j < b.size() && b[j] == '0') ++j;
    std::size_t ea = i, eb = j;
    while (ea < a.size() && std::isdigit(static_cast<unsigned char>(a[ea]))) ++ea;
    while (eb < b.size() && std::isdigit(static_cast<unsigned char>(b[eb]))) ++eb;
    // With zeros gone, "10" beats "9" by length, and no conversion can overflow.
    if (ea - i != eb - j) return ea - i < eb - j ? -1 : 1;
    if (int c = a.substr(i, ea - i).compare(b.substr(j, eb - j)); c != 0) return c < 0 ? -1 : 1;
    i = ea;
    j = eb;
  }
  return 0;
}

struct Parts {
  std::string_view epoch, upstream, revision;
};

// Cuts at the first ":" and the last "-": "1:2.0-3-4" gives "1", "2.0-3" and "4". The parts are
// views into the caller's text.
Parts split(std::string_view v) {
  Parts p;
  if (auto colon = v.find(':'); colon != std::string_view::npos) {
    p.epoch = v.substr(0, colon);
    v.remove_prefix(colon + 1);
  }
  if (auto dash = v.rfind('-'); dash != std::string_view::npos) {
    p.revision = v.substr(dash + 1);
    v = v.substr(0, dash);
  }
  p.upstream = v;
  return p;
}

}  // namespace

// A missing epoch or revision equals zero, as an empty number matches "0" once zeros are dropped:
// "1.0" equals "1.0-0".
int compareVersions(std::string_view a, std::string_view b) {
  Parts pa = split(a), pb = split(b);
  if (int c = comparePart(pa.epoch, pb.epoch)) return c;
  if (int c = comparePart(pa.upstream, pb.upstream)) return c;
  return comparePart(pa.revision, pb.revision);
}

bool isVersion(std::string_view v) {
  auto p = split(v);
  if (p.upstream.empty() || !std::isdigit(static_cast<unsigned char>(p.upstream.front()))) return false;
  for (char c : p.epoch)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  // Tells ":1.0", which is refused, from "1.0", which simply has no epoch.
  if (v.find(':') != std::string_view::npos && p.epoch.empty()) return false;
  for (char c : v)
    if (!std::isalnum(static_cast<unsigned char>(c)) && !std::strchr(".+~-:", c)) return false;
  return true;
}

std::string versionOfName(std::string_view key) {
  // Dropping the folders first keeps an underscore in a folder name from being taken for the
  // version's.
  if (auto slash = key.rfind('/'); slash != std::string_view::npos) key.remove_prefix(slash + 1);
  auto us = key.rfind('_');
  if (us == std::string_view::npos) return {};
  std::string_view v = key.substr(us + 1);
  return isVersion(v) ? std::string(v) : std::string();
}

bool olderThan(std::string_view release, std::string_view running) {
  if (!isVersion(release) || !isVersion(running)) return false;
  return compareVersions(release, running) < 0;
}

}  // namespace aoss
