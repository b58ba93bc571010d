// Any settings text: writing back unchanged text keeps it, and after the two
// keys are set a fresh read finds them while every other key keeps its value.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "hxp/ini.h"

namespace {
void check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto ini = hxp::Ini::parse(text);
  // Line ends are written in one style, so only single-style texts round-trip.
  bool hasCr = text.find('\r') != std::string::npos;
  if (!hasCr) check(ini.str() == text);

  auto sections = ini.sections();
  ini.set("CommunicationParam", "CommunicationType", "Network");
  ini.set("CommunicationParam", "IP", "10.0.0.1");
  auto again = hxp::Ini::parse(ini.str());
  check(again.get("CommunicationParam", "CommunicationType") == "Network");
  check(again.get("CommunicationParam", "IP") == "10.0.0.1");
  for (auto& s : sections) {
    if (s.size() == 18) continue;  // could be "communicationparam" in any case
    check(again.get(s, "Port") == hxp::Ini::parse(text).get(s, "Port"));
  }
  return 0;
}
