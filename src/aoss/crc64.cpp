#include "aoss/crc64.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace aoss {
namespace {

constexpr std::uint64_t kPoly = 0xC96C5795D7870F42ULL;        // ECMA-182, bit-reversed
constexpr std::uint64_t kPolyNormal = 0x42F0E1EBA9EA3693ULL;  // the same, x^64 implied

// Slicing by eight: table k advances a byte that sits k positions before the
// end of an eight-byte word, so one word costs eight lookups and no shifts
// between them.
struct Tables {
  std::array<std::array<std::uint64_t, 256>, 8> t{};
  constexpr Tables() {
    for (std::uint64_t i = 0; i < 256; ++i) {
      std::uint64_t c = i;
      for (int b = 0; b < 8; ++b) c = (c & 1) ? (c >> 1) ^ kPoly : c >> 1;
      t[0][i] = c;
    }
    for (std::size_t i = 0; i < 256; ++i)
      for (std::size_t k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xff];
  }
};

constexpr Tables kTables{};

std::uint64_t tableUpdate(std::uint64_t c, const unsigned char* p, std::size_t n) {
  const auto& t = kTables.t;
  while (n >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    c ^= w;
    c = t[7][c & 0xff] ^ t[6][(c >> 8) & 0xff] ^ t[5][(c >> 16) & 0xff] ^ t[4][(c >> 24) & 0xff] ^
        t[3][(c >> 32) & 0xff] ^ t[2][(c >> 40) & 0xff] ^ t[1][(c >> 48) & 0xff] ^ t[0][c >> 56];
    p += 8;
    n -= 8;
  }
  while (n--) c = t[0][(c ^ *p++) & 0xff] ^ (c >> 8);
  return c;
}

#if defined(__x86_64__)

// x^n mod G, bit-reversed into the lane order the data is loaded in.
constexpr std::uint64_t xPowModReflected(int n) {
  std::uint64_t r = 1;
  for (int i = 0; i < n; ++i) r = (r << 1) ^ ((r >> 63) ? kPolyNormal : 0);
  std::uint64_t out = 0;
  for (int i = 0; i < 64; ++i) out |= ((r >> i) & 1) << (63 - i);
  return out;
}

// Folding with carry-less multiplication: a 128-bit lane that stands D bits
// before the data still to come is moved forward by multiplying its halves
// with x^(D+63) and x^(D-1) modulo G (one less than the distance, because the
// product of two reflected 64-bit values lands one bit low in 128 bits).
// Four lanes move 512 bits at a time, so releases of tens of megabytes are
// checked at memory speed on the download's own pass.
constexpr std::uint64_t kFold512Lo = xPowModReflected(512 + 63);
constexpr std::uint64_t kFold512Hi = xPowModReflected(512 - 1);
constexpr std::uint64_t kFold128Lo = xPowModReflected(128 + 63);
constexpr std::uint64_t kFold128Hi = xPowModReflected(128 - 1);

__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

__attribute__((target("pclmul,sse4.1"))) std::uint64_t clmulUpdate(std::uint64_t c, const unsigned char* p,
                                                                   std::size_t n) {
  // The register joins the first eight bytes; from there on the lanes hold
  // data whose CRC with a zero register is the answer.
  __m128i x0 =
      _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_cvtsi64_si128(static_cast<long long>(c)));
  __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
  __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
  p += 64;
  n -= 64;
  const __m128i k512 = _mm_set_epi64x(static_cast<long long>(kFold512Hi), static_cast<long long>(kFold512Lo));
  while (n >= 64) {
    x0 = fold(x0, k512, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    x1 = fold(x1, k512, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
    x2 = fold(x2, k512, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)));
    x3 = fold(x3, k512, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)));
    p += 64;
    n -= 64;
  }
  const __m128i k128 = _mm_set_epi64x(static_cast<long long>(kFold128Hi), static_cast<long long>(kFold128Lo));
  __m128i x = fold(x0, k128, x1);
  x = fold(x, k128, x2);
  x = fold(x, k128, x3);
  unsigned char last[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(last), x);
  c = tableUpdate(0, last, sizeof last);
  return tableUpdate(c, p, n);
}

bool haveClmul() {
  static const bool yes = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return yes;
}

#endif

}  // namespace

void Crc64::update(const void* data, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
#if defined(__x86_64__)
  if (n >= 128 && haveClmul()) {
    state_ = clmulUpdate(state_, p, n);
    return;
  }
#endif
  state_ = tableUpdate(state_, p, n);
}

std::uint64_t crc64(std::string_view data) {
  Crc64 c;
  c.update(data);
  return c.value();
}

}  // namespace aoss
