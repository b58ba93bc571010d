#include "secret/secret.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/text.h"
#include "xlog/xlog.h"

namespace secret {

namespace fs = std::filesystem;

namespace {

// AES-256 takes a 32-byte key; 12 and 16 bytes are the usual nonce and full tag lengths of GCM.
// The lengths, prefix and context below belong to the stored format, so changing one makes texts
// sealed earlier unopenable.
constexpr std::size_t kKeyLen = 32;
constexpr std::size_t kNonceLen = 12;
constexpr std::size_t kTagLen = 16;
constexpr std::string_view kPrefix = "cx1.";
// Binds every protected text to this use, so a text sealed for another
// purpose under the same key does not open here.
constexpr std::string_view kContext = "corvex remembered secret v1";

std::optional<std::string> b64decode(std::string_view in) {
  if (in.empty() || in.size() % 4 != 0) return std::nullopt;
  for (char c : in)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=')) return std::nullopt;
  std::string out(3 * (in.size() / 4), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  if (n < 0) return std::nullopt;
  std::size_t len = static_cast<std::size_t>(n);
  // EVP_DecodeBlock counts the padding as zero bytes.
  if (in.ends_with("=="))
    len -= 2;
  else if (in.ends_with("="))
    len -= 1;
  out.resize(len);
  return out;
}

struct CipherCtx {
  EVP_CIPHER_CTX* p = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(p); }
};

// Reads errno, so it has to run before close() or another call can change the value.
std::string sysErr(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

fs::path defaultKeyFile(const std::string& appName) {
  fs::path base;
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/')
    base = x;
  else if (const char* h = std::getenv("HOME"); h && *h)
    base = fs::path(h) / ".local" / "share";
  else
    base = fs::temp_directory_path();
  return base / appName / "key";
}

Vault::Vault(fs::path keyFile, std::unique_ptr<KeyStore> store)
    : keyFile_(std::move(keyFile)), store_(std::move(store)) {}

Vault::KeyFile Vault::readKeyFile() {
  int fd = ::open(keyFile_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return {KeyFile::Missing, {}, {}};
    // A link at the key's name is not the user's key file.
    if (errno == ELOOP) return {KeyFile::Unusable, {}, "key file is a link"};
    // Anything else may pass (too many open files above all): the key in
    // the file, and every password sealed with it, must survive it.
    return {KeyFile::Unreadable, {}, sysErr("open key file")};
  }
  struct stat st {};
  std::string text(256, '\0');
  ssize_t n = -1;
  KeyFile out;
  if (::fstat(fd, &st) != 0)
    out = {KeyFile::Unreadable, {}, sysErr("stat key file")};
  else if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
    out = {KeyFile::Unusable, {}, "key file is not the user's own file"};
  else if ((st.st_mode & 077) != 0)
    out = {KeyFile::Unusable, {}, "key file is open to other users"};
  else if ((n = ::read(fd, text.data(), text.size())) < 0)
    out = {KeyFile::Unreadable, {}, sysErr("read key file")};
  ::close(fd);
  if (!out.err.empty()) return out;
  text.resize(static_cast<std::size_t>(n));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  auto key = b64decode(text);
  if (!key || key->size() != kKeyLen) return {KeyFile::Unusable, {}, "key file holds no key"};
  return {KeyFile::Found, std::move(*key), {}};
}

base::Err Vault::writeKeyFile(const std::string& key) {
  std::error_code ec;
  const fs::path dir = keyFile_.parent_path();
  if (!fs::exists(dir, ec)) {
    fs::create_directories(dir, ec);
    if (ec) return "make key folder: " + ec.message();
    ::chmod(dir.c_str(), 0700);
  }
  // Written beside the final name and linked into place: a key made at the
  // same moment by another process wins, and nobody reads a half-written one.
  fs::path tmp = keyFile_;
  tmp += ".new." + std::to_string(::getpid());
  ::unlink(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return sysErr("create key file");
  const std::string text = base::base64(key) + "\n";
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  std::string err = ok ? "" : sysErr("write key file");
  ::close(fd);
  if (err.empty() && ::link(tmp.c_str(), keyFile_.c_str()) != 0)
    err = errno == EEXIST ? "exists" : sysErr("place key file");
  ::unlink(tmp.c_str());
  return err;
}

base::Result<std::string> Vault::key() {
  using R = base::Result<std::string>;
  std::lock_guard lock(mu_);
  if (!key_.empty()) return R::Ok(key_);

  // A key file, once there, is the key: it is what earlier runs used.
  auto file = readKeyFile();
  if (file.kind == KeyFile::Found) return R::Ok(key_ = file.key);
  if (file.kind == KeyFile::Unreadable) {
    // Not now; nothing is replaced, and a later call tries again.
    xlog::error("[SECRET] key file unreadable", "path", keyFile_.string(), "err", file.err);
    return R::Fail(kNoKey);
  }
  bool replaceFile = false;
  if (file.kind == KeyFile::Unusable) {
    xlog::warn("[SECRET] key file unusable, making a new key", "path", keyFile_.string(), "err", file.err);
    replaceFile = true;
  }

  // The Secret Service is asked only when no key file exists: it keeps the
  // key of desktop sessions; headless runs fall back to the file. A store
  // that is there but does not answer may hold the key of every password
  // remembered so far: no key is made then (a key file made now would win
  // over it for good), and a later call asks again.
  bool storeReachable = false;
  if (store_ && !replaceFile) {
    auto kept = store_->load();
    switch (kept.kind) {
      case Lookup::Found:
        if (kept.key.size() == kKeyLen) return R::Ok(key_ = kept.key);
        storeReachable = true;
        break;
      case Lookup::Empty:
        storeReachable = true;
        break;
      case Lookup::Failed:
        xlog::error("[SECRET] secret service did not answer, no key made", "err", kept.err);
        return R::Fail(kNoKey);
      case Lookup::Absent:
        xlog::info("[SECRET] no secret service, using the key file", "err", kept.err);
        break;
    }
  }

  std::string fresh(kKeyLen, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(fresh.data()), static_cast<int>(fresh.size())) != 1)
    return R::Fail(kNoKey);

  if (storeReachable) {
    if (auto err = store_->store(fresh); err.empty())
      return R::Ok(key_ = fresh);
    else
      xlog::info("[SECRET] secret service refused the key, using the key file", "err", err);
  }

  if (replaceFile) {
    std::error_code ec;
    fs::remove(keyFile_, ec);
  }
  auto err = writeKeyFile(fresh);
  if (err == "exists") {
    auto theirs = readKeyFile();
    if (theirs.kind == KeyFile::Found) return R::Ok(key_ = theirs.key);
    err = theirs.kind == KeyFile::Missing ? "key file vanished" : theirs.err;
  }
  if (!err.empty()) {
    xlog::error("[SECRET] no key", "path", keyFile_.string(), "err", err);
    return R::Fail(kNoKey);
  }
  return R::Ok(key_ = fresh);
}

base::Result<std::string> Vault::protect(std::string_view plain) {
  using R = base::Result<std::string>;
  auto k = key();
  if (!k.ok()) return R::Fail(k.err);
  if (k.value.size() != kKeyLen) return R::Fail(kNoKey);
  unsigned char nonce[kNonceLen];
  if (RAND_bytes(nonce, sizeof nonce) != 1) return R::Fail(kNoKey);

  CipherCtx c;
  std::vector<unsigned char> out(kNonceLen + plain.size() + kTagLen);
  std::memcpy(out.data(), nonce, kNonceLen);
  int len = 0;
  int total = 0;
  const auto* key = reinterpret_cast<const unsigned char*>(k.value.data());
  bool ok = c.p && EVP_EncryptInit_ex(c.p, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) == 1 &&
            EVP_EncryptInit_ex(c.p, nullptr, nullptr, key, nonce) == 1 &&
            EVP_EncryptUpdate(c.p, nullptr, &len, reinterpret_cast<const unsigned char*>(kContext.data()),
                              static_cast<int>(kContext.size())) == 1 &&
            EVP_EncryptUpdate(c.p, out.data() + kNonceLen, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                              static_cast<int>(plain.size())) == 1;
  total = len;
  ok = ok && EVP_EncryptFinal_ex(c.p, out.data() + kNonceLen + total, &len) == 1;
  total += len;
  ok = ok && EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_GET_TAG, kTagLen, out.data() + kNonceLen + total) == 1;
  if (!ok) return R::Fail(kNoKey);
  return R::Ok(std::string(kPrefix) +
               base::base64(std::string_view(reinterpret_cast<const char*>(out.data()), kNonceLen + total + kTagLen)));
}

base::Result<std::string> Vault::unprotect(std::string_view sealed) {
  using R = base::Result<std::string>;
  if (!sealed.starts_with(kPrefix)) return R::Fail(kBadText);
  auto raw = b64decode(sealed.substr(kPrefix.size()));
  // Nonce and tag alone take 28 bytes; anything shorter would make the unsigned ctLen below wrap
  // around. Testing the form before key() also means that a malformed text does not cause a key to
  // be made.
  if (!raw || raw->size() < kNonceLen + kTagLen) return R::Fail(kBadText);
  auto k = key();
  if (!k.ok()) return R::Fail(k.err);
  if (k.value.size() != kKeyLen) return R::Fail(kNoKey);

  const auto* bytes = reinterpret_cast<const unsigned char*>(raw->data());
  const std::size_t ctLen = raw->size() - kNonceLen - kTagLen;
  std::string plain(ctLen, '\0');
  CipherCtx c;
  int len = 0;
  const auto* key = reinterpret_cast<const unsigned char*>(k.value.data());
  bool ok = c.p && EVP_DecryptInit_ex(c.p, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) == 1 &&
            EVP_DecryptInit_ex(c.p, nullptr, nullptr, key, bytes) == 1 &&
            EVP_DecryptUpdate(c.p, nullptr, &len, reinterpret_cast<const unsigned char*>(kContext.data()),
                              static_cast<int>(kContext.size())) == 1 &&
            EVP_DecryptUpdate(c.p, reinterpret_cast<unsigned char*>(plain.data()), &len, bytes + kNonceLen,
                              static_cast<int>(ctLen)) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_SET_TAG, kTagLen,
                                const_cast<unsigned char*>(bytes + kNonceLen + ctLen)) == 1;
  int fin = 0;
  // The tag check: an altered text or another key fails here.
  ok = ok && EVP_DecryptFinal_ex(c.p, reinterpret_cast<unsigned char*>(plain.data()) + len, &fin) == 1;
  // plain already holds decrypted bytes here, but they are handed out only once the tag has
  // matched.
  if (!ok) return R::Fail(kBadText);
  return R::Ok(std::move(plain));
}

}  // namespace secret
