#pragma once
// The regional servers of the edition, the one the UI selected, and the
// back end's own calls to it.
//
// The address list is filled once at start. A selection replaces the current
// address and the server REST client together as one new record; readers
// take that record once and keep using it, so a request in flight finishes
// against the server it started with.
#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "reqwell/reqwell.h"

namespace cxs {

using Json = nlohmann::json;

// One regional server: {"name", "api", "ftp"}.
struct CxsAddr {
  std::string Name;  // selection key ("Europe")
  std::string Api;   // API base URL, scheme and host
  std::string Ftp;   // host:port of the server's FTP service
  bool operator==(const CxsAddr&) const = default;
};
void to_json(Json& j, const CxsAddr& a);
void from_json(const Json& j, CxsAddr& a);

// What a selection makes: a copy of the chosen address and a REST client
// for Api + "/cxs".
struct Selection {
  CxsAddr addr;
  std::shared_ptr<reqwell::RestClient> client;
};

class Registry {
 public:
  // Parses "name|api|ftp" entries separated by ","; empty entries are
  // skipped. "NG_CXS_ADDR_LEN" for an entry without exactly three fields,
  // "NG_CXS_ADDR" when no entry is left. Selects nothing.
  base::Err UseCxsApi(std::string_view addr);
  // Selects by exact name; "unknown cxs addr" leaves the selection as it was.
  base::Err SetCxsAddr(std::string_view name);
  // The current selection, or null before the first one.
  std::shared_ptr<const Selection> selection() const { return sel_.load(); }
  // The current address, or null before the first selection.
  std::shared_ptr<const CxsAddr> GetCxsAddr() const;
  // The server REST client, or null before the first selection.
  std::shared_ptr<reqwell::RestClient> client() const;
  std::vector<CxsAddr> list() const;

 private:
  std::atomic<std::shared_ptr<const std::vector<CxsAddr>>> list_{std::make_shared<const std::vector<CxsAddr>>()};
  std::atomic<std::shared_ptr<const Selection>> sel_;
};

// The process's registry (start-up fills it, the UI selects in it).
Registry& registry();

// ---- Desktop-side calls ---------------------------------------------------

// The server's answer envelope.
struct HttpRet {
  bool Ok = false;     // "ok"
  Json Ret = nullptr;  // "result"
};
void to_json(Json& j, const HttpRet& r);
void from_json(const Json& j, HttpRet& r);

// The extension of a path: from its last "." to the end, provided no "/" or
// backslash follows that "."; "" otherwise.
std::string FileExt(std::string_view path);

// Ends the user's VPN session on the selected server (POST /release-vpn with
// the token in "K-Token"). Without a selection nothing is sent and nothing
// fails. A refusal is the status number ("401").
base::Err ReleaseVpn(const Registry& reg, const std::string& sid);

// Sends a DTU import workbook (PUT /ctl/dtus-xls, multipart file part "f"
// named by the file's base name). Any answer is accepted at this level: a
// JSON answer with a success status fills the HttpRet, anything else leaves
// it {false, null}. Errors are transport failures (unreadable file, no
// connection) and "NG_CXS_ADDR" when no server is selected.
base::Result<HttpRet> UploadDtuXls(const Registry& reg, const std::string& sid, const std::string& path);

}  // namespace cxs
