// Any listing text, line by line through the MLSD, Unix and DOS readers: an
// entry that is read has a name taken from the line, an extension that ends
// that name and a well-formed time; path cleaning is stable and never climbs
// above the root.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ftpx/ftpx.h"
#include "ftpx/listing.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// 2024-06-15T12:00:00Z, so year-less Unix times are stable between runs.
constexpr std::int64_t kNow = 1718452800;

void use(const std::optional<ftpx::Entry>& e, std::string_view line) {
  if (!e) return;
  check(!e->name.empty());
  check(line.find(e->name) != std::string_view::npos);
  ftpx::DirFile f = ftpx::toDirFile(*e);
  check(f.ext.empty() || (f.ext[0] == '.' && f.name.size() >= f.ext.size() &&
                          f.name.compare(f.name.size() - f.ext.size(), f.ext.size(), f.ext) == 0));
  std::string t = ftpx::rfc3339(e->time);
  check(t.size() >= 20 && t[4] == '-' && t[10] == 'T' && t.back() == 'Z');
  auto j = ftpx::toJson(f);
  check(j.contains("updated_at"));
  (void)j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// No "." or empty parts, and a rooted path has no ".." at all.
void checkClean(const std::string& p) {
  if (p == "/" || p == ".") return;
  bool rooted = !p.empty() && p[0] == '/';
  std::size_t i = rooted ? 1 : 0;
  bool climbing = !rooted;  // a relative path may start with ".." parts only
  while (i <= p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string_view seg(p.data() + i, j - i);
    check(!seg.empty() && seg != ".");
    if (seg == "..") {
      check(climbing);
    } else {
      climbing = false;
    }
    i = j + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    use(ftpx::parseMlsdLine(line), line);
    use(ftpx::parseUnixLine(line, kNow), line);
    use(ftpx::parseDosLine(line), line);

    std::string clean = ftpx::cleanPath(line);
    check(ftpx::cleanPath(clean) == clean);
    checkClean(clean);
  }
  return 0;
}
