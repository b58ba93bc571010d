#include "ztsdk/elevate.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/process.h"
#include "binx/binx.h"
#include "xlog/xlog.h"

namespace ztsdk {

namespace {

// pkexec's own exit statuses: the user dismissed the dialog, or no rights
// could be had at all (no agent, not authorised, program missing).
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecFailed = 127;

// Trailing line ends and spaces go first, or the text after the last newline could be empty:
// "a\nb\n" gives "b".
std::string lastLine(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  auto nl = text.rfind('\n');
  return std::string(nl == std::string_view::npos ? text : text.substr(nl + 1));
}

}  // namespace

std::string HelperPath() { return CORVEX_ZT_HELPER_PATH; }

bool NeedsElevation() { return ::geteuid() != 0; }

base::Result<std::string> RunHelper(const std::vector<std::string>& args) {
  using R = base::Result<std::string>;
  // Looked up like the user's own shell would, so the system's pkexec (a
  // setuid program) is the one that asks.
  std::string pkexec = binx::FindInPath("pkexec");
  if (pkexec.empty()) {
    xlog::error("zt helper not run", "err", kNoPkexec);
    return R::Fail(kNoPkexec);
  }
  base::Command cmd;
  cmd.argv = {pkexec, HelperPath()};
  cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
  cmd.in = base::Input::null();
  cmd.out = base::Output::capture();
  cmd.err = base::Output::capture();
  xlog::info("zt helper", "op", args.empty() ? "" : args[0]);
  auto ran = base::runCaptured(cmd);
  if (!ran.ok()) {
    xlog::error("zt helper not run", "err", ran.err);
    return R::Fail(ran.err);
  }
  const base::Captured& r = ran.value;
  const int status = r.exit.code;
  if (status == 0) return R::Ok(r.stdOut);
  std::string err;
  if (status == kPkexecDismissed) {
    err = kElevationDeclined;
  } else if (status == kPkexecFailed && r.stdErr.find("No authentication agent found") != std::string::npos) {
    err = kNoPolkitAgent;
  } else if (status == kPkexecFailed && r.stdErr.find("Not authorized") != std::string::npos) {
    err = kElevationDeclined;
  } else {
    err = lastLine(r.stdErr);
    if (err.empty()) err = status < 0 ? "zt helper ended by a signal" : "exit status " + std::to_string(status);
  }
  xlog::error("zt helper failed", "status", status, "err", err);
  return R::Fail(err);
}

}  // namespace ztsdk
