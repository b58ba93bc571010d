#pragma once
// The maker's side of a release, for the tests: Ed25519 keys (the local
// cloud's committed test key, or a fresh one nobody trusts) and signatures
// over "<object key>\n<sha256 hex>\n", made with the crypto library directly.
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace signer {

using Key = std::shared_ptr<EVP_PKEY>;

inline std::string b64(const unsigned char* p, std::size_t n) {
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  out.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), p, int(n))));
  return out;
}

inline std::string sha256Hex(const std::string& data) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), d, &n, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out += hex[d[i] >> 4];
    out += hex[d[i] & 15];
  }
  return out;
}

// The local cloud's release key (its private half is committed).
inline Key testKey() {
  FILE* f = std::fopen(CORVEX_SOURCE_DIR "/sim/keys/release-test.pem", "r");
  EXPECT_NE(f, nullptr);
  if (!f) return {};
  EVP_PKEY* k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  EXPECT_NE(k, nullptr);
  return Key(k, EVP_PKEY_free);
}

// A key of nobody the program trusts.
inline Key otherKey() {
  EVP_PKEY* k = nullptr;
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  EVP_PKEY_keygen_init(c);
  EVP_PKEY_keygen(c, &k);
  EVP_PKEY_CTX_free(c);
  return Key(k, EVP_PKEY_free);
}

// Base64 of the raw public key, as the build setting holds it.
inline std::string publicKey(const Key& k) {
  unsigned char raw[32];
  std::size_t n = sizeof raw;
  EVP_PKEY_get_raw_public_key(k.get(), raw, &n);
  return b64(raw, n);
}

// The .sig object's content for data published under name.
inline std::string sign(const Key& k, const std::string& name, const std::string& data) {
  const std::string msg = name + "\n" + sha256Hex(data) + "\n";
  unsigned char sig[64];
  std::size_t n = sizeof sig;
  EVP_MD_CTX* c = EVP_MD_CTX_new();
  EVP_DigestSignInit(c, nullptr, nullptr, nullptr, k.get());
  EVP_DigestSign(c, sig, &n, reinterpret_cast<const unsigned char*>(msg.data()), msg.size());
  EVP_MD_CTX_free(c);
  return b64(sig, n) + "\n";
}

}  // namespace signer
