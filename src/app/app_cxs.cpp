// Server access: the region the UI selects, the session token it hands over,
// and the DTU workbook upload that needs a local file.
#include "app/app.h"
#include "cxs/cxs.h"
#include "xlog/xlog.h"

namespace app {

Ack App::SetCxsAddr(const std::string& name) {
  xlog::info("[APP] set cxs addr", "name", name);
  return AckFail(cxs::registry().SetCxsAddr(name));
}

Ack App::GetCxsAddr() {
  auto addr = cxs::registry().GetCxsAddr();
  return AckOk(addr ? Json(*addr) : Json(nullptr));
}

Ack App::PutSid(const std::string& sid) {
  setSid(sid);
  return AckOk();
}

Json App::UploadDtuXls(const std::string& path) {
  const std::string ext = cxs::FileExt(path);
  xlog::info("[APP] upload dtu xls", "path", path, "ext", ext);
  if (path.empty()) return nullptr;
  if (ext != ".xlsx" && ext != ".xls") return AckFail("NG_TYPE").toJson();
  const std::string token = sid();
  if (token.empty()) return AckFail("NG_UPLOAD").toJson();

  auto res = cxs::UploadDtuXls(cxs::registry(), token, path);
  if (!res.ok()) return AckFail(res.err).toJson();
  std::string err = res.value.Ok ? "" : "NG_UPLOAD";
  xlog::debug("upload dtu xls", "ret", Json(res.value), "err", err);
  // The per-row outcomes go back also when the server refused some rows.
  return Ack{res.value.Ret, err}.toJson();
}

}  // namespace app
