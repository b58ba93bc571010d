#include "cxs/cxs.h"

namespace cxs {

void to_json(Json& j, const HttpRet& r) { j = Json{{"ok", r.Ok}, {"result", r.Ret}}; }

// Keys the server leaves out keep their previous values.
void from_json(const Json& j, HttpRet& r) {
  if (!j.is_object()) return;
  if (auto it = j.find("ok"); it != j.end() && it->is_boolean()) r.Ok = it->get<bool>();
  if (auto it = j.find("result"); it != j.end()) r.Ret = *it;
}

std::string FileExt(std::string_view path) {
  auto dot = path.find_last_of('.');
  if (dot == std::string_view::npos) return "";
  if (path.find_first_of("/\\", dot) != std::string_view::npos) return "";
  return std::string(path.substr(dot));
}

base::Result<HttpRet> UploadDtuXls(const Registry& reg, const std::string& sid, const std::string& path) {
  using R = base::Result<HttpRet>;
  auto sel = reg.selection();
  if (!sel) return R::Fail("NG_CXS_ADDR");

  HttpRet ret;
  std::string err;
  // The token goes onto the shared client, so the raw request built on it
  // carries it like every later call.
  sel->client->SetMoreOption([&](reqwell::HttpClient& h) {
    h.setHeader("K-Token", sid);
    auto res = h.newRequest().file("f", path).send("PUT", "/ctl/dtus-xls");
    if (!res.ok()) {
      err = res.err;
      return;
    }
    const auto& r = res.value;
    if (r.status < 200 || r.status > 299) return;
    if (r.header("Content-Type").find("json") == std::string::npos) return;
    Json j = Json::parse(r.body, nullptr, false);
    if (!j.is_discarded()) from_json(j, ret);
  });
  if (!err.empty()) return R::Fail(std::move(err));
  return R::Ok(std::move(ret));
}

}  // namespace cxs
