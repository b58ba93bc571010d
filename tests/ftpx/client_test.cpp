// The FTP client against real servers: pyftpdlib lists with MLSD, vsftpd
// with LIST, so every operation runs over both listing paths.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <map>

#include "ftpx/ftpx.h"
#include "support.h"
#include "support/ftp_servers.h"

namespace {

using namespace std::chrono_literals;
using testsupport::FtpKind;
using testsupport::FtpServer;
namespace fs = std::filesystem;

// Feeds a string to Put. The end flag comes together with the last bytes rather than on an extra
// empty read, so a consumer must use n before it looks at eof. An empty string gives n = 0 and eof
// at once.
class StringSource : public iox::Reader {
 public:
  explicit StringSource(std::string s) : s_(std::move(s)) {}
  iox::ReadResult read(std::span<char> buf) override {
    std::size_t n = std::min(buf.size(), s_.size() - pos_);
    std::memcpy(buf.data(), s_.data() + pos_, n);
    pos_ += n;
    return {n, pos_ == s_.size(), {}};
  }

 private:
  std::string s_;
  std::size_t pos_ = 0;
};

std::map<std::string, nlohmann::json> byName(const nlohmann::json& dir) {
  std::map<std::string, nlohmann::json> out;
  // A listing without "dir_file" yields an empty map. Entries with the same name collapse into
  // one, so a repeated entry does not raise the map's size.
  for (auto& f : dir.value("dir_file", nlohmann::json::array())) out[f.value("name", "")] = f;
  return out;
}

// Each test gets its own server and a client already logged in and standing in homePath, once per
// server kind.
class ClientTest : public ::testing::TestWithParam<FtpKind> {
 protected:
  void SetUp() override {
    std::string why;
    srv = FtpServer::start(GetParam(), why);
    // A server that cannot run on this machine skips the test; any other start failure falls
    // through to the assertion and fails it.
    if (!srv && FtpServer::cannotRunHere(why)) GTEST_SKIP() << why;
    ASSERT_TRUE(srv) << why;
    c = ftpx::NewClient(srv->addr, 5s);
    ASSERT_TRUE(c);
    ASSERT_EQ(c->Login(srv->user, srv->password), "");
    ASSERT_EQ(c->ChangeDir(srv->homePath), "");
  }
  void TearDown() override {
    // TearDown also runs after SetUp skipped or failed, when there may be no client yet.
    if (c) c->Close();
  }
  std::string at(const std::string& name) const { return ftpx::joinPath(srv->homePath, name); }

  std::unique_ptr<FtpServer> srv;
  // Declared after srv, so the client is destroyed while its server still exists.
  std::unique_ptr<ftpx::Client> c;
};

TEST_P(ClientTest, ListingFollowsTheRules) {
  srv->put("fw.tar.gz", "12345");
  srv->put(".profile", "x");
  srv->put("README", "abc");
  srv->put("empty.bin", "");
  srv->mkdir("dir.d");
  auto d = c->GetCurrentDir();
  ASSERT_EQ(d.err, "");
  auto j = ftpx::toJson(d.value);
  EXPECT_EQ(j["path"], srv->homePath);
  auto files = byName(j);
  ASSERT_EQ(files.size(), 5u) << j.dump();
  // The time is copied from the result itself, so this compares the other fields and proves there
  // are no extra keys; the loop below checks the times.
  EXPECT_EQ(files["fw.tar.gz"], (nlohmann::json{{"name", "fw.tar.gz"},
                                                {"type", "file"},
                                                {"size", 5},
                                                {"ext", ".gz"},
                                                {"updated_at", files["fw.tar.gz"]["updated_at"]}}));
  // The extension runs from the last dot, so a name whose only dot leads it is all extension,
  // while "fw.tar.gz" gives ".gz".
  EXPECT_EQ(files[".profile"]["ext"], ".profile");
  EXPECT_FALSE(files["README"].contains("ext"));
  // A size of zero is left out of the JSON, not written as 0.
  EXPECT_FALSE(files["empty.bin"].contains("size"));
  EXPECT_EQ(files["dir.d"]["type"], "folder");
  // Every entry carries the time the server listed, near now.
  auto now = std::chrono::system_clock::now();
  for (auto& [name, f] : files) {
    std::string t = f["updated_at"];
    // The form "2024-01-02T03:04:05Z" is exactly 20 characters, so fractions or a numeric offset
    // would fail here.
    ASSERT_EQ(t.size(), 20u) << t;
    std::tm tm{};
    ASSERT_TRUE(strptime(t.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm)) << t;
    // timegm reads the fields as UTC, matching the Z; mktime would shift them by the local zone.
    auto listed = std::chrono::system_clock::from_time_t(timegm(&tm));
    // LIST text carries no time zone, so a server's local time may be hours off. 25 hours allows
    // for that, yet a wrong month or year still fails.
    EXPECT_LT(std::chrono::abs(now - listed), std::chrono::hours(25)) << name << " " << t;
  }
}

TEST_P(ClientTest, EmptyFolderListsOnlyItsPath) {
  srv->mkdir("void");
  ASSERT_EQ(c->ChangeDir(at("void")), "");
  auto d = c->GetCurrentDir();
  ASSERT_EQ(d.err, "");
  // The "dir_file" key is absent for an empty folder, not an empty array.
  EXPECT_EQ(ftpx::toJson(d.value), (nlohmann::json{{"path", at("void")}}));
}

TEST_P(ClientTest, NamesResolveAgainstTheCurrentFolder) {
  ASSERT_EQ(c->NewDir("x"), "");
  EXPECT_TRUE(fs::is_directory(srv->home / "x"));
  srv->put("x/data.bin", "payload");
  ASSERT_EQ(c->ChangeDir(at("x")), "");
  auto size = c->Size("data.bin");
  ASSERT_EQ(size.err, "");
  EXPECT_EQ(size.value, 7u);
  // The current folder is already x, so an absolute path must be used as it stands; joining it
  // again would name a file that does not exist.
  auto got = c->Get(at("x/data.bin"));
  ASSERT_EQ(got.err, "");
  EXPECT_EQ(got.value, "payload");
  ASSERT_EQ(c->Delete("data.bin"), "");
  EXPECT_FALSE(fs::exists(srv->home / "x/data.bin"));
  ASSERT_EQ(c->ChangeToParentDir(), "");
  auto d = c->GetCurrentDir();
  ASSERT_EQ(d.err, "");
  EXPECT_EQ(d.value.path, srv->homePath);
  // The server receives the joined, cleaned path, not the bare name.
  EXPECT_TRUE(srv->received("MKD " + at("x")));
  EXPECT_TRUE(srv->received("SIZE " + at("x/data.bin")));
  EXPECT_TRUE(srv->received("DELE " + at("x/data.bin")));
}

TEST_P(ClientTest, RetrStreamsAndPutStores) {
  std::string big(200000, '\0');
  // Because 7 is odd, the values run through all 256 bytes, including CR, LF and zero, so any text
  // conversion on the way would change the data.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  StringSource src(big);
  ASSERT_EQ(c->Put("up.bin", src), "");
  EXPECT_EQ(testsupport::readFile(srv->home / "up.bin"), big);
  auto s = c->Retr("up.bin");
  ASSERT_EQ(s.err, "");
  std::string back;
  char buf[4096];
  while (true) {
    auto r = s.value->read(buf);
    ASSERT_EQ(r.err, "");
    ASSERT_LE(r.n, sizeof buf);
    // Append before testing eof, since the last read may bring data and the end together.
    back.append(buf, r.n);
    if (r.eof) break;
  }
  EXPECT_EQ(s.value->close(), "");
  EXPECT_EQ(back, big);
  // A stream closed half-way leaves the connection usable.
  auto half = c->Retr("up.bin");
  ASSERT_EQ(half.err, "");
  // Takes at most 4096 of the 200000 bytes, so close() meets a transfer that is still unfinished.
  half.value->read(buf);
  half.value->close();
  // Would fail if the abandoned transfer's reply were still waiting on the control connection and
  // got taken for the answer to this command.
  EXPECT_EQ(c->GetCurrentDir().err, "");
}

TEST_P(ClientTest, DeleteDirRemovesTheWholeTree) {
  srv->put("tree/a.txt", "a");
  srv->put("tree/sub/b.txt", "b");
  srv->put("tree/sub/deeper/c.txt", "c");
  // An empty folder and files at three depths: each folder has to be emptied before it can itself
  // be removed.
  srv->mkdir("tree/sub/empty");
  srv->put("keep.txt", "k");
  ASSERT_EQ(c->DeleteDir("tree"), "");
  EXPECT_FALSE(fs::exists(srv->home / "tree"));
  EXPECT_TRUE(fs::exists(srv->home / "keep.txt"));
  auto d = c->GetCurrentDir();
  ASSERT_EQ(d.err, "");
  EXPECT_EQ(d.value.path, srv->homePath);
}

TEST_P(ClientTest, RefusalsCarryTheServersReplyAndKeepTheConnection) {
  auto e = c->ChangeDir(at("no-such-folder"));
  // The server's reply is passed on with its code in front, unlike the client's own NG_ codes.
  EXPECT_EQ(e.substr(0, 4), "550 ") << e;
  EXPECT_NE(c->Delete("no-such-file").substr(0, 1), "");
  EXPECT_NE(c->Size("no-such-file").err, "");
  EXPECT_NE(c->Retr("no-such-file").err, "");
  // After four refusals in a row, commands and replies must still be in step.
  auto d = c->GetCurrentDir();
  EXPECT_EQ(d.err, "");
}

TEST_P(ClientTest, LineBreaksInNamesNeverReachTheServer) {
  srv->put("keep.txt", "k");
  // CRLF ends an FTP command, so sent as it is this name would become "MKD a" followed by a
  // separate "DELE keep.txt". The client refuses it before sending.
  EXPECT_EQ(c->NewDir("a\r\nDELE keep.txt"), "NG_PARAM");
  EXPECT_EQ(c->Delete(std::string("x\0y", 3)), "NG_PARAM");
  EXPECT_TRUE(fs::exists(srv->home / "keep.txt"));
  EXPECT_EQ(c->GetCurrentDir().err, "");
}

TEST_P(ClientTest, WrongAccountIsRefused) {
  // A second connection, so the failed login does not touch the fixture's own session.
  auto other = ftpx::NewClient(srv->addr, 5s);
  ASSERT_TRUE(other);
  // vsftpd's anonymous account takes any password, so it gets a user it does not know.
  auto e = GetParam() == FtpKind::Vsftpd ? other->Login("nosuchuser", "x") : other->Login(srv->user, "wrong");
  EXPECT_EQ(e.substr(0, 4), "530 ") << e;
  other->Close();
}

INSTANTIATE_TEST_SUITE_P(Servers, ClientTest, ::testing::Values(FtpKind::Pyftpdlib, FtpKind::Vsftpd),
                         testsupport::FtpKindName());

// Servers that list "." and ".." keep them in the listing, in the server's
// order, and the recursive delete does not follow them.
TEST(ClientDotEntries, KeptInListingSkippedByDelete) {
  std::string why;
  FtpServer::Options o;
  o.dotEntries = true;
  auto srv = FtpServer::start(FtpKind::Pyftpdlib, why, o);
  if (!srv && FtpServer::cannotRunHere(why)) GTEST_SKIP() << why;
  ASSERT_TRUE(srv) << why;
  srv->put("tree/a.txt", "a");
  srv->put("tree/sub/b.txt", "b");
  srv->put("keep.txt", "k");
  auto c = ftpx::NewClient(srv->addr, 5s);
  ASSERT_TRUE(c);
  ASSERT_EQ(c->Login(srv->user, srv->password), "");
  auto d = c->GetCurrentDir();
  ASSERT_EQ(d.err, "");
  // At least ".", "..", "tree" and "keep.txt".
  ASSERT_GE(d.value.dirFile.size(), 4u);
  EXPECT_EQ(d.value.dirFile[0].name, ".");
  EXPECT_EQ(d.value.dirFile[1].name, "..");
  EXPECT_EQ(d.value.dirFile[0].type, "folder");
  ASSERT_EQ(c->DeleteDir("tree"), "");
  EXPECT_FALSE(fs::exists(srv->home / "tree"));
  // Following ".." out of the tree would have taken this file as well.
  EXPECT_TRUE(fs::exists(srv->home / "keep.txt"));
  c->Close();
}

TEST(ClientPassive, FallsBackToPasvWhenEpsvIsRefused) {
  std::string why;
  FtpServer::Options o;
  o.noEpsv = true;
  auto srv = FtpServer::start(FtpKind::Pyftpdlib, why, o);
  if (!srv && FtpServer::cannotRunHere(why)) GTEST_SKIP() << why;
  ASSERT_TRUE(srv) << why;
  srv->put("a.txt", "pasv");
  auto c = ftpx::NewClient(srv->addr, 5s);
  ASSERT_TRUE(c);
  ASSERT_EQ(c->Login(srv->user, srv->password), "");
  auto got = c->Get("/a.txt");
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.value, "pasv");
  EXPECT_EQ(c->GetCurrentDir().err, "");
  c->Close();
  // Shows that the download really went through the fallback and that EPSV was not quietly
  // accepted.
  EXPECT_TRUE(srv->received("PASV"));
}

TEST(ClientDial, FailsFastOnAClosedPortAndWithinTheTimeOutOnASilentOne) {
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(ftpx::NewClient(testsupport::closedPortAddr(), 5s));
  // A refused connection must be reported at once, without using up the 5 s limit.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);

  testsupport::SilentPort silent;
  t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(ftpx::NewClient(silent.addr, 300ms));
  auto took = std::chrono::steady_clock::now() - t0;
  // The lower bound, a little under the 300 ms limit to allow for timer slack, proves the client
  // waited for a greeting and did not fail for another reason.
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 2s);

  // A greeting that stops after its first line counts against the same limit.
  testsupport::SilentPort halfway("220-Welcome to the DTU\r\n");
  t0 = std::chrono::steady_clock::now();
  // "220-" opens a multi-line reply that only a line starting with "220 " would finish, so the
  // client is still waiting when the time runs out.
  EXPECT_FALSE(ftpx::NewClient(halfway.addr, 300ms));
  took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 2s);

  // Malformed addresses give a null client too, the same result as a failed connection.
  EXPECT_FALSE(ftpx::NewClient("", 1s));
  EXPECT_FALSE(ftpx::NewClient("127.0.0.1:notaport", 1s));
}

}  // namespace
