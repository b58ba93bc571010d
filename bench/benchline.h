// One machine-readable line per measure, which scripts/bench gathers into
// the table it prints after every benchmark has run:
//   BENCH|measure|corvex|reference|ratio|target|met
// Figures carry their unit; ratio is corvex against the reference, oriented
// so that bigger is better unless the target says otherwise; target is "-"
// and met is "info" for a measure with no target, otherwise met is "yes" or
// "no". No field may hold a '|'.
#pragma once

#include <cstdio>
#include <string>

namespace bench {

inline void line(const std::string& measure, const std::string& corvex, const std::string& reference, double ratio,
                 const std::string& target, const char* met) {
  std::printf("BENCH|%s|%s|%s|%.3f|%s|%s\n", measure.c_str(), corvex.c_str(), reference.c_str(), ratio, target.c_str(),
              met);
  std::fflush(stdout);
}

inline std::string fmt(const char* f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

inline const char* verdict(bool ok, bool met) { return !ok ? "failed" : met ? "yes" : "no"; }

}  // namespace bench
