#include <expat.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/config.h"
#include "hxp/hxp.h"
#include "xlog/xlog.h"

namespace hxp {

namespace {

struct Decoder {
  XML_Parser parser = nullptr;
  Locales out;
  std::vector<std::string> path;  // open elements from the root
  std::vector<Locale>* list = nullptr;
  Locale cur;
  bool inString = false;
  std::string err;

  // Keeps the first error only. XML_FALSE makes the stop final, so XML_Parse returns with an error
  // status.
  void fail(std::string e) {
    if (err.empty()) err = std::move(e);
    XML_StopParser(parser, XML_FALSE);
  }

  static void onStart(void* ud, const XML_Char* name, const XML_Char** attrs) {
    auto* d = static_cast<Decoder*>(ud);
    std::string n = name;
    if (d->path.empty() && n != "SysReg") {
      d->fail("expected element type <SysReg> but have <" + n + ">");
      return;
    }
    d->path.push_back(n);
    if (d->path.size() == 3 && d->path[1] == "Strings") {
      if (n == "CHS")
        d->list = &d->out.CHs;
      else if (n == "ENG")
        d->list = &d->out.ENs;
      else
        d->list = nullptr;
    }
    if (d->path.size() == 4 && d->list && n == "string") {
      d->inString = true;
      d->cur = Locale{};
      for (int i = 0; attrs[i]; i += 2) {
        std::string_view key = attrs[i], val = attrs[i + 1];
        if (key == "Name") {
          d->cur.Name = std::string(val);
        } else if (key == "ID") {
          std::string_view t = val;
          while (!t.empty() && std::strchr(" \t\r\n", t.front())) t.remove_prefix(1);
          while (!t.empty() && std::strchr(" \t\r\n", t.back())) t.remove_suffix(1);
          if (t.empty()) continue;
          if (t.front() == '+') t.remove_prefix(1);
          long long v = 0;
          auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
          if (ec != std::errc() || p != t.data() + t.size()) {
            d->fail("string ID \"" + std::string(val) + "\" is not an integer");
            return;
          }
          d->cur.ID = v;
        }
      }
    }
  }

  static void onEnd(void* ud, const XML_Char*) {
    auto* d = static_cast<Decoder*>(ud);
    if (d->path.size() == 4 && d->inString) {
      d->list->push_back(std::move(d->cur));
      d->inString = false;
    }
    if (d->path.size() == 3) d->list = nullptr;
    // expat may still report the end of an empty element after a stop. A wrong root such as
    // <Other/> was never pushed, so the path can be empty here.
    if (!d->path.empty()) d->path.pop_back();
  }

  // expat may deliver one text in several pieces, for instance around an entity, hence the append.
  static void onText(void* ud, const XML_Char* s, int len) {
    auto* d = static_cast<Decoder*>(ud);
    // Only text directly inside <string> is its value.
    if (d->inString && d->path.size() == 4) d->cur.Value.append(s, static_cast<std::size_t>(len));
  }
};

}  // namespace

base::Result<Locales> ParseLocales(std::string_view xml) {
  Decoder d;
  d.parser = XML_ParserCreate(nullptr);
  if (!d.parser) return base::Result<Locales>::Fail("xml: out of memory");
  XML_SetUserData(d.parser, &d);
  XML_SetElementHandler(d.parser, &Decoder::onStart, &Decoder::onEnd);
  XML_SetCharacterDataHandler(d.parser, &Decoder::onText);
  auto st = XML_Parse(d.parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE);
  // A stop made by fail also gives an error status; its own message must not be replaced by
  // expat's. The parser's details have to be read before it is freed.
  if (st != XML_STATUS_OK && d.err.empty())
    d.err = "XML syntax error on line " + std::to_string(XML_GetCurrentLineNumber(d.parser)) + ": " +
            XML_ErrorString(XML_GetErrorCode(d.parser));
  XML_ParserFree(d.parser);
  if (!d.err.empty()) return base::Result<Locales>::Fail(d.err);
  return base::Result<Locales>::Ok(std::move(d.out));
}

base::Result<std::map<std::string, std::string>> GetHxpLocales(const std::string& root) {
  using R = base::Result<std::map<std::string, std::string>>;
  auto path = std::filesystem::path(root) / kTextTable;
  std::ifstream in(path, std::ios::binary);
  if (!in) return R::Fail("open " + path.string() + ": " + std::strerror(errno));
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return R::Fail("read " + path.string() + ": " + std::strerror(errno));
  std::string xml = ss.str();
  // XML_Parse takes its length as an int, so the size is bounded before ParseLocales narrows it.
  if (xml.size() > static_cast<std::size_t>(INT32_MAX)) return R::Fail("read " + path.string() + ": file too large");

  auto locales = ParseLocales(xml);
  if (!locales.ok()) return R::Fail(locales.err);
  const std::string edition = config::get("APP_LOCALE");
  xlog::info("get hxp langs", "lang", edition);
  const auto& list = edition == "GLOBAL" ? locales.value.ENs : locales.value.CHs;
  std::map<std::string, std::string> out;
  for (auto& l : list) out[l.Name] = l.Value;
  return R::Ok(std::move(out));
}

}  // namespace hxp
