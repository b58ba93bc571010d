// Bound methods of the engineering tool and of other programs the user starts.
#include <array>

#include "app/app.h"
#include "binx/binx.h"
#include "hxp/hxp.h"
#include "xlog/xlog.h"

namespace app {

namespace {

// Content types of the programs a desktop can start: executables and
// position-independent executables, shell scripts, AppImages and Windows
// programs (whatever their name's case).
constexpr std::array<const char*, 6> kProgramTypes = {"application/x-executable", "application/x-pie-executable",
                                                      "application/x-sharedlib",  "application/x-shellscript",
                                                      "application/vnd.appimage", "application/x-ms-dos-executable"};

}  // namespace

Ack App::OpenHX(const std::string& root, const std::string& ip) {
  xlog::debug("open hx", "path", root, "ip", ip);
  if (ip.empty()) return AckErr("NG_PARAM");
  if (auto err = hxp::OpenHX(root, ip); !err.empty()) return AckErr(err);
  return AckOk();
}

Ack App::OpenHXView(const std::string& root, const std::string& ip, const std::string& password) {
  xlog::info("[APP] open hx view", "path", root, "ip", ip);
  if (auto err = hxp::OpenHXView(root, ip, password); !err.empty()) return AckErr(err);
  return AckOk();
}

Ack App::OpenExeBin(const std::string& path) {
  xlog::info("[APP] open bin", "path", path);
  auto bin = binx::NEW(path);
  if (!bin.ok()) return AckFail(bin.err);
  return Ack{nullptr, bin.value.Open(true)};
}

Ack App::GetBinPath() {
  auto* c = ctx();
  if (!c) return AckErr("NG_MAIN");
  // PLC software may be a Windows program (started through Wine) or a
  // native one, which has no name extension; the entry shown first offers
  // both, the Windows programs alone are one choice away.
  const host::FileFilter programs{"Programs", "*.exe",
                                  std::vector<std::string>(kProgramTypes.begin(), kProgramTypes.end())};
  return AckOk(c->openFileDialog("", {programs, {"Exe (*.exe)", "*.exe", {}}}));
}

Ack App::GetHxpLocales(const std::string& root) {
  auto r = hxp::GetHxpLocales(root);
  if (!r.ok()) return AckFail(r.err);
  return AckOk(Json(r.value));
}

}  // namespace app
