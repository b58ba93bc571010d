/*
 * Checks the masking of secrets and the zip that carries the masked files. One test feeds single
 * strings to bundle::Mask; another fills a sandbox with logs and settings, passes it through
 * Collect and then WriteZip, and reads the archive back with minizip through unzipAll. Comparing
 * what comes out of the zip covers masking and packing in one pass. The last test checks what a
 * failed write leaves on disk.
 */
#include "bundle/bundle.h"

#include <gtest/gtest.h>
#include <minizip/unzip.h>

#include "support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

// In these rows a key counts as secret by how it ends: userPwd and accessKeySecret lose their
// values, while passage, tokens_left and sidebar, which merely begin with such a word, keep
// theirs. Quotes around a value stay, so masked JSON still parses.
TEST(BundleMask, SecretsGoWhateverTheyStandUnderOrBesideAndTheRestStays) {
  // Each row runs with both secrets, which are masked by value even where no telling key stands
  // before them. The second holds only letters, digits and hyphens, so URL-encoding leaves it
  // unchanged.
  const std::vector<std::string> secrets{"s3ss10n-t0ken-abc", "zt-auth-0123456789"};
  struct Case {
    const char* name;
    const char* in;
    const char* want;
  } cases[] = {
      {"log key=value", R"(msg="sign in" ident=demo@corvex.local password=Corvex123! code=200)",
       R"(msg="sign in" ident=demo@corvex.local password=*** code=200)"},
      {"quoted value with blanks", R"(pw="a b c" next=1)", R"(pw="***" next=1)"},
      {"JSON keys", R"({"vnc_ro_pass":"r0pass","vnc_rw_pass": "rwpass","name":"Line 1"})",
       R"({"vnc_ro_pass":"***","vnc_rw_pass": "***","name":"Line 1"})"},
      {"a header", "X-ZT1-Auth: abcdef\nk-token: ffee\nAccept: */*", "X-ZT1-Auth: ***\nk-token: ***\nAccept: */*"},
      {"a query", "GET /__bridge/events?token=9f8e7d&since=r1.2", "GET /__bridge/events?token=***&since=r1.2"},
      {"keys ending in a secret's word", "accessKeySecret=xyz userPwd=qq", "accessKeySecret=*** userPwd=***"},
      {"a known secret anywhere", "Bearer s3ss10n-t0ken-abc, then zt-auth-0123456789.", "Bearer ***, then ***."},
      {"its base64 and URL-encoded forms", "b64=czNzczEwbi10MGtlbi1hYmM= url=zt-auth-0123456789", "b64=*** url=***"},
      {"words that only look alike", "passage=1 tokens_left=3 sidebar=on", "passage=1 tokens_left=3 sidebar=on"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bundle::Mask(c.in, secrets), c.want);
  }
}

// Maps each member's name to its unpacked content. An archive that cannot be opened gives an empty
// map, so the caller's checks on names fail instead of the helper crashing.
std::map<std::string, std::string> unzipAll(const std::string& path) {
  std::map<std::string, std::string> out;
  unzFile z = unzOpen64(path.c_str());
  if (!z) return out;
  for (int r = unzGoToFirstFile(z); r == UNZ_OK; r = unzGoToNextFile(z)) {
    char name[512];
    unz_file_info64 info{};
    unzGetCurrentFileInfo64(z, &info, name, sizeof name, nullptr, 0, nullptr, 0);
    // Sized from the member's header, so a single read takes the whole content.
    std::string data(info.uncompressed_size, '\0');
    unzOpenCurrentFile(z);
    unzReadCurrentFile(z, data.data(), static_cast<unsigned>(data.size()));
    unzCloseCurrentFile(z);
    out[name] = data;
  }
  unzClose(z);
  return out;
}

class BundleTest : public testsupport::Sandbox {};

TEST_F(BundleTest, HoldsEveryLogRotationTheFactsAndTheListingMasked) {
  writeFile(dir / "logs" / "app.log", "level=INFO msg=\"put sid\" sid=abcdef0123\n");
  writeFile(dir / "logs" / "app-2027-01-01T10-00-00.000.log", "older rotation\n");
  writeFile(dir / "logs" / "gui.log", "token=zz99yy88xx77\n");
  writeFile(dir / "logs" / "upgrade.log", "stage=download\n");
  writeFile(dir / "locale_env", "LANG=tr-TR\n");
  writeFile(dir / "etc" / "dll" / "libhxpwatchc.so", std::string(1234, 'x'));
  bundle::Facts facts{"1.1",
                      "global (GLOBAL)",
                      "1.0.0 md5 ABC",
                      "WebKit",
                      R"({"address":"89e92ceee5"})",
                      "OSS_KEY=LTAIsecretid\nCXS_ADDR=Europe|http://x\n"};
  // Only the OSS_KEY value is passed as a known secret. The sid and token values in the logs are
  // not, so they can only be masked because of their keys.
  auto members = bundle::Collect(dir, facts, {"LTAIsecretid"});
  std::vector<std::pair<std::size_t, std::size_t>> steps;
  const std::string zip = (dir / "out" / "b.zip").string();
  // WriteZip does not create the target's folder, as the next test shows.
  fs::create_directories(dir / "out");
  ASSERT_EQ(bundle::WriteZip(zip, members, [&](std::size_t d, std::size_t t) { steps.emplace_back(d, t); }), "");
  // Progress comes once per member and ends with done equal to total.
  ASSERT_EQ(steps.size(), members.size());
  EXPECT_EQ(steps.back(), std::make_pair(members.size(), members.size()));

  auto got = unzipAll(zip);
  // Must run before the lookups below: operator[] on the map would add a missing name with empty
  // content.
  for (const char* name : {"logs/app.log", "logs/app-2027-01-01T10-00-00.000.log", "logs/gui.log", "logs/upgrade.log",
                           "versions.json", "system.txt", "settings.txt", "locale_env", "files.txt"})
    EXPECT_TRUE(got.count(name)) << name;
  EXPECT_EQ(got["logs/app.log"], "level=INFO msg=\"put sid\" sid=***\n");
  EXPECT_EQ(got["logs/gui.log"], "token=***\n");
  EXPECT_NE(got["versions.json"].find("\"engine\": \"WebKit\""), std::string::npos) << got["versions.json"];
  EXPECT_NE(got["system.txt"].find("kernel: Linux"), std::string::npos);
  EXPECT_EQ(got["settings.txt"], "OSS_KEY=***\nCXS_ADDR=Europe|http://x\n");
  EXPECT_EQ(got["locale_env"], "LANG=tr-TR\n");
  // A listing line is the path relative to the sandbox, a tab and the size in bytes, here the 1234
  // written above.
  EXPECT_NE(got["files.txt"].find("etc/dll/libhxpwatchc.so\t1234"), std::string::npos) << got["files.txt"];
  EXPECT_FALSE(fs::exists(zip + ".part"));
}

TEST_F(BundleTest, AFailedWriteLeavesNoFile) {
  const std::string zip = (dir / "missing-folder" / "b.zip").string();
  EXPECT_NE(bundle::WriteZip(zip, {{"a.txt", "a"}}), "");
  EXPECT_FALSE(fs::exists(zip));
  EXPECT_FALSE(fs::exists(zip + ".part"));
}

}  // namespace
