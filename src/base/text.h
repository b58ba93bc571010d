#pragma once
// Text helpers of the whole program: ASCII case and spaces (protocol words,
// never the user's language), and bytes spelled as text: digests in
// hexadecimal, base64 and escaped parts of URLs.
#include <openssl/evp.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// The ASCII lower case of a letter; every other byte as it is. Names in
// protocols compare so, whatever the user's locale (in a Turkish one the
// C library's tolower may not map 'I' to 'i').
inline char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
inline std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = asciiLower(c);
  return out;
}

// Without the spaces, tabs and line ends around it.
inline std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

namespace detail {
inline std::string hex(const unsigned char* p, std::size_t n, const char* digits) {
  std::string out;
  out.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}
}  // namespace detail

// Two lower-case hexadecimal digits a byte, as digests are usually written.
inline std::string hexLower(const unsigned char* p, std::size_t n) { return detail::hex(p, n, "0123456789abcdef"); }

// Two upper-case hexadecimal digits a byte, as the cloud's listings spell
// their digests.
inline std::string hexUpper(const unsigned char* p, std::size_t n) { return detail::hex(p, n, "0123456789ABCDEF"); }

// Standard base64 with padding, on one line.
inline std::string base64(std::string_view in) {
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

// ASCII letters and digits stand as they are, and so does every byte in
// keep; any other byte is written "%XX". The test is on bytes, not on the
// locale's idea of a letter, so that what a URL carries never depends on
// the user's language.
inline std::string percentEncode(std::string_view s, std::string_view keep = {}) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       keep.find(static_cast<char>(c)) != std::string_view::npos;
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace base
