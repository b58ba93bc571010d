#pragma once
// The FTP client the file-transfer features use: names resolve against the
// connection's current remote folder, listings become the Dir record the UI
// shows, and a failed dial is logged and answered with no client.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "ftpx/listing.h"
#include "iox/iox.h"

namespace ftpx {

struct DirFile {
  std::string name;
  std::string type;  // "file", "folder" or "link"
  std::uint64_t size = 0;
  std::optional<Stamp> updatedAt;  // absent: the zero time
  std::string ext;
};

struct Dir {
  std::string path;
  std::vector<DirFile> dirFile;
};

nlohmann::json toJson(const DirFile& f);
nlohmann::json toJson(const Dir& d);

// The listing entry as the UI sees it.
DirFile toDirFile(const Entry& e);
// The extension of a name: from its last "." to the end, unless a "/" or
// "\" comes first; "" when there is none.
std::string Ext(std::string_view name);

// Slash-separated path cleaning: "." and ".." resolved, doubled slashes
// removed, no trailing slash; "" becomes ".".
std::string cleanPath(std::string_view p);
// a and b joined with "/" and cleaned; empty parts are skipped.
std::string joinPath(std::string_view a, std::string_view b);

// RFC 3339 with the given offset from UTC in seconds ("Z" for 0) and the
// fraction trimmed of trailing zeros; a missing stamp is the zero time.
std::string rfc3339(const std::optional<Stamp>& t, int offsetSec = 0);

// The body of a RETR: read it to the end, then close it (close also reads
// the server's closing reply; the control connection is busy until then).
class DataStream : public iox::Reader {
 public:
  virtual base::Err close() = 0;
};

class Client {
 public:
  virtual ~Client() = default;
  virtual base::Err ChangeDir(const std::string& path) = 0;
  virtual base::Err ChangeToParentDir() = 0;
  virtual void Close() = 0;
  virtual base::Err Delete(const std::string& name) = 0;
  virtual base::Err DeleteDir(const std::string& name) = 0;
  virtual base::Result<std::string> Get(const std::string& path) = 0;
  virtual base::Result<Dir> GetCurrentDir() = 0;
  virtual base::Err Login(const std::string& user, const std::string& password) = 0;
  virtual base::Err NewDir(const std::string& name) = 0;
  virtual base::Err Put(const std::string& name, iox::Reader& src) = 0;
  virtual base::Result<std::unique_ptr<DataStream>> Retr(const std::string& name) = 0;
  virtual base::Result<std::uint64_t> Size(const std::string& name) = 0;
};

// Dials addr ("host:port") and reads the greeting within timeout. A failure
// is logged and answered with nullptr; callers report their own error.
std::unique_ptr<Client> NewClient(const std::string& addr, std::chrono::milliseconds timeout);

}  // namespace ftpx
