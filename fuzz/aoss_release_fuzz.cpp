// A release's signature object and the versions in names come from the
// storage. Any text: the signature check answers without reading past it
// and never accepts what the maker did not sign; versions order
// consistently (a before b exactly when b after a, each equal to itself).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "aoss/release.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  // "<key>\n<digest>\n<signature>": the three parts the check takes.
  auto nl1 = text.find('\n');
  auto nl2 = nl1 == std::string::npos ? std::string::npos : text.find('\n', nl1 + 1);
  std::string key = text.substr(0, nl1);
  std::string sha =
      nl1 == std::string::npos ? "" : text.substr(nl1 + 1, nl2 == std::string::npos ? nl2 : nl2 - nl1 - 1);
  std::string sig = nl2 == std::string::npos ? "" : text.substr(nl2 + 1);
  // The seeds hold no signature of the build's key, and none can be made
  // without its private half: nothing the fuzzer makes may pass.
  if (aoss::checkSignature(aoss::builtInKey(), key, sha, sig).empty()) std::abort();
  // Any text as the key, too.
  (void)aoss::checkSignature(sig, key, sha, sig);

  const std::string a = key, b = sha;
  int ab = aoss::compareVersions(a, b), ba = aoss::compareVersions(b, a);
  if ((ab < 0) != (ba > 0) || (ab == 0) != (ba == 0)) std::abort();
  if (aoss::compareVersions(a, a) != 0) std::abort();
  (void)aoss::versionOfName(text);
  (void)aoss::olderThan(a, b);
  return 0;
}
