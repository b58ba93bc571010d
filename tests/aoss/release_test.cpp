// The release's trust: the maker's signature over name and digest, and the
// order of versions.
#include "aoss/release.h"

#include <sys/wait.h>

#include <cstdlib>

#include "corvex_build.h"
#include "signer.h"
#include "support.h"

namespace {

// The name is signed together with the digest, as "name\nsha256 hex\n", so the cases below can
// vary the name, the digest, the signature or the public key, each against the same good
// signature.
const std::string kName = "Ostrel/Corvex-Ostrel_1.2.0";
const std::string kData = "the release's bytes";

TEST(ReleaseSignature, HoldsOnlyForTheMakersKeyNameAndBytes) {
  auto maker = signer::testKey();
  const std::string pub = signer::publicKey(maker);
  // An Ed25519 signature is 64 bytes, so this is 88 base64 characters ending in "==", then a line
  // end. The cases cut it by length: size() - 1 drops just the line end, while 40 characters keep
  // less than half. The 86 stars plus "==" match the full length, so that case turns on the
  // characters alone.
  const std::string good = signer::sign(maker, kName, kData);
  std::string flipped = good;
  // The swap always changes the character yet stays within the base64 alphabet, so the text still
  // decodes and it is the signature itself that no longer matches.
  flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
  struct Case {
    const char* name;
    // Here key is the object's name and pub the base64 public key; the order matters because the
    // cases are filled in by position.
    std::string key, sha, sig, pub;
    bool holds;
  } cases[] = {
      {"the maker's signature", kName, signer::sha256Hex(kData), good, pub, true},
      {"without its line end", kName, signer::sha256Hex(kData), good.substr(0, good.size() - 1), pub, true},
      {"another key's signature", kName, signer::sha256Hex(kData), signer::sign(signer::otherKey(), kName, kData), pub,
       false},
      {"another name", "Ostrel/Corvex-Ostrel_1.2.1", signer::sha256Hex(kData), good, pub, false},
      {"a name that ends the same", "x" + kName, signer::sha256Hex(kData), good, pub, false},
      {"other bytes", kName, signer::sha256Hex(kData + "!"), good, pub, false},
      {"a changed signature", kName, signer::sha256Hex(kData), flipped, pub, false},
      {"a truncated signature", kName, signer::sha256Hex(kData), good.substr(0, 40), pub, false},
      {"two signatures on two lines", kName, signer::sha256Hex(kData), good + good, pub, false},
      {"not base64", kName, signer::sha256Hex(kData), std::string(86, '*') + "==", pub, false},
      {"empty", kName, signer::sha256Hex(kData), "", pub, false},
      {"no key built in", kName, signer::sha256Hex(kData), good, "", false},
      {"a key of the wrong length", kName, signer::sha256Hex(kData), good, "AAAA", false},
      {"upper-case digest", kName,
       [] {
         // The same digest in other letters: the signed text holds lower-case hex, so upper case
         // makes a different message.
         std::string s = signer::sha256Hex(kData);
         for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return s;
       }(),
       good, pub, false},
      {"a name with a line break", kName + "\n", signer::sha256Hex(kData), good, pub, false},
  };
  for (auto& c : cases) {
    auto why = aoss::checkSignature(c.pub, c.key, c.sha, c.sig);
    // An empty answer means the signature holds. Only whether there is a reason is compared, and
    // its wording is just printed on failure.
    EXPECT_EQ(why.empty(), c.holds) << c.name << ": " << why;
  }
}

TEST(ReleaseSignature, StreamedDigestIsTheWholeOnes) {
  const std::string data(100000, 'q');
  // SHA-256 works on 64-byte blocks, so the cuts fall on and beside that edge. With 63, the second
  // update must first complete a block begun by the first; 0 makes the first update empty, and
  // 99999 leaves one byte for the second.
  for (std::size_t cut : {0u, 1u, 63u, 64u, 65u, 99999u}) {
    aoss::Sha256 s;
    s.update(data.data(), cut);
    s.update(data.data() + cut, data.size() - cut);
    EXPECT_EQ(s.hex(), signer::sha256Hex(data)) << cut;
  }
}

TEST(ReleaseSignature, TheLocalBuildTrustsTheCommittedTestKey) {
  // Made a std::string so that the text is compared, not two pointers.
  if (std::string(CORVEX_CLOUD) != "local") GTEST_SKIP() << "a production build trusts its own key";
  EXPECT_EQ(aoss::builtInKey(), signer::publicKey(signer::testKey()));
}

// The package manager's own answer: a < b, a = b or a > b.
int dpkgOrder(const std::string& a, const std::string& b) {
  auto cmp = [&](const char* op) {
    int st = std::system(("dpkg --compare-versions '" + a + "' " + op + " '" + b + "'").c_str());
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
  };
  // Greater is what remains once "lt" and "eq" have both been denied.
  return cmp("lt") ? -1 : cmp("eq") ? 0 : 1;
}

TEST(ReleaseVersion, OrderedAsThePackageManagerOrdersThem) {
  const char* versions[] = {"1.0.0",
                            "1.0",
                            "1.0.0+20251218131313",
                            "1.0.0+20251218131314",
                            "1.0.0~rc1",
                            "1.0.0~",
                            "1.0.0a",
                            "1.0.0-1",
                            "1.0.0-1~bpo1",
                            "1:0.1",
                            "0:1.0.0",
                            "1.10",
                            "1.9",
                            "01.9",
                            "1.0.0.0",
                            "2",
                            "1.1.0",
                            "1.0.9",
                            "1.0.1+2",
                            "1.0.0+b"};
  // Each pair is tried both ways round and each version against itself, so a wrong sign or a
  // missed equality such as "1.9" and "01.9" shows up.
  for (const char* a : versions)
    for (const char* b : versions) {
      int want = dpkgOrder(a, b);
      int got = aoss::compareVersions(a, b);
      // Only the sign of compareVersions counts, so it is reduced to -1, 0 or 1 first.
      EXPECT_EQ(got < 0 ? -1 : got > 0 ? 1 : 0, want) << a << " vs " << b;
    }
}

TEST(ReleaseVersion, ToldFromTheReleasesName) {
  struct Case {
    const char* key;
    // Empty where the name tells no version: what follows the underscore must start with a digit
    // and hold no space, and a folder's "_1.0" does not count.
    const char* version;
  } cases[] = {
      {"Ostrel/Corvex-Ostrel_1.0.1+20251218", "1.0.1+20251218"},
      {"bramsel/Corvex_ZH_1.0.1", "1.0.1"},
      {"Ostrel/Corvex_-1", ""},
      {"Ostrel/Corvex-2.exe", ""},
      {"Ostrel/Corvex-Ostrel", ""},
      {"Ostrel/Corvex_beta", ""},
      {"Ostrel/Corvex_1.0 2", ""},
      {"Ostrel_1.0/Corvex", ""},
      {"Corvex_3", "3"},
  };
  for (auto& c : cases) EXPECT_EQ(aoss::versionOfName(c.key), c.version) << c.key;
}

TEST(ReleaseVersion, OlderOnlyWhenBothCanBeTold) {
  EXPECT_TRUE(aoss::olderThan("0.9", "1.0.0"));
  EXPECT_TRUE(aoss::olderThan("1.0.0+1", "1.0.0+2"));
  EXPECT_FALSE(aoss::olderThan("1.0.0", "1.0.0"));
  EXPECT_FALSE(aoss::olderThan("1.0.1", "1.0.0"));
  // An unknown version on either side gives false, so false does not mean "same or newer".
  EXPECT_FALSE(aoss::olderThan("", "1.0.0"));
  EXPECT_FALSE(aoss::olderThan("0.9", ""));
  EXPECT_FALSE(aoss::olderThan("beta", "1.0.0"));
}

}  // namespace
