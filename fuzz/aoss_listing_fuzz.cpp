// Listing documents from the storage service, and the time stamps inside them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "aoss/client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto r = aoss::parseListing(in);
  if (r.ok()) {
    for (auto& o : r.value.objects)
      if (o.size < 0) __builtin_trap();
  }
  aoss::parseIsoTime(in);
  return 0;
}
