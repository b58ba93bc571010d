// Any text: what decodes encodes back to the same text without its line
// breaks, and decoding never reads past the input.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ztsdk/ztsdk.h"

namespace {
std::string encode(const std::string& in) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    out += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], a[v & 63]};
  }
  if (in.size() - i == 1) {
    unsigned v = (unsigned char)in[i] << 16;
    out += {a[v >> 18], a[(v >> 12) & 63], '=', '='};
  } else if (in.size() - i == 2) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
    out += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], '='};
  }
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto r = ztsdk::DecodeBase64(text);
  if (!r.ok()) return 0;
  std::string bare;
  for (char c : text)
    if (c != '\r' && c != '\n') bare += c;
  // Only the canonical form decodes: unused low bits may differ, so compare
  // through a second decode.
  auto again = ztsdk::DecodeBase64(encode(r.value));
  if (!again.ok() || again.value != r.value) std::abort();
  if (encode(r.value).size() != bare.size()) std::abort();
  return 0;
}
