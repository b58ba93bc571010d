#pragma once
// OTA files go to the server's FTP service rather than through its REST
// API: each push stores one local file under a fresh random name, hashes it
// on the same pass, and reports the stored file's record by event for the
// UI to register with the server.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "ftpx/ftpx.h"
#include "host/context.h"
#include "iox/iox.h"

namespace cxftp {

inline constexpr std::chrono::seconds kDialTimeout{5};

// The record of a pushed file.
struct PutReq {
  std::string id;  // the remote name: a version-4 UUID
  std::string name;
  std::int64_t size = 0;
  ftpx::Stamp modTime;
  int modTimeOffset = 0;  // the local zone's offset at modTime, in seconds
  std::string md5Hash;
  std::string kind;
  nlohmann::json toJson() const;
};

// One push: where events go, the OTA account (held only for the push), and
// the selected server's FTP address ("" when no server is selected).
struct FtpCtx {
  host::Context* ctx = nullptr;
  std::string user;
  std::string password;
  std::string ftpAddr;

  std::unique_ptr<ftpx::Client> NewFtpClient() const;

  struct Stored {
    std::string md5;  // of every byte the store read, also when it failed
    base::Err err;
  };
  Stored Put(const std::string& remoteName, iox::Reader& src) const;
};

// A random version-4 UUID in its 36-character form; "" when the system's
// random source fails.
std::string newUuid();

// Stores localPath under a fresh UUID; progress as "ftp:put" at every read,
// the PutReq as "ftp:put:end" once stored. A failure sends no end event: it
// is logged and answered with its reason, the only way the caller learns
// why nothing arrived.
base::Result<PutReq> FtpPutOta(const FtpCtx& fc, const std::string& localPath, const std::string& kind);

}  // namespace cxftp
