// Any JSON answer to the network list: decoding fails cleanly or gives
// records that survive their own encoding unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ztsdk/ztsdk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto j = nlohmann::json::parse(data, data + size, nullptr, false);
  if (j.is_discarded()) return 0;
  std::vector<ztsdk::ZnNetwork> nets;
  try {
    j.get_to(nets);
  } catch (const nlohmann::json::exception&) {
    return 0;
  }
  nlohmann::json back = nets;
  auto again = back.get<std::vector<ztsdk::ZnNetwork>>();
  if (nlohmann::json(again) != back) std::abort();
  return 0;
}
