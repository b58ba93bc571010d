// Bound methods of the local ZeroTier service: node address, joining and
// leaving the remote-access networks, restart, root file and status.
#include "app/app.h"
#include "xlog/xlog.h"
#include "ztsdk/ztsdk.h"

namespace app {

Ack App::ZnVid() {
  if (!znc_) return AckErr(err_);
  auto vid = znc_->NodeID();
  if (!vid.ok()) return AckErr(vid.err);
  xlog::debug("get node id success", "vid", vid.value);
  return AckOk(vid.value);
}

Ack App::ZnJoin(const std::string& nwid) {
  if (!znc_) return AckErr(err_);
  auto net = znc_->Join(nwid);
  if (!net.ok()) return AckErr(net.err);
  xlog::debug("join net success", "nwid", nwid);
  return AckOk(Json(net.value));
}

Ack App::ResetUNet() {
  if (!znc_) return AckErr(err_);
  if (auto err = znc_->ResetUNet(); !err.empty()) return AckErr(err);
  xlog::debug("reset-unet success.");
  return AckOk();
}

Ack App::RebootZt() {
  if (!znc_) return AckFail(err_);
  xlog::info("[APP] reboot zt");
  if (auto err = znc_->Restart(ztsdk::kRebootTimeout); !err.empty()) return AckFail(err);
  return AckOk();
}

Ack App::MakeZnRoot(const std::string& wid, const std::string& content) {
  if (!znc_) return AckErr(err_);
  xlog::info("[APP] make zn root file", "wid", wid);
  auto written = ztsdk::MakeRootFile(wid, content);
  if (!written.ok()) return AckErr(written.err);
  // The service reads its roots at start; an unchanged file needs no restart.
  if (written.value) {
    if (auto err = znc_->Restart(ztsdk::kRootRestartTimeout); !err.empty()) return AckErr(err);
    xlog::debug("make zn root file and restart success.");
  }
  return AckOk();
}

Ack App::GetZtPeerPath(const std::string& node) {
  // Asked again and again while the page is open: a peer not yet seen is
  // the everyday answer, not an error worth a log line.
  if (!znc_) return AckFail(err_);
  auto p = znc_->PeerPath(node);
  if (!p.ok()) return AckFail(p.err);
  return AckOk(Json(p.value));
}

Ack App::GetZtStatus() {
  // The status page reads the record's fields, so it gets the zero record
  // together with any error.
  if (!znc_) return Ack{Json(ztsdk::ZnStatus{}), err_};
  auto st = znc_->Status();
  return Ack{Json(st.value), st.err};
}

}  // namespace app
