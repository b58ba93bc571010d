// Any text table: decoding answers a value or an error, never more.
#include <cstdint>
#include <string_view>

#include "hxp/hxp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto r = hxp::ParseLocales(std::string_view(reinterpret_cast<const char*>(data), size));
  if (r.ok()) {
    for (auto& l : r.value.ENs) (void)l.Name.size();
  }
  return 0;
}
