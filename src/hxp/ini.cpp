/*
 * Parses INI text into lines, looks values up and edits single entries while the other lines keep
 * their raw text. parse strips the byte order mark, notes the line ending, and lets classify tag
 * each line; str puts the same pieces together again. lines_ and owner_ are parallel, so every
 * insertion into one needs the matching insertion into the other. set works on raw text and
 * classifies the result again, so a later get sees the new value.
 */
#include "hxp/ini.h"

namespace hxp {

namespace {

// A stray carriage return (a line ending in CR CR LF) counts as blank space,
// so that it reads the same before and after the file is written back.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The result is a view into the caller's text and must not outlive it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

Ini::Line Ini::classify(std::string raw) {
  Line l;
  std::string_view t = trim(raw);
  if (t.empty() || t.front() == ';' || t.front() == '#') {
    l.kind = Kind::Other;
  } else if (t.front() == '[') {
    auto close = t.find(']');
    // A "[" without "]" leaves the line as Other, so the lines below it still belong to the
    // previous section.
    if (close != std::string_view::npos) {
      l.kind = Kind::Section;
      l.name = std::string(trim(t.substr(1, close - 1)));
    }
  } else if (auto eq = t.find('='); eq != std::string_view::npos && eq > 0) {
    // Only the first "=" splits: "a=b=c" is key "a" with value "b=c". A line that begins with "="
    // has no key and stays Other.
    l.kind = Kind::Key;
    l.name = std::string(trim(t.substr(0, eq)));
    l.value = std::string(trim(t.substr(eq + 1)));
  }
  // Must come last, because t is a view into raw.
  l.raw = std::move(raw);
  return l;
}

Ini Ini::parse(std::string_view text) {
  Ini ini;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    ini.bom_ = "\xEF\xBB\xBF";
    text.remove_prefix(3);
  }
  auto firstNl = text.find('\n');
  // The first line break decides the ending for the whole document; text without any break keeps
  // the CRLF default.
  if (firstNl != std::string_view::npos && (firstNl == 0 || text[firstNl - 1] != '\r')) ini.eol_ = "\n";
  ini.finalEol_ = text.empty() || text.back() == '\n';
  std::string section;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    Line l = classify(std::string(line));
    // Updated before owner_ is filled, so a header line counts as part of the section it opens.
    if (l.kind == Kind::Section) section = l.name;
    ini.owner_.push_back(section);
    ini.lines_.push_back(std::move(l));
  }
  return ini;
}

std::optional<std::string> Ini::get(std::string_view section, std::string_view key) const {
  for (std::size_t i = 0; i < lines_.size(); ++i)
    if (lines_[i].kind == Kind::Key && sameName(owner_[i], section) && sameName(lines_[i].name, key))
      return lines_[i].value;
  return std::nullopt;
}

std::vector<std::string> Ini::sections() const {
  std::vector<std::string> out;
  for (auto& l : lines_)
    if (l.kind == Kind::Section) out.push_back(l.name);
  return out;
}

void Ini::set(std::string_view section, std::string_view key, std::string_view value) {
  const std::string newLine = std::string(key) + "=" + std::string(value);
  // First the key itself, then the end of the first matching section.
  std::size_t insertAt = std::string::npos;
  bool inSection = section.empty();
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].kind == Kind::Section) {
      // The search ends with the first matching section; a later section of the same name is not
      // looked at.
      if (inSection && insertAt != std::string::npos) break;
      inSection = sameName(lines_[i].name, section);
      if (inSection && insertAt == std::string::npos) insertAt = i + 1;
      continue;
    }
    if (!inSection) continue;
    if (lines_[i].kind == Kind::Key && sameName(lines_[i].name, key)) {
      // Keep the key's own spelling and the spacing around its "=".
      const std::string& raw = lines_[i].raw;
      // For "Mode = old" the "=" is at 5, so keep moves from 6 to 7 and the prefix "Mode = "
      // survives.
      auto keep = raw.find('=') + 1;
      while (keep < raw.size() && (raw[keep] == ' ' || raw[keep] == '\t')) ++keep;
      lines_[i] = classify(raw.substr(0, keep) + std::string(value));
      return;
    }
    // A new key goes after the section's last non-blank line, so blank lines
    // that separate it from the next section stay where they are.
    if (!trim(lines_[i].raw).empty()) insertAt = i + 1;
  }
  // Nothing but blank lines comes before the first header, so the key goes to the very top, where
  // no section claims it.
  if (section.empty() && insertAt == std::string::npos) insertAt = 0;
  if (insertAt != std::string::npos) {
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insertAt), classify(newLine));
    owner_.insert(owner_.begin() + static_cast<std::ptrdiff_t>(insertAt),
                  insertAt > 0 ? owner_[insertAt - 1] : std::string());
    return;
  }
  // A blank line sets the new section apart unless the document is empty or already ends in one.
  if (!lines_.empty() && !trim(lines_.back().raw).empty()) {
    lines_.push_back(classify(""));
    owner_.push_back(owner_.empty() ? std::string() : owner_.back());
  }
  lines_.push_back(classify("[" + std::string(section) + "]"));
  owner_.push_back(std::string(section));
  lines_.push_back(classify(newLine));
  owner_.push_back(std::string(section));
  finalEol_ = true;
}

std::string Ini::str() const {
  std::string out = bom_;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    out += lines_[i].raw;
    // The last line gets a break only if the text read had one or set appended a section.
    if (i + 1 < lines_.size() || finalEol_) out += eol_;
  }
  return out;
}

}  // namespace hxp
