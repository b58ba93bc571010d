// Bound methods of the DTU file browser and of the OTA push: thin calls into
// dtuftp and cxftp. Transfers run as tasks of the browser and report by
// events; the OTA push runs in the bridge's call, reports progress and its
// record by events and answers its outcome when it ends.
#include "app/app.h"
#include "cxftp/cxftp.h"
#include "cxs/cxs.h"
#include "dtuftp/dtuftp.h"
#include "xlog/xlog.h"

namespace app {

namespace {

Ack fold(const base::Err& err) { return err.empty() ? AckOk() : AckFail(err); }

}  // namespace

dtuftp::Browser& App::dtuFtp() {
  std::call_once(dtuOnce_, [this] { dtu_ = std::make_shared<dtuftp::Browser>(); });
  return *dtu_;
}

Ack App::ConnectDtuFtp(const std::string& addr, const std::string& user, const std::string& password) {
  xlog::info("[APP] connect dtu ftp", "addr", addr, "user", user);
  return fold(dtuFtp().Connect(addr, user, password));
}

Json App::DisconnectDtuFtp() {
  xlog::info("[APP] disconnect dtu ftp");
  dtuFtp().Disconnect();
  return nullptr;
}

Ack App::CurrenDtuFtpDir() {
  xlog::info("[APP] current dtu ftp dir");
  auto d = dtuFtp().CurrentDir();
  if (!d.ok()) return AckFail(d.err);
  return AckOk(ftpx::toJson(d.value));
}

Ack App::EnterDtuFtpDir(const std::string& basePath, const std::string& name) {
  xlog::info("[APP] enter dtu ftp dir", "path", basePath, "name", name);
  return fold(dtuFtp().EnterDir(basePath, name));
}

Ack App::EnterDtuFtpParentDir() {
  xlog::info("[APP] enter dtu ftp parent dir");
  return fold(dtuFtp().EnterParentDir());
}

Ack App::NewDtuFtpDir(const std::string& name) {
  xlog::info("[APP] new dtu ftp dir", "name", name);
  return fold(dtuFtp().NewDir(name));
}

Ack App::DeleteDtuFtpFile(const std::string& name) {
  xlog::info("[APP] delete dtu ftp file", "name", name);
  return fold(dtuFtp().DeleteFile(name));
}

Ack App::DeleteDtuFtpDir(const std::string& name) {
  xlog::info("[APP] delete dtu ftp dir", "name", name);
  return fold(dtuFtp().DeleteDir(name));
}

Ack App::UploadDtuFtpFile(const std::string& title) {
  xlog::info("[APP] upload dtu ftp file", "title", title);
  auto* c = ctx();
  if (!c) return AckFail("NG_MAIN");
  std::string path = c->openFileDialog(title, {});
  dtuftp::Browser& b = dtuFtp();
  b.spawn([&b, c, path](std::stop_token st) {
    if (auto err = b.Upload(*c, path, st); !err.empty()) xlog::error("Upload file error:", "err", err);
  });
  return AckOk();
}

Ack App::DownloadDtuFtpFile(const std::string& name, const std::string& title) {
  xlog::info("[APP] download dtu ftp file", "name", name, "title", title);
  auto* c = ctx();
  if (!c) return AckOk();
  std::string folder = c->chooseFolderDialog(title);
  dtuftp::Browser& b = dtuFtp();
  b.spawn([&b, c, folder, name](std::stop_token st) {
    if (auto err = b.PullIntoLocal(*c, folder, name, st); !err.empty()) xlog::error("Download file error:", "err", err);
  });
  return AckOk();
}

Ack App::FtpPutOta(const std::string& user, const std::string& password, const std::string& kind,
                   const std::string& path) {
  xlog::debug("ftp put:", "user", user);
  return OnFtpPutOta(user, password, kind, path);
}

// The UI follows the push by its events, but a failure sends none: the
// answer is what tells the upload dialog to stop waiting, and why.
Ack App::OnFtpPutOta(const std::string& user, const std::string& password, const std::string& kind,
                     const std::string& path) {
  cxftp::FtpCtx fc;
  fc.ctx = ctx();
  fc.user = user;
  fc.password = password;
  if (auto addr = cxs::registry().GetCxsAddr()) fc.ftpAddr = addr->Ftp;
  auto r = cxftp::FtpPutOta(fc, path, kind);
  if (!r.ok()) return AckFail(r.err);
  return AckOk(r.value.toJson());
}

}  // namespace app
