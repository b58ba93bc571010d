// Listing lines, names and times as the UI receives them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ftpx/ftpx.h"
#include "ftpx/listing.h"

namespace {

using ftpx::EntryType;

// 2024-06-15T12:00:00Z
constexpr std::int64_t kNow = 1718452800;

// Turns the time into text, so that a failed comparison prints something readable. A line that was
// not parsed gives "-", which no valid time equals.
std::string when(const std::optional<ftpx::Entry>& e) { return e ? ftpx::rfc3339(e->time) : "-"; }

TEST(Listing, UnixLines) {
  struct Case {
    const char* line;
    const char* name;
    EntryType type;
    std::uint64_t size;
    const char* time;
  };
  // A line with a clock time carries no year, so the year comes from kNow: Jun 14 becomes 2024,
  // while Dec 24 would lie six months ahead and becomes 2023. A line with a year has no clock and
  // gets midnight. The owner "jun" and group "may" must not be taken for the month, and a device's
  // "4,   0" is not a size, so it gives 0.
  std::vector<Case> cases = {
      {"-rw-r--r--    1 0        0              10 Jun 14 08:01 a.txt", "a.txt", EntryType::File, 10,
       "2024-06-14T08:01:00Z"},
      {"drwxr-xr-x    2 ftp      ftp          4096 Jan 02  2020 logs", "logs", EntryType::Folder, 4096,
       "2020-01-02T00:00:00Z"},
      {"lrwxrwxrwx    1 0        0               7 Jun 01 10:00 cur -> v1.2.3", "cur", EntryType::Link, 7,
       "2024-06-01T10:00:00Z"},
      // A month after today without a year is last year's.
      {"-rw-r--r--    1 0        0               1 Dec 24 23:59 xmas", "xmas", EntryType::File, 1,
       "2023-12-24T23:59:00Z"},
      // No group column, spaces kept in the name.
      {"-rw-r--r-- 1 owner 123 Jun 10 09:30  two  spaces .txt", " two  spaces .txt", EntryType::File, 123,
       "2024-06-10T09:30:00Z"},
      {"drwxr-xr-x    2 0        0            4096 Jun 15 11:00 .", ".", EntryType::Folder, 4096,
       "2024-06-15T11:00:00Z"},
      {"-rw-r--r--    1 jun      may             0 Jun 15 11:00 zero", "zero", EntryType::File, 0,
       "2024-06-15T11:00:00Z"},
      {"crw-rw----    1 root     tty       4,   0 Jun 15 11:00 tty0", "tty0", EntryType::File, 0,
       "2024-06-15T11:00:00Z"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto e = ftpx::parseListLine(c.line, kNow);
    // The parser returns an optional, so this has to be fatal: the lines below dereference it.
    ASSERT_TRUE(e);
    EXPECT_EQ(e->name, c.name);
    EXPECT_EQ(e->type, c.type);
    EXPECT_EQ(e->size, c.size);
    EXPECT_EQ(when(e), c.time);
  }
}

TEST(Listing, DosLines) {
  auto d = ftpx::parseListLine("01-16-24  02:03PM       <DIR>          Program Files", kNow);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->name, "Program Files");
  EXPECT_EQ(d->type, EntryType::Folder);
  // On the 12-hour clock 02:03PM is 14:03, and further down 12:05AM is 00:05, not 12:05. The year
  // may have two digits or four.
  EXPECT_EQ(when(d), "2024-01-16T14:03:00Z");
  auto f = ftpx::parseListLine("12-31-1999  12:05AM            123456 old.log", kNow);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->name, "old.log");
  EXPECT_EQ(f->size, 123456u);
  EXPECT_EQ(when(f), "1999-12-31T00:05:00Z");
  auto h = ftpx::parseListLine("06-01-24  17:45                 7 r.csv", kNow);
  ASSERT_TRUE(h);
  EXPECT_EQ(when(h), "2024-06-01T17:45:00Z");
}

TEST(Listing, MlsdLines) {
  // Facts the entry has no use for, such as perm and unique, are passed over. The name starts
  // after the first space, so its own spaces stay.
  auto f = ftpx::parseMlsdLine("type=file;size=156;perm=r;modify=20071029155301;unique=8012; music one.mp3");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->name, "music one.mp3");
  EXPECT_EQ(f->type, EntryType::File);
  EXPECT_EQ(f->size, 156u);
  EXPECT_EQ(when(f), "2007-10-29T15:53:01Z");
  // Fact names match in any letter case, and a fraction of a second is kept: .25 comes back as
  // .25Z.
  auto d = ftpx::parseMlsdLine("Type=dir;Modify=20240615120000.25; logs");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->type, EntryType::Folder);
  EXPECT_EQ(when(d), "2024-06-15T12:00:00.25Z");
  auto c = ftpx::parseMlsdLine("type=cdir;modify=20240615120000; .");
  ASSERT_TRUE(c);
  // The type cdir marks the listed folder itself. The flag lets callers tell such an entry from a
  // real child.
  EXPECT_TRUE(c->selfOrParent);
  auto l = ftpx::parseMlsdLine("type=OS.unix=slink:/etc/x;modify=20240615120000; x");
  ASSERT_TRUE(l);
  EXPECT_EQ(l->type, EntryType::Link);
  auto noTime = ftpx::parseMlsdLine("type=file; bare");
  ASSERT_TRUE(noTime);
  // A missing modify fact is allowed and gives the zero time in year 1, whereas a malformed one
  // makes the whole line fail, as the next test shows.
  EXPECT_EQ(when(noTime), "0001-01-01T00:00:00Z");
}

TEST(Listing, RejectsWhatItCannotRead) {
  for (const char* line :
       {"total 12", "", "garbage", "-rw-r--r-- 1 0 0 10 Foo 14 08:01 a", "-rw-r--r-- 1 0 0 10 Jun 32 08:01 a",
        "-rw-r--r-- 1 0 0 10 Jun 14 25:01 a", "-rw-r--r-- 1 0 0 99999999999999999999999 Jun 14 08:01 a",
        "13-01-24  02:03PM  1 a", "02-30-24  02:03PM  1 a", "01-16-24  13:03PM  1 a"}) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(ftpx::parseListLine(line, kNow));
  }
  for (const char* line : {"size=1; nofacts", "type=file;size=x; a", "type=file;modify=2024; a", "type=file;"}) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(ftpx::parseMlsdLine(line));
  }
}

TEST(DirFile, ExtensionRule) {
  struct Case {
    const char* name;
    const char* ext;
  };
  // The extension runs from the last dot to the end, but only within the last path element, and
  // both slashes separate elements. So "dir.d/file" has none, "a." gives "." and a leading dot
  // makes the whole name the extension.
  for (auto c : std::vector<Case>{{"fw.tar.gz", ".gz"},
                                  {".profile", ".profile"},
                                  {"README", ""},
                                  {"dir.d/file", ""},
                                  {"dir.d\\file", ""},
                                  {"a.", "."},
                                  {"", ""}}) {
    EXPECT_EQ(ftpx::Ext(c.name), c.ext) << c.name;
  }
}

TEST(DirFile, JsonLeavesOutEmptyFields) {
  ftpx::Entry e;
  e.name = "empty.bin";
  e.size = 0;
  e.time = ftpx::Stamp{1718452800, 0};
  EXPECT_EQ(ftpx::toJson(ftpx::toDirFile(e)),
            (nlohmann::json{
                {"name", "empty.bin"}, {"type", "file"}, {"updated_at", "2024-06-15T12:00:00Z"}, {"ext", ".bin"}}));
  ftpx::Entry d;
  d.name = "logs";
  d.type = EntryType::Folder;
  d.size = 4096;
  EXPECT_EQ(
      ftpx::toJson(ftpx::toDirFile(d)),
      (nlohmann::json{{"name", "logs"}, {"type", "folder"}, {"size", 4096}, {"updated_at", "0001-01-01T00:00:00Z"}}));
  EXPECT_EQ(ftpx::toJson(ftpx::Dir{"/empty", {}}), (nlohmann::json{{"path", "/empty"}}));
  EXPECT_EQ(ftpx::toJson(ftpx::Dir{}), nlohmann::json::object());
}

TEST(Paths, JoinAndClean) {
  struct Case {
    const char* a;
    const char* b;
    const char* want;
  };
  // ".." cannot climb above a rooted path: "/a" with "../../../etc" stops at "/" and gives "/etc".
  // A relative path has no such floor, so "a" with "../.." leaves "..".
  for (auto c : std::vector<Case>{{"/", "x", "/x"},
                                  {"/", "logs", "/logs"},
                                  {"/a/b", "..", "/a"},
                                  {"/", "..", "/"},
                                  {"/a//b/", "./c", "/a/b/c"},
                                  {"/a", "../../../etc", "/etc"},
                                  {"", "x", "x"},
                                  {"a", "../..", ".."},
                                  {"", "", ""}}) {
    EXPECT_EQ(ftpx::joinPath(c.a, c.b), c.want) << c.a << " + " << c.b;
  }
  // Cleaning an empty path gives ".", unlike joining two empty parts, which stays empty.
  EXPECT_EQ(ftpx::cleanPath(""), ".");
  EXPECT_EQ(ftpx::cleanPath("//"), "/");
}

TEST(Times, Rfc3339WithOffset) {
  EXPECT_EQ(ftpx::rfc3339(ftpx::Stamp{0, 0}), "1970-01-01T00:00:00Z");
  // The offset is in seconds and shifts the printed clock: 12:00 UTC plus 3 hours is 15:00.
  // Trailing zeros of the nanoseconds are dropped, so 120000000 prints as .12, while 1 needs all
  // nine digits.
  EXPECT_EQ(ftpx::rfc3339(ftpx::Stamp{1718452800, 120000000}, 3 * 3600), "2024-06-15T15:00:00.12+03:00");
  EXPECT_EQ(ftpx::rfc3339(ftpx::Stamp{1718452800, 1}, -(5 * 3600 + 1800)), "2024-06-15T06:30:00.000000001-05:30");
  // One second before the epoch must round down to the previous day; division that truncates
  // towards zero would give day 0 and a negative second.
  EXPECT_EQ(ftpx::rfc3339(ftpx::Stamp{-1, 0}), "1969-12-31T23:59:59Z");
}

}  // namespace
