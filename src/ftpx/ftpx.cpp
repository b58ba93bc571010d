#include "ftpx/ftpx.h"

#include <chrono>
#include <cstdio>
#include <vector>

namespace ftpx {

std::string Ext(std::string_view name) {
  // The test runs before the decrement takes effect, so the unsigned index stops at 0. "a.tar.gz"
  // gives ".gz", and ".profile" gives the whole name.
  for (std::size_t i = name.size(); i-- > 0;) {
    char c = name[i];
    if (c == '/' || c == '\\') break;
    if (c == '.') return std::string(name.substr(i));
  }
  return {};
}

std::string cleanPath(std::string_view p) {
  if (p.empty()) return ".";
  bool rooted = p[0] == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i <= p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view seg = p.substr(i, j - i);
    i = j + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // ".." removes the last real segment. With none left it is kept in a relative path and
      // dropped at the root: "a/../../b" gives "../b", "/../b" gives "/b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(seg);
      }
      continue;
    }
    parts.push_back(seg);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  if (out.empty()) return ".";
  return out;
}

std::string joinPath(std::string_view a, std::string_view b) {
  // cleanPath would turn this into ".", so two empty parts are answered here with "".
  if (a.empty() && b.empty()) return {};
  if (a.empty()) return cleanPath(b);
  if (b.empty()) return cleanPath(a);
  std::string s(a);
  s += '/';
  s += b;
  return cleanPath(s);
}

std::string rfc3339(const std::optional<Stamp>& t, int offsetSec) {
  if (!t) return "0001-01-01T00:00:00Z";
  using namespace std::chrono;
  std::int64_t local = t->sec + offsetSec;
  // Division rounds towards zero, so times before 1970 are shifted to round down. For -1 this
  // gives day -1 and a rest of 86399, which is 23:59:59 on 1969-12-31.
  std::int64_t days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  std::int64_t rest = local - days * 86400;
  year_month_day ymd{sys_days{std::chrono::days{days}}};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), static_cast<int>(rest / 3600),
                static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
  std::string out = buf;
  // 500000000 becomes ".5". A value above 0 has a nonzero digit, which stops the trimming before
  // it reaches the dot.
  if (t->nsec > 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%09d", t->nsec);
    std::string f = frac;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  if (offsetSec == 0) {
    out += 'Z';
  } else {
    int off = offsetSec < 0 ? -offsetSec : offsetSec;
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", offsetSec < 0 ? '-' : '+', off / 3600, off / 60 % 60);
    out += buf;
  }
  return out;
}

DirFile toDirFile(const Entry& e) {
  DirFile f;
  f.name = e.name;
  switch (e.type) {
    case EntryType::File:
      f.type = "file";
      break;
    case EntryType::Folder:
      f.type = "folder";
      break;
    case EntryType::Link:
      f.type = "link";
      break;
  }
  f.size = e.size;
  f.updatedAt = e.time;
  f.ext = Ext(e.name);
  return f;
}

nlohmann::json toJson(const DirFile& f) {
  nlohmann::json j = nlohmann::json::object();
  if (!f.name.empty()) j["name"] = f.name;
  if (!f.type.empty()) j["type"] = f.type;
  // A size of 0 is left out like the empty strings, while updated_at is written even when the
  // stamp is missing.
  if (f.size != 0) j["size"] = f.size;
  j["updated_at"] = rfc3339(f.updatedAt);
  if (!f.ext.empty()) j["ext"] = f.ext;
  return j;
}

nlohmann::json toJson(const Dir& d) {
  nlohmann::json j = nlohmann::json::object();
  if (!d.path.empty()) j["path"] = d.path;
  if (!d.dirFile.empty()) {
    nlohmann::json list = nlohmann::json::array();
    for (auto& f : d.dirFile) list.push_back(toJson(f));
    j["dir_file"] = std::move(list);
  }
  return j;
}

}  // namespace ftpx
