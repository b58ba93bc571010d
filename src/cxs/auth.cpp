#include "cxs/cxs.h"

namespace cxs {

base::Err ReleaseVpn(const Registry& reg, const std::string& sid) {
  // Before the UI selected a server there is no session to release.
  auto sel = reg.selection();
  if (!sel) return {};
  sel->client->SetMoreOption([&](reqwell::HttpClient& h) { h.setHeader("K-Token", sid); });
  return sel->client->Post("/release-vpn", nullptr).text();
}

}  // namespace cxs
