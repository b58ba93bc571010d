#include "ztsdk/ztsdk.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stop_token>
#include <thread>

#include "base/process.h"
#include "base/text.h"
#include "embed/embed.h"
#include "reqwell/reqwell.h"
#include "xlog/xlog.h"
#include "ztsdk/elevate.h"
#include "ztsdk/rootfile.h"

namespace ztsdk {

namespace fs = std::filesystem;

namespace {

// Absent and null keys leave the field as it is; a key of the wrong type is a
// decoding error.
template <typename T>
void field(const Json& j, const char* key, T& out) {
  auto it = j.find(key);
  if (it != j.end() && !it->is_null()) it->get_to(out);
}

std::string sysErr(const std::string& what, int e) { return what + ": " + std::strerror(e); }

// A network id goes into the request path; anything but letters and digits
// is escaped so that no id can reach another resource of the service.
std::string pathSegment(std::string_view s) { return base::percentEncode(s); }

// Runs the script with /bin/sh in the working directory and waits for it.
std::string runScript(const std::string& name) {
  base::Command cmd;
  cmd.argv = {"/bin/sh", name};
  cmd.in = base::Input::null();
  // Standard output may be the shell's own channel; the script's chatter goes
  // to standard error.
  cmd.out = base::Output::merged();
  auto ran = base::runAndWait(cmd);
  if (!ran.ok()) return ran.err;
  if (ran.value.success()) return {};
  if (ran.value.signal) return std::string("signal: ") + ::strsignal(ran.value.signal);
  return "exit status " + std::to_string(ran.value.code);
}

// The error text of a call. A service that is not running refuses the
// connection, and the UI tells the user to start it when the text says so in
// these words; every other error keeps its own text.
std::string callErr(const reqwell::Error& e, const std::string& baseUrl, const char* method, const std::string& path) {
  if (e.kind() == reqwell::Error::Kind::Transport && e.text().find("Couldn't connect to server") != std::string::npos) {
    std::string hostPort = baseUrl.substr(baseUrl.find("//") + 2);
    return std::string(method) + " " + baseUrl + path + ": " + hostPort + ": connect: connection refused";
  }
  return e.text();
}

class znClient : public ZnClient, public std::enable_shared_from_this<znClient> {
 public:
  explicit znClient(std::shared_ptr<reqwell::RestClient> rc) : rc_(std::move(rc)) {}

  base::Result<ZnNetwork> Join(const std::string& nwid) override {
    xlog::info("join:", "nwid", nwid);
    ZnNetwork n;
    const std::string path = "/network/" + pathSegment(nwid);
    if (auto e = rc_->Post(path, nullptr, &n)) return base::Result<ZnNetwork>::Fail(err(e, "POST", path));
    return base::Result<ZnNetwork>::Ok(std::move(n));
  }

  base::Result<std::string> NodeID() override {
    auto st = Status();
    if (!st.ok()) return base::Result<std::string>::Fail(st.err);
    return base::Result<std::string>::Ok(st.value.ID);
  }

  base::Err ResetUNet() override {
    std::vector<ZnNetwork> nets;
    if (auto e = rc_->Get("/network", &nets)) return err(e, "GET", "/network");
    for (auto& n : nets) {
      if (n.Name.size() < kUNetPrefix.size() || !n.Name.starts_with(kUNetPrefix)) continue;
      xlog::info("exit:", "nwid", n.NetID);
      if (auto err = del(n.NetID); !err.empty()) return err;
    }
    return {};
  }

  base::Err Restart(std::chrono::milliseconds timeout) override {
    // An ordinary user cannot stop the service; the helper does it with
    // rights asked for once, and the wait for the service stays here.
    if (NeedsElevation()) {
      auto ran = RunHelper({"restart"});
      if (!ran.ok()) return ran.err;
      return isReady(timeout);
    }
    const std::string name = "r.sh";
    auto script = embed::file("cmdbats/" + name);
    if (!script) return "open cmdbats/" + name + ": file does not exist";
    // Owner-only: the script runs with the program's rights.
    if (auto err = WriteFileMode(name, *script, 0700); !err.empty()) return err;
    auto removeScript = [&] {
      std::error_code ec;
      if (!fs::remove(name, ec) && ec) xlog::error("remove zt restart bat err.", "err", ec.message());
    };
    if (auto err = runScript(name); !err.empty()) {
      removeScript();
      return err;
    }
    auto err = isReady(timeout);
    removeScript();
    return err;
  }

  base::Result<ZnStatus> Status() override {
    ZnStatus st;
    if (auto e = rc_->Get("/status", &st)) return base::Result<ZnStatus>::Fail(err(e, "GET", "/status"));
    return base::Result<ZnStatus>::Ok(st);
  }

  base::Result<ZnPeerPath> PeerPath(const std::string& node) override {
    using R = base::Result<ZnPeerPath>;
    const std::string path = "/peer/" + pathSegment(node);
    Json peer;
    if (auto e = rc_->Get(path, &peer)) return R::Fail(e.status() == 404 ? kPeerUnknown : err(e, "GET", path));
    return R::Ok(PeerPathOf(peer));
  }

 private:
  static constexpr std::chrono::seconds kPoll{1};

  std::string err(const reqwell::Error& e, const char* method, const std::string& path) const {
    return callErr(e, rc_->options().BaseURL, method, path);
  }

  base::Err del(const std::string& nwid) {
    const std::string path = "/network/" + pathSegment(nwid);
    return err(rc_->Del(path), "DELETE", path);
  }

  // Polls the status at once and then every second until it answers or the
  // time-out passes. The poll task is not waited for: a request in flight
  // may take long, and its late success lands in a slot nobody reads.
  base::Err isReady(std::chrono::milliseconds timeout) {
    struct Slot {
      std::mutex mu;
      std::condition_variable cv;
      bool ready = false;
    };
    auto slot = std::make_shared<Slot>();
    std::stop_source cancel;
    std::thread([self = shared_from_this(), slot, stop = cancel.get_token()] {
      while (!stop.stop_requested()) {
        ZnStatus st;
        auto e = self->rc_->Get("/status", &st);
        if (!e) {
          std::lock_guard l(slot->mu);
          slot->ready = true;
          slot->cv.notify_all();
          return;
        }
        xlog::debug("after restart check zt status fail continue check ...", "err", e.text());
        std::mutex m;
        std::condition_variable_any pause;
        std::unique_lock l(m);
        pause.wait_for(l, stop, kPoll, [] { return false; });
      }
    }).detach();

    std::unique_lock l(slot->mu);
    const bool ready = slot->cv.wait_for(l, timeout, [&] { return slot->ready; });
    cancel.request_stop();
    if (ready) {
      xlog::info("restart zt success.");
      return {};
    }
    xlog::error("restart zt timeout.");
    return kStatusTimeout;
  }

  std::shared_ptr<reqwell::RestClient> rc_;
};

}  // namespace

void to_json(Json& j, const ZnPeerPath& p) {
  j = Json{{"path", p.Path}, {"latency", p.Latency}, {"address", p.Address}};
}

ZnPeerPath PeerPathOf(const Json& peer) {
  ZnPeerPath out{"relayed", -1, ""};
  if (peer.is_object() && peer.contains("latency") && peer["latency"].is_number_integer())
    out.Latency = peer["latency"].get<std::int64_t>();
  if (!peer.is_object() || !peer.contains("paths") || !peer["paths"].is_array()) return out;
  auto flag = [](const Json& p, const char* k) { return p.contains(k) && p[k].is_boolean() && p[k].get<bool>(); };
  const Json* chosen = nullptr;
  for (auto& p : peer["paths"]) {
    if (!p.is_object() || !flag(p, "active") || flag(p, "expired")) continue;
    if (!chosen || flag(p, "preferred")) chosen = &p;
  }
  if (chosen) {
    out.Path = "direct";
    if (chosen->contains("address") && (*chosen)["address"].is_string()) out.Address = (*chosen)["address"];
  }
  return out;
}

void to_json(Json& j, const ZnStatus& s) {
  j = Json{{"address", s.ID}, {"clock", s.Clock}, {"online", s.Online}, {"version", s.Version}};
}

void from_json(const Json& j, ZnStatus& s) {
  field(j, "address", s.ID);
  field(j, "clock", s.Clock);
  field(j, "online", s.Online);
  field(j, "version", s.Version);
}

void to_json(Json& j, const ZnNetwork& n) {
  j = Json{{"allowDefault", n.AllowDefault},
           {"allowGlobal", n.AllowGlobal},
           {"allowManaged", n.AllowManaged},
           {"assignedAddresses", n.AssignedAddresses},
           {"bridge", n.Bridge},
           {"broadcastEnabled", n.BroadcastEnabled},
           {"dhcp", n.DHCP},
           {"id", n.ID},
           {"mac", n.MAC},
           {"mtu", n.MTU},
           {"name", n.Name},
           {"netconfRevision", n.NetconfRevision},
           {"nwid", n.NetID},
           {"portDeviceName", n.PortDeviceName},
           {"portError", n.PortError},
           {"status", n.Status},
           {"type", n.Type}};
}

void from_json(const Json& j, ZnNetwork& n) {
  field(j, "allowDefault", n.AllowDefault);
  field(j, "allowGlobal", n.AllowGlobal);
  field(j, "allowManaged", n.AllowManaged);
  field(j, "assignedAddresses", n.AssignedAddresses);
  field(j, "bridge", n.Bridge);
  field(j, "broadcastEnabled", n.BroadcastEnabled);
  field(j, "dhcp", n.DHCP);
  field(j, "id", n.ID);
  field(j, "mac", n.MAC);
  field(j, "mtu", n.MTU);
  field(j, "name", n.Name);
  field(j, "netconfRevision", n.NetconfRevision);
  field(j, "nwid", n.NetID);
  field(j, "portDeviceName", n.PortDeviceName);
  field(j, "portError", n.PortError);
  field(j, "status", n.Status);
  field(j, "type", n.Type);
}

namespace appos {

fs::path ZtHome() {
  const char* home = std::getenv("CORVEX_ZT_HOME");
  return (home && *home) ? fs::path(home) : fs::path("/var/lib/zerotier-one");
}

fs::path GetRootDir() { return ZtHome() / "moons.d"; }

fs::path UserTokenFile() {
  const char* home = std::getenv("HOME");
  std::string dir = home && *home ? home : "";
  if (dir.empty()) {
    if (passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) dir = pw->pw_dir;
  }
  return dir.empty() ? fs::path() : fs::path(dir) / ".zeroTierOneAuthToken";
}

}  // namespace appos

std::string ServiceURL() {
  int port = 9993;
  if (const char* p = std::getenv("CORVEX_ZT_PORT"); p && *p) {
    char* end = nullptr;
    long v = std::strtol(p, &end, 10);
    if (end && *end == '\0' && v > 0 && v < 65536) port = int(v);
  }
  return "http://127.0.0.1:" + std::to_string(port);
}

namespace {

// The whole file; the error is the system's error number.
int readWhole(const fs::path& p, std::string& out) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  out.clear();
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, std::size_t(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      int e = errno;
      ::close(fd);
      return e;
    }
  }
  ::close(fd);
  return 0;
}

}  // namespace

base::Result<std::string> ReadAuthKey() {
  const fs::path p = appos::ZtHome() / "authtoken.secret";
  std::string token;
  int e = readWhole(p, token);
  if (e == 0) {
    xlog::debug("read auth key");
    return base::Result<std::string>::Ok(std::move(token));
  }
  // The service keeps its token for root alone; an ordinary user has the
  // copy that ZeroTier's own command-line tool reads, made by hand (so a
  // line end typed with it is not part of the token).
  if (auto user = appos::UserTokenFile(); !user.empty() && readWhole(user, token) == 0) {
    while (!token.empty() && std::isspace(static_cast<unsigned char>(token.back()))) token.pop_back();
    xlog::debug("read auth key", "from", user.string());
    return base::Result<std::string>::Ok(std::move(token));
  }
  xlog::error("read auth token error:", "err", sysErr("open " + p.string(), e));
  // A token that is there but closed to this user means ZeroTier is
  // installed; the user is told how to make the copy instead.
  return base::Result<std::string>::Fail(e == ENOENT || e == ENOTDIR ? kNoZnc : kNoZncToken);
}

base::Result<std::shared_ptr<ZnClient>> NewZnClient(bool debug) {
  auto token = ReadAuthKey();
  if (!token.ok()) return base::Result<std::shared_ptr<ZnClient>>::Fail(token.err);
  reqwell::RestOptions o;
  o.Debug = debug;
  o.BaseURL = ServiceURL();
  o.AuthKey = kAuthHeader;
  o.AuthVal = token.value;
  return base::Result<std::shared_ptr<ZnClient>>::Ok(std::make_shared<znClient>(reqwell::NewRestClient(o)));
}

base::Result<bool> MakeRootFile(const std::string& wid, const std::string& b64) {
  using R = base::Result<bool>;
  // The world id names a file inside the root-file folder and nothing else.
  if (!IsPlainFileName(wid)) return R::Fail("NG_PARAM");
  const fs::path dir = appos::GetRootDir();

  auto exists = RootFileExists(dir, wid);
  if (exists.ok() && exists.value) {
    xlog::debug("zn root file exists", "wordID", wid);
    return R::Ok(false);
  }
  // The service's folder may be closed to an ordinary user; the helper then
  // looks again with the rights it is given.
  if (!exists.ok() && !NeedsElevation()) {
    xlog::error("zn root dir not exist.", "err", exists.err);
    return R::Fail(exists.err);
  }

  auto bytes = DecodeBase64(b64);
  if (!bytes.ok()) return R::Fail(bytes.err);

  if (NeedsElevation()) {
    auto ran = RunHelper({"root", wid, b64});
    if (!ran.ok()) return R::Fail(ran.err);
    if (ran.value.starts_with("exists")) {
      xlog::debug("zn root file exists", "wordID", wid);
      return R::Ok(false);
    }
    xlog::debug("make zn root file  success.");
    return R::Ok(true);
  }

  if (auto err = WriteRootFile(dir, wid, bytes.value); !err.empty()) return R::Fail(err);
  xlog::debug("make zn root file  success.");
  return R::Ok(true);
}

}  // namespace ztsdk
