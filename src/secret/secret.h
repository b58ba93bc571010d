#pragma once
// Texts protected for the operating-system user (the remembered sign-in
// password). A protected text is printable and opens again only with the
// user's key: AES-256-GCM under a random 256-bit key that lives in the
// desktop's Secret Service where one answers, else in a key file only the
// user can read (mode 0600 in a 0700 folder).
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace secret {

// What asking a key store found.
struct Lookup {
  enum Kind {
    Absent,  // there is no store on this desktop (no session bus, no service)
    Empty,   // the store answered: it keeps no key for us
    Found,   // key holds the stored key
    Failed,  // the store is there but did not answer this time (a time-out,
             // a locked keyring): it may hold the key earlier runs sealed with
  } kind = Absent;
  std::string key;
  std::string err;
};

// Where a key is kept besides the key file. store() answers "" or the error.
class KeyStore {
 public:
  virtual ~KeyStore() = default;
  virtual Lookup load() = 0;
  virtual base::Err store(const std::string& key) = 0;
};

// The desktop's Secret Service (libsecret), asked only when a session bus is
// announced in the environment, so that a headless run never waits on it.
std::unique_ptr<KeyStore> secretServiceStore(const std::string& appName);

// The default key file of an application: $XDG_DATA_HOME/<app>/key, or
// ~/.local/share/<app>/key.
std::filesystem::path defaultKeyFile(const std::string& appName);

// Error codes.
inline constexpr const char* kNoKey = "NG_KEY";       // no key could be read or made
inline constexpr const char* kBadText = "NG_SEALED";  // not a protected text, another key, or altered

class Vault {
 public:
  // store may be null (key file only).
  Vault(std::filesystem::path keyFile, std::unique_ptr<KeyStore> store);

  base::Result<std::string> protect(std::string_view plain);
  base::Result<std::string> unprotect(std::string_view sealed);

 private:
  // The key, found or made on first use and kept for the process.
  base::Result<std::string> key();
  // What reading the key file found.
  struct KeyFile {
    enum Kind {
      Missing,     // no file at that name
      Found,       // key holds its key
      Unusable,    // a file that can never give a key: not the user's, open to others, no key in it
      Unreadable,  // it could not be read this time (out of descriptors, an I/O error, ...)
    } kind = Missing;
    std::string key;
    std::string err;
  };
  KeyFile readKeyFile();
  base::Err writeKeyFile(const std::string& key);

  std::filesystem::path keyFile_;
  std::unique_ptr<KeyStore> store_;
  std::mutex mu_;
  std::string key_;
};

}  // namespace secret
