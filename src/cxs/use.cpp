/*
 * Parses an address string into a server list and publishes one entry, picked by name, together
 * with its REST client. SetCxsAddr searches the list UseCxsApi stored last; storing a new list
 * leaves the current selection alone. Readers load whole snapshots.
 */
#include <cstdlib>

#include "cxs/cxs.h"
#include "xlog/xlog.h"

namespace cxs {

void to_json(Json& j, const CxsAddr& a) { j = Json{{"name", a.Name}, {"api", a.Api}, {"ftp", a.Ftp}}; }

void from_json(const Json& j, CxsAddr& a) {
  a.Name = j.value("name", "");
  a.Api = j.value("api", "");
  a.Ftp = j.value("ftp", "");
}

namespace {
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    auto pos = s.find(sep, start);
    // Empty pieces are kept: "a||" gives "a", "", "", and "" gives one empty piece.
    out.push_back(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) return out;
    start = pos + 1;
  }
}
}  // namespace

base::Err Registry::UseCxsApi(std::string_view addr) {
  xlog::info("use cxs api", "addr", addr);
  auto list = std::make_shared<std::vector<CxsAddr>>();
  for (auto piece : split(addr, ',')) {
    if (piece.empty()) continue;
    auto f = split(piece, '|');
    // "a|b|" passes with an empty third field; "a|b" refuses the whole string and keeps the former
    // list.
    if (f.size() != 3) return "NG_CXS_ADDR_LEN";
    list->push_back(CxsAddr{std::string(f[0]), std::string(f[1]), std::string(f[2])});
  }
  if (list->empty()) return "NG_CXS_ADDR";
  list_.store(std::move(list));
  return {};
}

base::Err Registry::SetCxsAddr(std::string_view name) {
  auto list = list_.load();
  for (auto& a : *list) {
    // With duplicate names the first entry wins.
    if (a.Name != name) continue;
    const char* dbg = std::getenv("CXS_API_LOG");
    reqwell::RestOptions o;
    o.Debug = dbg && *dbg;
    o.BaseURL = a.Api + "/" + "cxs";
    auto sel = std::make_shared<Selection>();
    sel->addr = a;
    sel->client = reqwell::NewRestClient(std::move(o));
    // Stored only once complete, so no reader pairs a new address with an old client.
    sel_.store(std::move(sel));
    return {};
  }
  return "unknown cxs addr";
}

std::shared_ptr<const CxsAddr> Registry::GetCxsAddr() const {
  auto sel = sel_.load();
  if (!sel) return nullptr;
  // Shares ownership of the whole selection, so the address outlives a later switch.
  return std::shared_ptr<const CxsAddr>(sel, &sel->addr);
}

std::shared_ptr<reqwell::RestClient> Registry::client() const {
  auto sel = sel_.load();
  return sel ? sel->client : nullptr;
}

std::vector<CxsAddr> Registry::list() const { return *list_.load(); }

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace cxs
