#include "aoss/client.h"

#include <lzma.h>
#include <sys/stat.h>

#include <future>
#include <random>

#include "aoss/crc64.h"
#include "reqwell/http.h"
#include "standin.h"
#include "support.h"

using namespace testsupport;
using standin::OssStandIn;

namespace {

// The generator is seeded by the caller and its sequence is fixed by the C++ standard, so the same
// length and seed give the same bytes on every run and a failure can be repeated. Each byte is the
// low eight bits of one draw.
std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

}  // namespace

// The two fixed values tie the checksum to its published form and to zero for empty input; the
// loops then compare it with liblzma, so the reference does not share code with the function under
// test.
TEST(Crc64, MatchesTheCompressionLibrarysCrc) {
  EXPECT_EQ(aoss::crc64("123456789"), 0x995DC9BBDF1939FAULL);
  EXPECT_EQ(aoss::crc64(""), 0u);
  // Lengths around the eight-byte stride, the 64-byte fold and the point where
  // folding starts, at offsets that are not aligned.
  auto data = randomBytes(4200, 7);
  // The largest case ends at byte 4097 + 3 = 4100, inside the 4200 bytes of data. Longer lengths
  // or offsets need a larger buffer: substr would shorten its view silently while the pointer
  // given to liblzma would read past the end.
  for (std::size_t len :
       {1u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 64u, 127u, 128u, 129u, 191u, 192u, 255u, 256u, 257u, 1000u, 4097u}) {
    for (std::size_t off : {0u, 1u, 3u}) {
      auto* p = reinterpret_cast<const uint8_t*>(data.data()) + off;
      EXPECT_EQ(aoss::crc64(std::string_view(data).substr(off, len)), lzma_crc64(p, len, 0))
          << "len " << len << " off " << off;
    }
  }
}

TEST(Crc64, ChunkedEqualsWhole) {
  auto data = randomBytes(1000, 11);
  auto whole = aoss::crc64(data);
  // Cuts at 0 and 1000 make one of the two updates empty, which must leave the running value
  // alone. The others split the data off the eight-byte stride or leave a long second part: a cut
  // at 13 gives 13 and 987 bytes.
  for (std::size_t cut : {0u, 1u, 5u, 8u, 13u, 130u, 500u, 999u, 1000u}) {
    aoss::Crc64 c;
    c.update(std::string_view(data).substr(0, cut));
    c.update(std::string_view(data).substr(cut));
    EXPECT_EQ(c.value(), whole) << cut;
  }
}

// The second entry carries the hard parts: entities in the key and the ETag that must be decoded,
// a nested Owner that must not disturb the fields, and no Type. The ETag keeps its quotes. The
// Prefix inside CommonPrefixes must also be kept apart from the one at the top, which only echoes
// the request.
TEST(Listing, ParsesTheServicesDocument) {
  const char* xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<ListBucketResult>
  <Name>r7-cx-app</Name><Prefix>Ostrel/</Prefix><MaxKeys>100</MaxKeys><Delimiter>/</Delimiter>
  <IsTruncated>false</IsTruncated>
  <Contents><Key>Ostrel/</Key><LastModified>2024-01-02T03:04:05.000Z</LastModified>
    <ETag>"D41D8CD98F00B204E9800998ECF8427E"</ETag><Type>Normal</Type><Size>0</Size></Contents>
  <Contents><Key>Ostrel/a &amp; b.exe</Key><LastModified>2024-05-06T07:08:09.250Z</LastModified>
    <ETag>&quot;0123456789ABCDEF0123456789ABCDEF&quot;</ETag><Size>12345</Size>
    <Owner><ID>1</ID></Owner></Contents>
  <CommonPrefixes><Prefix>Ostrel/old/</Prefix></CommonPrefixes>
</ListBucketResult>)";
  auto r = aoss::parseListing(xml);
  ASSERT_TRUE(r.ok()) << r.err;
  ASSERT_EQ(r.value.objects.size(), 2u);
  EXPECT_EQ(r.value.objects[0].key, "Ostrel/");
  EXPECT_EQ(r.value.objects[0].size, 0);
  EXPECT_EQ(r.value.objects[1].key, "Ostrel/a & b.exe");
  EXPECT_EQ(r.value.objects[1].etag, "\"0123456789ABCDEF0123456789ABCDEF\"");
  EXPECT_EQ(r.value.objects[1].size, 12345);
  using namespace std::chrono;
  // The fraction .250 must survive as 250 milliseconds; a parser that stops at whole seconds fails
  // here.
  EXPECT_EQ(r.value.objects[1].lastModified,
            sys_days(year{2024} / 5 / 6) + hours(7) + minutes(8) + seconds(9) + milliseconds(250));
  EXPECT_EQ(r.value.commonPrefixes, std::vector<std::string>{"Ostrel/old/"});
  EXPECT_FALSE(r.value.truncated);
}

// One bad field fails the whole document instead of dropping that entry, so a caller never
// mistakes a damaged listing for a shorter one. An error document is well-formed XML and is
// refused for its root element.
TEST(Listing, RefusesMalformedDocuments) {
  for (const char* bad : {
           "",
           "<Error><Code>AccessDenied</Code></Error>",
           "<ListBucketResult><Contents><Key>a</Key><Size>x</Size>"
           "<LastModified>2024-01-02T03:04:05.000Z</LastModified></Contents></ListBucketResult>",
           "<ListBucketResult><Contents><Key>a</Key><Size>-1</Size>"
           "<LastModified>2024-01-02T03:04:05.000Z</LastModified></Contents></ListBucketResult>",
           "<ListBucketResult><Contents><Key>a</Key><Size>1</Size>"
           "<LastModified>yesterday</LastModified></Contents></ListBucketResult>",
       }) {
    EXPECT_FALSE(aoss::parseListing(bad).ok()) << bad;
  }
}

// No server runs here, so make has to decide from the text alone. Each bad name breaks one rule:
// empty, too short, a capital, an underscore, a hyphen at either end, or dots.
TEST(BucketMake, ChecksNameAndSettings) {
  aoss::Settings ok{"http://127.0.0.1:1", "id", "secret"};
  EXPECT_TRUE(aoss::Bucket::make(ok, "r7-cx-app").ok());
  for (const char* name : {"", "ab", "R7-cx-app", "r7_cx_app", "-r7", "r7-", "a.b.c"})
    EXPECT_FALSE(aoss::Bucket::make(ok, name).ok()) << name;
  EXPECT_FALSE(aoss::Bucket::make({"ftp://h", "id", "s"}, "r7-cx-app").ok());
  EXPECT_FALSE(aoss::Bucket::make({"http://h", "", "s"}, "r7-cx-app").ok());
}

// The text is the method, two empty lines, the date and the resource, joined by newlines. A value
// from another tool shows an error that signing and checking with the same code would hide.
TEST(Signature, KnownValue) {
  // HMAC-SHA1 of the canonical text, base64; reference from openssl dgst.
  EXPECT_EQ(aoss::signature("secret", "GET\n\n\nThu, 01 Jan 1970 00:00:00 GMT\n/b/k"), "/kWSSsndNNeM60ygpOSOmgNsS0p=");
}

class BucketTest : public Sandbox {
 protected:
  // The sandbox comes first because the server keeps its store in the sandbox folder.
  void SetUp() override {
    Sandbox::SetUp();
    srv = std::make_unique<OssStandIn>(dir / "store");
    srv->start();
  }
  // Undoes SetUp from the inside out: requests are stopped before the server they talk to goes
  // away, and the folder goes last because the server's store is in it.
  void TearDown() override {
    reqwell::stopAll(false);
    srv.reset();
    Sandbox::TearDown();
  }
  // Passing another secret gives a client whose signatures the server rejects. The check is an
  // EXPECT because a GoogleTest ASSERT cannot be used in a function that returns a value.
  std::shared_ptr<aoss::Bucket> bucket(const std::string& secret = standin::kSecret) {
    auto b = aoss::Bucket::make({srv->endpoint(), standin::kKeyId, secret}, "r7-cx-app");
    EXPECT_TRUE(b.ok()) << b.err;
    return b.value;
  }
  std::unique_ptr<OssStandIn> srv;
};

// "Ostrel/old/Corvex-0.exe" has a further "/" after the prefix, so it is folded into "Ostrel/old/"
// and is not listed as an object; "Other/x" lies outside the prefix and appears nowhere.
TEST_F(BucketTest, ListsOnePageFoldingSubFolders) {
  srv->put("r7-cx-app", "Ostrel/", "");
  srv->put("r7-cx-app", "Ostrel/Corvex-1.exe", "one");
  srv->put("r7-cx-app", "Ostrel/old/Corvex-0.exe", "zero");
  srv->put("r7-cx-app", "Other/x", "x");
  auto r = bucket()->list("Ostrel/", "/");
  ASSERT_TRUE(r.ok()) << r.err;
  std::vector<std::string> keys;
  for (auto& o : r.value.objects) keys.push_back(o.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"Ostrel/", "Ostrel/Corvex-1.exe"}));
  EXPECT_EQ(r.value.commonPrefixes, std::vector<std::string>{"Ostrel/old/"});
  EXPECT_EQ(r.value.objects[1].size, 3);
}

TEST_F(BucketTest, WrongSecretIsRefusedWithTheServicesReason) {
  srv->put("r7-cx-app", "Ostrel/a", "a");
  auto r = bucket("wrongsecretkey0000000000000001")->list("Ostrel/", "/");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.err.find("403"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("SignatureDoesNotMatch"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("wrongsecret"), std::string::npos) << "the secret must not appear in errors";

  // The refusal arrives as a response with a body of its own, which must end up in the error and
  // not in the target file.
  auto d = bucket("wrongsecretkey0000000000000001")->download("Ostrel/a", "out", {});
  EXPECT_NE(d.find("SignatureDoesNotMatch"), std::string::npos) << d;
  EXPECT_FALSE(fs::exists("out"));
  EXPECT_FALSE(fs::exists("out.temp"));
}

TEST_F(BucketTest, DownloadsWithProgressAndChecks) {
  // The length is 3145745 bytes, so the last piece does not fill a round block. The space and the
  // plus sign in the key test its encoding in the URL, where a bare plus may be read as a space.
  auto content = randomBytes(3 * 1024 * 1024 + 17, 3);
  srv->put("r7-cx-app", "Ostrel/space name+x.exe", content);
  std::vector<std::pair<std::int64_t, std::int64_t>> steps;
  auto err = bucket()->download("Ostrel/space name+x.exe", "out.bin",
                                [&](std::int64_t r, std::int64_t t) { steps.emplace_back(r, t); }, {.mode = 0755});
  ASSERT_EQ(err, "");
  EXPECT_EQ(readFile("out.bin"), content);
  EXPECT_FALSE(fs::exists("out.bin.temp"));
  EXPECT_EQ(fs::status("out.bin").permissions() & fs::perms::all, fs::perms(0755));
  ASSERT_FALSE(steps.empty());
  // Progress has to grow strictly, so no step is reported twice, and the last step must be the
  // full size on both sides.
  for (std::size_t i = 1; i < steps.size(); ++i) EXPECT_GT(steps[i].first, steps[i - 1].first);
  const auto size = static_cast<std::int64_t>(content.size());
  EXPECT_EQ(steps.back(), std::make_pair(size, size));
}

TEST_F(BucketTest, BrokenDownloadsLeaveNoFile) {
  auto content = randomBytes(2 * 1024 * 1024, 5);
  srv->put("r7-cx-app", "Ostrel/r.exe", content);
  struct Case {
    const char* fault;
    const char* wantInErr;
  } cases[] = {{"badcrc", "CRC-64"}, {"cut", ""}};
  // An empty wantInErr is found at position 0 of any text, so for "cut" only the check for a
  // non-empty error counts. The old file must survive each failure.
  for (auto& c : cases) {
    srv->fault("Ostrel/r.exe", c.fault);
    writeFile("out.bin", "previous");
    auto err = bucket()->download("Ostrel/r.exe", "out.bin", {});
    EXPECT_NE(err, "") << c.fault;
    EXPECT_NE(err.find(c.wantInErr), std::string::npos) << err;
    EXPECT_EQ(readFile("out.bin"), "previous") << c.fault;
    EXPECT_FALSE(fs::exists("out.bin.temp")) << c.fault;
  }
  // Without the service's CRC the data is taken as it came.
  srv->fault("Ostrel/r.exe", "nocrc");
  // out.bin still holds "previous" here, so this also shows that a successful download replaces an
  // existing file.
  EXPECT_EQ(bucket()->download("Ostrel/r.exe", "out.bin", {}), "");
  EXPECT_EQ(readFile("out.bin"), content);
}

TEST_F(BucketTest, MissingObjectAnswersTheServicesCode) {
  srv->put("r7-cx-app", "Ostrel/a", "a");
  auto err = bucket()->download("Ostrel/none", "out", {});
  EXPECT_NE(err.find("NoSuchKey"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists("out.temp"));
}

// The program closing ends a download under way like any other request;
// nothing of it is left.
TEST_F(BucketTest, DownloadEndsWhenTheProgramCloses) {
  srv->put("r7-cx-app", "Ostrel/r.exe", randomBytes(1 << 20, 9));
  srv->fault("Ostrel/r.exe", "slow");
  writeFile("out.bin", "previous");
  std::promise<void> moving;
  // Progress is reported repeatedly, but setting a promise twice throws; the exchange lets only
  // the first call through.
  std::atomic<bool> told{false};
  auto b = bucket();
  // A future from std::async waits in its destructor, and this one is declared after the promise,
  // the flag and the bucket. Even when an ASSERT leaves the test early, they outlive the download
  // that uses them.
  auto done = std::async(std::launch::async, [&] {
    return b->download("Ostrel/r.exe", "out.bin", [&](std::int64_t, std::int64_t) {
      if (!told.exchange(true)) moving.set_value();
    });
  });
  // Waiting for the first progress step makes sure that the stop hits a transfer under way and not
  // one that has yet to begin.
  ASSERT_EQ(moving.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  reqwell::stopAll();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(done.get(), "request stopped");
  EXPECT_EQ(readFile("out.bin"), "previous");
  EXPECT_FALSE(fs::exists("out.bin.temp"));
}

// A failed connection must come back as an error, never as an empty but successful listing.
TEST(BucketOffline, UnreachableEndpointAnswersTheTransportError) {
  auto b = aoss::Bucket::make({"http://127.0.0.1:1", "id", "s"}, "r7-cx-app");
  ASSERT_TRUE(b.ok());
  auto r = b.value->list("Ostrel/", "/");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.err, "");
}
