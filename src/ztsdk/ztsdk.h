#pragma once
// Client of the local ZeroTier One service: this PC's node address, joining
// and leaving the remote-access networks (UNets, named "cx-unet-..."),
// restarting the service and installing the root file the server hands out.
//
// The service's home folder is CORVEX_ZT_HOME (default /var/lib/zerotier-one)
// with the token file "authtoken.secret" (readable by root alone, so an
// ordinary user reads a copy in the home folder) and the root-file folder
// "moons.d" (written through the privileged helper, elevate.h);
// its API is plain HTTP on 127.0.0.1, port 9993 (CORVEX_ZT_PORT moves it,
// for tests). Restart runs the embedded script "cmdbats/r.sh", which waits at
// most CORVEX_ZT_STOP_WAIT seconds (default 30) for the service to stop.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "ztsdk/rootfile.h"

namespace ztsdk {

using Json = nlohmann::json;

// Every UNet's network name begins with this.
inline constexpr std::string_view kUNetPrefix = "cx-unet-";
inline constexpr const char* kAuthHeader = "X-ZT1-Auth";
inline constexpr const char* kNoZnc = "NG_NO_ZNC";
// The service's token is there but this user may not read it, and the
// user's own copy is missing.
inline constexpr const char* kNoZncToken = "NG_ZNC_TOKEN";
inline constexpr const char* kStatusTimeout = "NG_ZT_STS_OUT";
// How long RebootZt and a new root file allow the service to come back.
inline constexpr std::chrono::seconds kRebootTimeout{120};
inline constexpr std::chrono::seconds kRootRestartTimeout{20};

// The service's status; only these keys are read, under the service's names.
struct ZnStatus {
  std::string ID;          // "address": the node address (vid)
  std::int64_t Clock = 0;  // "clock"
  bool Online = false;     // "online"
  std::string Version;     // "version"
};
void to_json(Json& j, const ZnStatus& s);
void from_json(const Json& j, ZnStatus& s);

// One network as the service reports it.
struct ZnNetwork {
  bool AllowDefault = false;
  bool AllowGlobal = false;
  bool AllowManaged = false;
  std::vector<std::string> AssignedAddresses;
  bool Bridge = false;
  bool BroadcastEnabled = false;
  bool DHCP = false;
  std::string ID;
  std::string MAC;
  std::int64_t MTU = 0;
  std::string Name;
  std::int64_t NetconfRevision = 0;
  std::string NetID;  // "nwid": the id used in requests
  std::string PortDeviceName;
  std::int64_t PortError = 0;
  std::string Status;
  std::string Type;

  bool OK() const { return Status == "OK"; }
};
void to_json(Json& j, const ZnNetwork& n);
void from_json(const Json& j, ZnNetwork& n);

// How this PC reaches a peer (a DTU's node): "direct" over an active
// physical path to the node itself, or "relayed" through a root; with the
// latency the service measured (-1 when it has none) and the address of
// the path it prefers ("" when relayed).
struct ZnPeerPath {
  std::string Path;
  std::int64_t Latency = -1;
  std::string Address;
};
void to_json(Json& j, const ZnPeerPath& p);
// Reads the service's peer record ("paths" with "active", "expired",
// "preferred", "address"); a record without paths is a relayed peer.
ZnPeerPath PeerPathOf(const Json& peer);
// The answer for a node the service has not seen.
inline constexpr const char* kPeerUnknown = "NG_PEER_UNKNOWN";

class ZnClient {
 public:
  virtual ~ZnClient() = default;
  virtual base::Result<ZnNetwork> Join(const std::string& nwid) = 0;
  virtual base::Result<std::string> NodeID() = 0;
  // Leaves every UNet, in the service's order, stopping at the first failure.
  virtual base::Err ResetUNet() = 0;
  // Restarts the service and waits up to timeout for it to answer again.
  virtual base::Err Restart(std::chrono::milliseconds timeout) = 0;
  // The value is the zero record when the request failed.
  virtual base::Result<ZnStatus> Status() = 0;
  // The path to a node (GET /peer/<node>); kPeerUnknown when the service
  // has no record of it.
  virtual base::Result<ZnPeerPath> PeerPath(const std::string& node) = 0;
};

// Reads the token and makes the client; the error is ReadAuthKey's.
base::Result<std::shared_ptr<ZnClient>> NewZnClient(bool debug);
// The whole token file, unchanged. When the service's file cannot be read,
// the user's copy (UserTokenFile) is taken instead. Without either the error
// is "NG_NO_ZNC" when the service's file is not there (not installed) and
// "NG_ZNC_TOKEN" when it is there but closed to this user.
base::Result<std::string> ReadAuthKey();
// Installs the root file <world id>.moon from base64 content unless a file of
// that name is already there (its content is not compared). The value tells
// whether the file was written, which calls for a service restart.
base::Result<bool> MakeRootFile(const std::string& wid, const std::string& b64);

// The service API's base URL.
std::string ServiceURL();

namespace appos {
// The service's home folder.
std::filesystem::path ZtHome();
// The root-file folder "moons.d" in the home folder.
std::filesystem::path GetRootDir();
// The user's copy of the token, which ZeroTier's command-line tool also
// reads: ".zeroTierOneAuthToken" in the home folder.
std::filesystem::path UserTokenFile();
}  // namespace appos

}  // namespace ztsdk
