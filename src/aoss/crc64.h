#pragma once
// CRC-64 of the storage service's integrity header: the ECMA-182 polynomial
// in its reflected form, initial value and final xor all ones (the value
// the service reports in "x-oss-hash-crc64ecma" as a decimal number).
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace aoss {

class Crc64 {
 public:
  void update(const void* data, std::size_t n);
  void update(std::string_view s) { update(s.data(), s.size()); }
  std::uint64_t value() const { return ~state_; }

 private:
  std::uint64_t state_ = ~std::uint64_t{0};
};

std::uint64_t crc64(std::string_view data);

}  // namespace aoss
