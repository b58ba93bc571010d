#include "ftpx/listing.h"

#include <array>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstring>
#include <vector>

#include "base/text.h"

namespace ftpx {

namespace {

bool isDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

template <typename T>
std::optional<T> toNumber(std::string_view s) {
  // from_chars alone would take a leading minus for a signed type and stop quietly at the first
  // non-digit. Checking the digits first refuses both, and a value too large for T comes back as
  // an error below.
  if (!isDigits(s)) return std::nullopt;
  T v{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (base::asciiLower(a[i]) != base::asciiLower(b[i])) return false;
  return true;
}

bool isSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view trimLineEnd(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// The text is a view into the line, so a token must not outlive it. The end offset lets a parser
// take the name from the raw line, where its inner spaces are intact.
struct Token {
  std::string_view text;
  std::size_t end;  // offset just past the token in the line
};

std::vector<Token> tokenize(std::string_view s) {
  std::vector<Token> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && isSpace(s[i])) ++i;
    if (i >= s.size()) break;
    std::size_t b = i;
    while (i < s.size() && !isSpace(s[i])) ++i;
    out.push_back({s.substr(b, i - b), i});
  }
  return out;
}

int monthOf(std::string_view s) {
  static constexpr std::array<std::string_view, 12> names = {"jan", "feb", "mar", "apr", "may", "jun",
                                                             "jul", "aug", "sep", "oct", "nov", "dec"};
  for (std::size_t i = 0; i < names.size(); ++i)
    if (iequals(s, names[i])) return static_cast<int>(i) + 1;
  return 0;
}

// "HH:MM" into hours and minutes.
bool parseClock(std::string_view s, int& h, int& m) {
  auto colon = s.find(':');
  if (colon == std::string_view::npos) return false;
  auto hh = toNumber<int>(s.substr(0, colon));
  auto mm = toNumber<int>(s.substr(colon + 1));
  // The hour may have one digit but the minutes need two: "9:05" passes and "9:5" does not. h and
  // m are written only after every check has passed.
  if (!hh || !mm || *hh > 23 || *mm > 59 || s.size() - colon - 1 != 2) return false;
  h = *hh;
  m = *mm;
  return true;
}

}  // namespace

std::optional<std::int64_t> civilToEpoch(int year, int month, int day, int hour, int minute, int second) {
  using namespace std::chrono;
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  // Second 60 is let through for leap seconds and runs into the next minute, so 23:59:60 equals
  // 00:00:00 of the following day.
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60) return std::nullopt;
  year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                     std::chrono::day{static_cast<unsigned>(day)}};
  // The range check above lets through days their month lacks, such as 30 February; ok() refuses
  // those.
  if (!ymd.ok()) return std::nullopt;
  std::int64_t days = sys_days(ymd).time_since_epoch().count();
  return days * 86400 + hour * 3600 + minute * 60 + second;
}

std::optional<Entry> parseMlsdLine(std::string_view line) {
  line = trimLineEnd(line);
  // The first space ends the facts and everything after it is the name, so "type=file;size=5; a
  // b.txt" names "a b.txt".
  auto sp = line.find(' ');
  if (sp == std::string_view::npos || sp + 1 >= line.size()) return std::nullopt;
  Entry e;
  e.name = std::string(line.substr(sp + 1));
  std::string_view facts = line.substr(0, sp);
  bool typed = false;
  while (!facts.empty()) {
    auto semi = facts.find(';');
    std::string_view fact = facts.substr(0, semi);
    facts = semi == std::string_view::npos ? std::string_view{} : facts.substr(semi + 1);
    // Only the first "=" splits the fact, so a value may contain one itself, as
    // "OS.unix=slink:/pub" does.
    auto eq = fact.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = fact.substr(0, eq), val = fact.substr(eq + 1);
    if (iequals(key, "type")) {
      typed = true;
      if (iequals(val, "file")) {
        e.type = EntryType::File;
      } else if (iequals(val, "dir")) {
        e.type = EntryType::Folder;
      } else if (iequals(val, "cdir") || iequals(val, "pdir")) {
        e.type = EntryType::Folder;
        e.selfOrParent = true;
      } else if (val.size() >= 13 && iequals(val.substr(0, 13), "OS.unix=slink")) {
        e.type = EntryType::Link;
      } else if (val.size() >= 15 && iequals(val.substr(0, 15), "OS.unix=symlink")) {
        e.type = EntryType::Link;
      } else {
        // A type not known here is listed as a plain file instead of losing the line.
        e.type = EntryType::File;
      }
    } else if (iequals(key, "size") || iequals(key, "sizd")) {
      auto n = toNumber<std::uint64_t>(val);
      if (!n) return std::nullopt;
      e.size = *n;
    } else if (iequals(key, "modify")) {
      // YYYYMMDDHHMMSS with an optional fraction, always UTC.
      std::string_view whole = val.substr(0, val.find('.'));
      // With exactly 14 digits ensured, each slice num takes is a short run of digits, so its
      // dereference finds a value.
      if (whole.size() != 14 || !isDigits(whole)) return std::nullopt;
      auto num = [&](std::size_t at, std::size_t len) { return *toNumber<int>(whole.substr(at, len)); };
      auto sec = civilToEpoch(num(0, 4), num(4, 2), num(6, 2), num(8, 2), num(10, 2), num(12, 2));
      if (!sec) return std::nullopt;
      Stamp st{*sec, 0};
      if (auto dot = val.find('.'); dot != std::string_view::npos) {
        std::string_view frac = val.substr(dot + 1);
        if (!isDigits(frac)) return std::nullopt;
        std::int32_t ns = 0;
        // The fraction is padded or cut to nine digits: "5" becomes 500000000, and digits past the
        // ninth are dropped.
        for (std::size_t i = 0; i < 9; ++i) ns = ns * 10 + (i < frac.size() ? frac[i] - '0' : 0);
        st.nsec = ns;
      }
      e.time = st;
    }
  }
  if (!typed) return std::nullopt;
  return e;
}

std::optional<Entry> parseUnixLine(std::string_view line, std::int64_t nowSec) {
  line = trimLineEnd(line);
  auto toks = tokenize(line);
  if (toks.size() < 6) return std::nullopt;
  std::string_view perms = toks[0].text;
  if (perms.size() < 10) return std::nullopt;
  Entry e;
  switch (perms[0]) {
    case 'd':
      e.type = EntryType::Folder;
      break;
    case 'l':
      e.type = EntryType::Link;
      break;
    case '-':
    case 'b':
    case 'c':
    case 'p':
    case 's':
    case 'D':
      e.type = EntryType::File;
      break;
    default:
      return std::nullopt;
  }
  for (char c : perms.substr(1, 9))
    if (!std::strchr("rwxsStTlL-", c)) return std::nullopt;

  // The owner and group columns vary between servers (either may be
  // missing), so the size is found as the number just before the month.
  for (std::size_t i = 2; i + 2 < toks.size(); ++i) {
    int month = monthOf(toks[i].text);
    if (!month) continue;
    auto size = toNumber<std::uint64_t>(toks[i - 1].text);
    auto day = toNumber<int>(toks[i + 1].text);
    if (!size || !day || *day < 1 || *day > 31) continue;
    std::string_view when = toks[i + 2].text;
    std::optional<std::int64_t> sec;
    int h = 0, m = 0;
    if (parseClock(when, h, m)) {
      // Without a year the entry is from the last twelve months: the
      // current year unless that puts it more than a day into the future.
      using namespace std::chrono;
      auto today = year_month_day(floor<days>(sys_seconds(seconds(nowSec))));
      int year = static_cast<int>(today.year());
      sec = civilToEpoch(year, month, *day, h, m, 0);
      if (!sec || *sec > nowSec + 86400) sec = civilToEpoch(year - 1, month, *day, h, m, 0);
    } else if (when.size() == 4) {
      auto y = toNumber<int>(when);
      if (y) sec = civilToEpoch(*y, month, *day, 0, 0, 0);
    }
    if (!sec) continue;
    std::size_t nameAt = toks[i + 2].end + 1;
    if (nameAt >= line.size()) return std::nullopt;
    std::string_view name = line.substr(nameAt);
    if (e.type == EntryType::Link) {
      auto arrow = name.find(" -> ");
      if (arrow != std::string_view::npos) name = name.substr(0, arrow);
    }
    if (name.empty()) return std::nullopt;
    e.name = std::string(name);
    e.size = *size;
    e.time = Stamp{*sec, 0};
    return e;
  }
  return std::nullopt;
}

std::optional<Entry> parseDosLine(std::string_view line) {
  line = trimLineEnd(line);
  auto toks = tokenize(line);
  if (toks.size() < 4) return std::nullopt;
  // MM-DD-YY or MM-DD-YYYY
  std::string_view date = toks[0].text;
  auto d1 = date.find('-');
  // A missing first dash is passed on as npos, so the one check below covers both dashes.
  auto d2 = d1 == std::string_view::npos ? d1 : date.find('-', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  auto mon = toNumber<int>(date.substr(0, d1));
  auto day = toNumber<int>(date.substr(d1 + 1, d2 - d1 - 1));
  std::string_view ys = date.substr(d2 + 1);
  auto year = toNumber<int>(ys);
  if (!mon || !day || !year || (ys.size() != 2 && ys.size() != 4)) return std::nullopt;
  // Two-digit years turn at 70: 69 becomes 2069 and 70 becomes 1970.
  if (ys.size() == 2) *year += *year < 70 ? 2000 : 1900;
  // HH:MM with an optional AM/PM suffix.
  std::string_view clock = toks[1].text;
  int h = 0, m = 0;
  bool pm = false, am = false;
  if (clock.size() > 2) {
    std::string_view suf = clock.substr(clock.size() - 2);
    if (iequals(suf, "PM")) pm = true;
    if (iequals(suf, "AM")) am = true;
    if (am || pm) clock.remove_suffix(2);
  }
  if (!parseClock(clock, h, m)) return std::nullopt;
  if (am || pm) {
    if (h < 1 || h > 12) return std::nullopt;
    // The remainder turns 12 into 0 before the afternoon is added: 12 AM gives 0, 12 PM gives 12
    // and 1 PM gives 13.
    h = h % 12 + (pm ? 12 : 0);
  }
  auto sec = civilToEpoch(*year, *mon, *day, h, m, 0);
  if (!sec) return std::nullopt;
  Entry e;
  std::string_view kind = toks[2].text;
  // This column holds either the folder mark or the size, so a folder keeps size 0.
  if (iequals(kind, "<DIR>")) {
    e.type = EntryType::Folder;
  } else {
    auto size = toNumber<std::uint64_t>(kind);
    if (!size) return std::nullopt;
    e.type = EntryType::File;
    e.size = *size;
  }
  // The whole run of blanks is skipped here, unlike in the Unix parser, so padding before the name
  // does not become part of it.
  std::size_t nameAt = toks[2].end;
  while (nameAt < line.size() && isSpace(line[nameAt])) ++nameAt;
  if (nameAt >= line.size()) return std::nullopt;
  e.name = std::string(line.substr(nameAt));
  e.time = Stamp{*sec, 0};
  return e;
}

// No line fits both formats: the Unix one starts with a type letter or "-", the DOS one with a
// digit of the month.
std::optional<Entry> parseListLine(std::string_view line, std::int64_t nowSec) {
  if (auto e = parseUnixLine(line, nowSec)) return e;
  return parseDosLine(line);
}

}  // namespace ftpx
