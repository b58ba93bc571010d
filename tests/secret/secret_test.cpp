#include "secret/secret.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

// A Secret Service that answers, is not there, does not answer this time, or
// refuses to store. The mode may change between calls, as a keyring that
// comes up late does.
class MemoryStore : public secret::KeyStore {
 public:
  enum class Mode { Ok, Absent, Silent, Refuses };
  MemoryStore(Mode m, std::optional<std::string>* slot) : own_(m), mode_(&own_), slot_(slot) {}
  MemoryStore(const Mode* m, std::optional<std::string>* slot) : mode_(m), slot_(slot) {}
  secret::Lookup load() override {
    ++loads;
    switch (*mode_) {
      case Mode::Absent:
        return {secret::Lookup::Absent, {}, "no bus"};
      case Mode::Silent:
        return {secret::Lookup::Failed, {}, "Timeout was reached"};
      default:
        if (!*slot_) return {secret::Lookup::Empty, {}, {}};
        return {secret::Lookup::Found, **slot_, {}};
    }
  }
  base::Err store(const std::string& key) override {
    if (*mode_ != Mode::Ok) return "refused";
    *slot_ = key;
    return "";
  }
  int loads = 0;

 private:
  Mode own_;
  const Mode* mode_;
  // Owned by the test and declared before the vaults that use it, so it outlives them.
  std::optional<std::string>* slot_;
};

class VaultTest : public testsupport::Sandbox {
 protected:
  fs::path keyFile() const { return dir / "data" / "Corvex-Test" / "key"; }
  secret::Vault fileVault() { return secret::Vault(keyFile(), nullptr); }
};

TEST_F(VaultTest, RoundTripsTextsWithoutShowingThem) {
  auto v = fileVault();
  // The last text needs its explicit length of 3, or the string would end at the zero byte.
  for (std::string plain : {std::string(""), std::string("Corvex123!"), std::string("şifre 密码 🔑"),
                            std::string(500, 'x'), std::string("a\0b", 3)}) {
    auto s = v.protect(plain);
    ASSERT_TRUE(s.ok()) << s.err;
    EXPECT_TRUE(s.value.starts_with("cx1."));
    // Searching for the empty text succeeds at position 0 in any string, so the shortest texts are
    // left out.
    if (plain.size() > 3) {
      EXPECT_EQ(s.value.find(plain), std::string::npos);
    }
    auto back = v.unprotect(s.value);
    ASSERT_TRUE(back.ok()) << back.err;
    EXPECT_EQ(back.value, plain);
  }
  // A fresh nonce each time: the same text never seals the same way twice.
  EXPECT_NE(v.protect("Corvex123!").value, v.protect("Corvex123!").value);
}

TEST_F(VaultTest, KeyFileIsPrivateAndOutlivesTheProcess) {
  std::string sealed;
  {
    auto v = fileVault();
    sealed = v.protect("Corvex123!").value;
  }
  struct stat st {};
  ASSERT_EQ(::stat(keyFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(keyFile().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
  EXPECT_EQ(readFile(keyFile()).find("Corvex123!"), std::string::npos);

  auto again = fileVault();
  auto back = again.unprotect(sealed);
  ASSERT_TRUE(back.ok()) << back.err;
  EXPECT_EQ(back.value, "Corvex123!");
}

TEST_F(VaultTest, RefusesAlteredForeignAndMalformedTexts) {
  auto v = fileVault();
  const std::string good = v.protect("Corvex123!").value;

  std::string flipped = good;
  flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
  std::string otherKey;
  {
    secret::Vault other(dir / "other" / "key", nullptr);
    otherKey = other.protect("Corvex123!").value;
  }
  for (const std::string& bad :
       {flipped, otherKey, good.substr(0, good.size() - 4), std::string("Corvex123!"), std::string("cx1."),
        std::string("cx1.!!!!"), std::string("cx1.AAAA"), std::string("")}) {
    auto r = v.unprotect(bad);
    EXPECT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.err, secret::kBadText) << bad;
    EXPECT_TRUE(r.value.empty());
  }
}

TEST_F(VaultTest, KeyFileOpenToOthersIsReplaced) {
  std::string sealed;
  {
    auto v = fileVault();
    sealed = v.protect("Corvex123!").value;
  }
  ASSERT_EQ(::chmod(keyFile().c_str(), 0644), 0);
  auto v = fileVault();
  // The exposed key no longer opens anything; a new private key is made.
  EXPECT_EQ(v.unprotect(sealed).err, secret::kBadText);
  struct stat st {};
  // Looked at before this vault protects anything, so the failed unprotect alone must have put the
  // new private file in place.
  ASSERT_EQ(::stat(keyFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(v.unprotect(v.protect("x").value).value, "x");
}

// A key file that cannot be opened for a passing reason is kept: replacing
// it would lose every remembered password for good.
TEST_F(VaultTest, KeyFileOutOfDescriptorsIsKeptNotReplaced) {
  std::string sealed;
  {
    auto v = fileVault();
    sealed = v.protect("Corvex123!").value;
  }
  const std::string before = readFile(keyFile());
  {
    auto v = fileVault();
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    // Only the soft limit is lowered, so the old value can be restored without privileges. A low
    // limit also keeps the loop that uses up the descriptors short.
    low.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> held;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held.push_back(fd);
    // The vault was built while descriptors were free, yet this call fails, so the key is read on
    // use and not in the constructor. The checks wait until the descriptors are released.
    auto r = v.protect("other");
    for (int fd : held) ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.err, secret::kNoKey);
    // Once descriptors are free again the same vault finds the old key.
    auto back = v.unprotect(sealed);
    ASSERT_TRUE(back.ok()) << back.err;
    EXPECT_EQ(back.value, "Corvex123!");
  }
  EXPECT_EQ(readFile(keyFile()), before);
}

TEST_F(VaultTest, KeyFileWithoutKeyIsReplaced) {
  fs::create_directories(keyFile().parent_path());
  // The mode is set to 0600 right after this, so the content is the only reason left to replace
  // the file.
  writeFile(keyFile(), "not a key\n");
  ::chmod(keyFile().c_str(), 0600);
  auto v = fileVault();
  auto s = v.protect("Corvex123!");
  ASSERT_TRUE(s.ok()) << s.err;
  EXPECT_NE(readFile(keyFile()), "not a key\n");
  EXPECT_EQ(v.unprotect(s.value).value, "Corvex123!");
}

TEST_F(VaultTest, SecretServiceKeepsTheKeyWhenReachable) {
  std::optional<std::string> slot;
  std::string sealed;
  {
    secret::Vault v(keyFile(), std::make_unique<MemoryStore>(MemoryStore::Mode::Ok, &slot));
    sealed = v.protect("Corvex123!").value;
  }
  ASSERT_TRUE(slot.has_value());
  EXPECT_EQ(slot->size(), 32u);
  EXPECT_FALSE(fs::exists(keyFile()));
  secret::Vault again(keyFile(), std::make_unique<MemoryStore>(MemoryStore::Mode::Ok, &slot));
  EXPECT_EQ(again.unprotect(sealed).value, "Corvex123!");
  // Without the service's key the text does not open.
  secret::Vault withoutService(keyFile(), nullptr);
  // The error is kBadText and not kNoKey: this vault can get a key of its own through the file,
  // just not the one that sealed the text.
  EXPECT_EQ(withoutService.unprotect(sealed).err, secret::kBadText);
}

TEST_F(VaultTest, FallsBackToKeyFileAndKeepsUsingIt) {
  std::optional<std::string> slot;
  for (auto mode : {MemoryStore::Mode::Absent, MemoryStore::Mode::Refuses}) {
    fs::remove_all(keyFile().parent_path());
    std::string sealed;
    {
      secret::Vault v(keyFile(), std::make_unique<MemoryStore>(mode, &slot));
      sealed = v.protect("Corvex123!").value;
    }
    EXPECT_TRUE(fs::exists(keyFile()));
    EXPECT_FALSE(slot.has_value());
    // Once a key file exists it wins, even when the service answers later.
    secret::Vault later(keyFile(), std::make_unique<MemoryStore>(MemoryStore::Mode::Ok, &slot));
    EXPECT_EQ(later.unprotect(sealed).value, "Corvex123!");
    EXPECT_FALSE(slot.has_value());
  }
}

// A keyring that is there but does not answer (a time-out while it starts
// at login) may hold the key of every remembered password: no key is made
// and no key file written, which would otherwise win over it for good.
TEST_F(VaultTest, SilentSecretServiceMakesNoKeyAndIsAskedAgain) {
  std::optional<std::string> slot;
  std::string sealed;
  {
    secret::Vault earlier(keyFile(), std::make_unique<MemoryStore>(MemoryStore::Mode::Ok, &slot));
    sealed = earlier.protect("Corvex123!").value;
  }
  ASSERT_TRUE(slot.has_value());
  const std::string kept = *slot;

  auto mode = MemoryStore::Mode::Silent;
  secret::Vault v(keyFile(), std::make_unique<MemoryStore>(&mode, &slot));
  EXPECT_EQ(v.unprotect(sealed).err, secret::kNoKey);
  EXPECT_EQ(v.protect("other").err, secret::kNoKey);
  EXPECT_FALSE(fs::exists(keyFile()));
  EXPECT_FALSE(fs::exists(keyFile().parent_path()));
  EXPECT_EQ(slot, kept);

  // Once it answers, the same vault finds the key the password was sealed with.
  mode = MemoryStore::Mode::Ok;
  auto back = v.unprotect(sealed);
  ASSERT_TRUE(back.ok()) << back.err;
  EXPECT_EQ(back.value, "Corvex123!");
  EXPECT_FALSE(fs::exists(keyFile()));
}

TEST(SecretPaths, DefaultKeyFileFollowsXdgDataHome) {
  const char* prev = std::getenv("XDG_DATA_HOME");
  std::string saved = prev ? prev : "";
  ::setenv("XDG_DATA_HOME", "/tmp/xdg-data", 1);
  EXPECT_EQ(secret::defaultKeyFile("Corvex-Ostrel"), fs::path("/tmp/xdg-data/Corvex-Ostrel/key"));
  ::setenv("XDG_DATA_HOME", "relative", 1);
  const char* home = std::getenv("HOME");
  if (home) {
    EXPECT_EQ(secret::defaultKeyFile("Corvex-Ostrel"), fs::path(home) / ".local/share/Corvex-Ostrel/key");
  }
  if (prev)
    ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else
    ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
