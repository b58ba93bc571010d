#include "ztsdk/ztsdk.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stop_token>
#include <thread>

#include "embed/embed.h"
#include "reqwell/reqwell.h"
#include "xlog/xlog.h"

extern char** environ;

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
std::string pathSegment(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Writes the whole buffer to a new file; the file is created with mode and
// an existing one (never followed through a link) is replaced.
std::string writeFileMode(const fs::path& p, std::string_view data, mode_t mode) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return sysErr("open " + p.string(), errno);
  std::string err;
  if (::fchmod(fd, mode) != 0) err = sysErr("chmod " + p.string(), errno);
  for (std::size_t off = 0; err.empty() && off < data.size();) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = sysErr("write " + p.string(), errno);
      break;
    }
    off += std::size_t(n);
  }
  if (::close(fd) != 0 && err.empty()) err = sysErr("close " + p.string(), errno);
  return err;
}

// Runs the script with /bin/sh in the working directory and waits for it.
std::string runScript(const std::string& name) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // Standard output may be the shell's own channel; the script's chatter goes
  // to standard error.
  posix_spawn_file_actions_adddup2(&fa, 2, 1);
  std::string sh = "/bin/sh";
  std::vector<char*> argv = {sh.data(), const_cast<char*>(name.c_str()), nullptr};
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, sh.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return sysErr("fork/exec " + sh, rc);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return sysErr("wait", errno);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFSIGNALED(status)) return std::string("signal: ") + ::strsignal(WTERMSIG(status));
  return "exit status " + std::to_string(WEXITSTATUS(status));
}

// The error text of a call. A service that is not running refuses the
// connection, and the UI tells the user to start it when the text says so in
// these words; every other error keeps its own text.
std::string callErr(const reqwell::Error& e, const std::string& baseUrl, const char* method,
                    const std::string& path) {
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
    const std::string name = "r.sh";
    auto script = embed::file("cmdbats/" + name);
    if (!script) return "open cmdbats/" + name + ": file does not exist";
    // Owner-only: the script runs with the program's rights.
    if (auto err = writeFileMode(name, *script, 0700); !err.empty()) return err;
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

base::Result<std::string> ReadAuthKey() {
  const fs::path p = appos::ZtHome() / "authtoken.secret";
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  if (in) ss << in.rdbuf();
  if (!in || in.bad()) {
    std::string err = sysErr("open " + p.string(), errno);
    xlog::error("read auth token error:", "err", err);
    return base::Result<std::string>::Fail(kNoZnc);
  }
  xlog::debug("read auth key");
  return base::Result<std::string>::Ok(ss.str());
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

base::Result<std::string> DecodeBase64(std::string_view in) {
  using R = base::Result<std::string>;
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  int quad[4];
  int n = 0;
  std::size_t pos = 0, quadStart = 0;
  bool ended = false;
  for (; pos < in.size(); ++pos) {
    char c = in[pos];
    if (c == '\r' || c == '\n') continue;
    auto bad = [&] { return R::Fail("illegal base64 data at input byte " + std::to_string(pos)); };
    if (ended) return bad();
    if (n == 0) quadStart = pos;
    if (c == '=') {
      // Padding only in the last two places of a final group.
      if (n < 2) return bad();
      if (n == 2) {
        std::size_t q = pos + 1;
        while (q < in.size() && (in[q] == '\r' || in[q] == '\n')) ++q;
        if (q >= in.size() || in[q] != '=') return R::Fail("illegal base64 data at input byte " + std::to_string(q));
        pos = q;
      }
      out += char((quad[0] << 2) | (quad[1] >> 4));
      if (n == 3) out += char(((quad[1] & 15) << 4) | (quad[2] >> 2));
      n = 0;
      ended = true;
      continue;
    }
    int v = val(c);
    if (v < 0) return bad();
    quad[n++] = v;
    if (n == 4) {
      out += char((quad[0] << 2) | (quad[1] >> 4));
      out += char(((quad[1] & 15) << 4) | (quad[2] >> 2));
      out += char(((quad[2] & 3) << 6) | quad[3]);
      n = 0;
    }
  }
  if (n != 0) return R::Fail("illegal base64 data at input byte " + std::to_string(quadStart));
  return R::Ok(std::move(out));
}

base::Result<bool> MakeRootFile(const std::string& wid, const std::string& b64) {
  using R = base::Result<bool>;
  // The world id names a file inside the root-file folder and nothing else.
  if (wid.empty() || wid == "." || wid == ".." || wid.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
    return R::Fail("NG_PARAM");
  const fs::path dir = appos::GetRootDir();
  const fs::path path = dir / (wid + ".moon");

  std::error_code ec;
  auto st = fs::symlink_status(path, ec);
  if (!ec && fs::exists(st)) {
    xlog::debug("zn root file exists", "wordID", wid);
    return R::Ok(false);
  }
  if (ec && ec != std::errc::no_such_file_or_directory) {
    xlog::error("zn root dir not exist.", "err", ec.message());
    return R::Fail(ec.message());
  }

  auto bytes = DecodeBase64(b64);
  if (!bytes.ok()) return R::Fail(bytes.err);

  // Missing folders are made one by one so each gets mode 0755.
  fs::path made;
  for (auto& part : dir) {
    made /= part;
    if (made == made.root_path()) continue;
    if (::mkdir(made.c_str(), 0755) != 0 && errno != EEXIST) return R::Fail(sysErr("mkdir " + made.string(), errno));
  }

  // Written beside and renamed into place: a half-written root file would
  // count as installed and never be replaced.
  const fs::path tmp = dir / ("." + wid + ".moon.tmp");
  if (auto err = writeFileMode(tmp, bytes.value, 0644); !err.empty()) {
    fs::remove(tmp, ec);
    return R::Fail(err);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    std::string err = sysErr("rename " + path.string(), errno);
    fs::remove(tmp, ec);
    return R::Fail(err);
  }
  xlog::debug("make zn root file  success.");
  return R::Ok(true);
}

}  // namespace ztsdk
