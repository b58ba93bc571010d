#include "hxpvars/hxpvars.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <shared_mutex>

#include "base/fd.h"
#include "embed/embed.h"
#include "xlog/xlog.h"

namespace hxpvars {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

struct State {
  std::mutex libMu;
  std::shared_ptr<dllx::Dllx> lib;   // absent when start-up could not write the file
  std::string useErr = "NG_NO_DLL";  // what calls answer while lib is absent

  std::mutex connectMu;  // one connect at a time, from its close to its new session
  std::shared_mutex sessionMu;
  bool open = false;
  HxpSession session;
};
State& st() {
  static State* s = new State;  // the library's threads may call back during exit
  return *s;
}

// The context the library's messages go to. A message being handed on
// holds it shared, so that once Shutdown has cleared it no message still
// uses the old one (whose owner may then destroy it).
std::shared_mutex gCtxMu;
host::Context* gCtx = nullptr;  // guarded by gCtxMu

// The library calls this on its own threads.
void onWatchMsg(std::int32_t code, const char* text) {
  std::string msg = text ? text : "";
  xlog::info("[HxpWatch] receive hxp var watch msg", "code", code);
  json value = msg;
  try {
    (void)value.dump();
  } catch (const json::exception&) {
    // A host's text that is not UTF-8 is passed on repaired rather than lost.
    value = json::parse(json(msg).dump(-1, ' ', false, json::error_handler_t::replace));
  }
  std::shared_lock lock(gCtxMu);
  if (gCtx) gCtx->emit(kEvent, json::array({code, std::move(value)}));
}

std::shared_ptr<dllx::Dllx> lib(std::string& err) {
  std::lock_guard lock(st().libMu);
  if (!st().lib) err = st().useErr;
  return st().lib;
}

base::Err call(const char* proc, const std::vector<dllx::Word>& args, dllx::Word* r1 = nullptr) {
  std::string err;
  auto l = lib(err);
  if (!l) return err;
  auto r = l->Call(proc, args);
  if (r1) *r1 = r.r1;
  return r.err;
}

// Without the library every call answers start-up's error, session or not.
base::Err libErr() {
  std::string err;
  lib(err);
  return err;
}

dllx::Word word(const void* p) { return reinterpret_cast<dllx::Word>(p); }

// Whole numbers are written without a fraction, at any depth.
json wholeNumbers(const json& v) {
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.2e18) return static_cast<std::int64_t>(d);
    return v;
  }
  if (v.is_array() || v.is_object()) {
    json out = v;
    for (auto& e : out) e = wholeNumbers(e);
    return out;
  }
  return v;
}

base::Err writeFileReplacing(const fs::path& path, std::string_view data) {
  // Written beside and renamed over: a process that has the old file
  // loaded keeps its copy intact, and the file is never seen half written.
  const fs::path tmp = path.string() + ".new";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (fd < 0) return std::strerror(errno);
  if (const int e = base::writeAll(fd, data)) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::strerror(e);
  }
  ::fchmod(fd, 0755);
  if (::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    return std::strerror(e);
  }
  return {};
}

}  // namespace

base::Err UseDLL() {
  base::Err err;
  const std::string name = std::string("dll/") + kLibName;
  const fs::path path = fs::path("etc") / "dll" / kLibName;
  auto data = embed::file(name);
  if (!data) {
    err = "no embedded " + name;
  } else {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec)
      err = ec.message();
    else
      err = writeFileReplacing(path, *data);
  }
  std::lock_guard lock(st().libMu);
  if (!err.empty()) {
    st().lib.reset();
    st().useErr = err;
    xlog::error("Use Hxp IxIv  dll", "err", err);
    return err;
  }
  // Kept absolute: the library is the one written here, whatever the
  // working directory is when it is first loaded.
  st().lib = dllx::NewLazyDLL(fs::absolute(path).string());
  st().useErr.clear();
  xlog::info("Use Hxp IxIv  dll ok");
  return {};
}

void UseLib(std::shared_ptr<dllx::Dllx> l) {
  std::lock_guard lock(st().libMu);
  st().lib = std::move(l);
  st().useErr = st().lib ? "" : "NG_NO_DLL";
}

base::Err CloseHxpSession() {
  if (auto err = libErr(); !err.empty()) return err;
  std::unique_lock lock(st().sessionMu);
  if (!st().open) return {};
  xlog::info("[IxIV] CloseHxpSession", "sid", st().session.sid);
  auto err = call("HxpWatch_DisConnectHost", {st().session.sid});
  st().open = false;
  st().session = {};
  return err;
}

base::Result<std::uint32_t> ConnectHxpHost(host::Context* ctx, const std::string& host) {
  if (host.find('\0') != std::string::npos) return base::Result<std::uint32_t>::Fail(std::strerror(EINVAL));
  std::lock_guard connecting(st().connectMu);
  if (auto err = CloseHxpSession(); !err.empty()) return base::Result<std::uint32_t>::Fail(err);
  {
    std::unique_lock lock(gCtxMu);
    gCtx = ctx;
  }
  dllx::Word r1 = 0;
  auto err =
      call("HxpWatch_ConnectHost", {word(host.c_str()), word(reinterpret_cast<const void*>(&onWatchMsg)), 1}, &r1);
  const auto id = static_cast<std::uint32_t>(r1);  // the procedure answers 32 bits
  if (err.empty()) {
    std::unique_lock lock(st().sessionMu);
    st().open = true;
    st().session = {id, host};
  }
  return base::Result<std::uint32_t>{id, err};
}

base::Err FetchHxpVars() {
  if (auto err = libErr(); !err.empty()) return err;
  std::shared_lock lock(st().sessionMu);
  if (!st().open) return {};
  return call("HxpWatch_FetchVars", {st().session.sid});
}

std::string RegisterText(std::int64_t freq, const json& ids) {
  return "{\"freq\":" + std::to_string(freq) + ",\"vars\":" + (ids.is_array() ? ids.dump() : "null") + "}";
}

std::string WriteText(const json& values) {
  return wholeNumbers(values).dump(-1, ' ', false, json::error_handler_t::replace);
}

base::Err RegisterHxpVars(std::int64_t freq, const json& ids) {
  if (auto err = libErr(); !err.empty()) return err;
  std::shared_lock lock(st().sessionMu);
  if (!st().open) return {};
  const std::string text = RegisterText(freq, ids);
  return call("HxpWatch_ReadVar", {st().session.sid, word(text.c_str())});
}

base::Err WriteHxpVars(const json& values) {
  if (auto err = libErr(); !err.empty()) return err;
  std::shared_lock lock(st().sessionMu);
  if (!st().open) return {};
  const std::string text = WriteText(values);
  return call("HxpWatch_WriteVar", {st().session.sid, word(text.c_str())});
}

void Shutdown() {
  std::lock_guard connecting(st().connectMu);
  {
    std::unique_lock lock(gCtxMu);
    gCtx = nullptr;
  }
  if (auto err = CloseHxpSession(); !err.empty()) xlog::warn("[IxIV] close on shutdown", "err", err);
}

bool Session(HxpSession& out) {
  std::shared_lock lock(st().sessionMu);
  if (st().open) out = st().session;
  return st().open;
}

}  // namespace hxpvars
