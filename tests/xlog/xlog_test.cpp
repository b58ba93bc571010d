/*
 * Checks the log text first as pure functions and then through real files. The format tests build
 * a fixed local time and compare whole lines, value texts and the name of a rotated file. The file
 * tests run in a sandbox whose folder is the working directory, because a logger is made from a
 * bare name and writes to logs/<name>.log beneath that directory. They write through a logger,
 * read the file back and look at content, permissions, rotation and whole lines under several
 * threads. The last test goes through the process-wide default logger and the FileLogger adapter.
 */
#include "xlog/xlog.h"

#include <ctime>
#include <regex>
#include <thread>

#include "support.h"

using namespace testsupport;

namespace {

// Reads the fields as local time, so expected texts hold in any time zone. The -1 lets mktime work
// out daylight saving for that date, and the milliseconds are added afterwards because a time_t is
// counted in seconds here.
std::chrono::system_clock::time_point at(int y, int mo, int d, int h, int mi, int s, int ms) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(ms);
}

}  // namespace

TEST(XlogFormat, LinesByteForByte) {
  auto t = at(2025, 1, 31, 14, 5, 9, 0);
  // The cases pin down the quoting: a value is quoted when it is empty or holds a space, a quote,
  // an equals sign or a newline, and quotes and newlines are then escaped. A lone backslash, a bar
  // and non-ASCII letters stay bare. Keys follow the same rule for spaces, as "app md5" shows.
  struct Case {
    xlog::Level level;
    std::string msg;
    xlog::Attrs attrs;
    std::string want;
  } cases[] = {
      {xlog::Level::Info,
       "use app singleton",
       {{"localeName", "Corvex2_GLOBAL"}},
       "time=\"2025-01-31 14:05:09\" level=INFO msg=\"use app singleton\" localeName=Corvex2_GLOBAL\n"},
      {xlog::Level::Debug,
       "x",
       {{"path", "C:/a b"}, {"empty", ""}},
       "time=\"2025-01-31 14:05:09\" level=DEBUG msg=x path=\"C:/a b\" empty=\"\"\n"},
      {xlog::Level::Warn,
       "q",
       {{"v", "say \"hi\""}, {"eq", "a=b"}, {"nl", "a\nb"}},
       "time=\"2025-01-31 14:05:09\" level=WARN msg=q v=\"say \\\"hi\\\"\" eq=\"a=b\" nl=\"a\\nb\"\n"},
      {xlog::Level::Error,
       "App Err ack",
       {{"app md5", "ABC"}, {"name", "Türkçe|tr-TR"}, {"p", "a\\b"}},
       "time=\"2025-01-31 14:05:09\" level=ERROR msg=\"App Err ack\" \"app md5\"=ABC name=Türkçe|tr-TR p=a\\b\n"},
  };
  for (auto& c : cases) EXPECT_EQ(xlog::formatLine(t, c.level, c.msg, c.attrs), c.want);
}

TEST(XlogFormat, ValueTexts) {
  EXPECT_EQ(xlog::text(42), "42");
  EXPECT_EQ(xlog::text(true), "true");
  EXPECT_EQ(xlog::text(nlohmann::json{{"a", 1}}), "{\"a\":1}");
  // A JSON string gives its bare content, whereas other JSON values give their serialized form.
  EXPECT_EQ(xlog::text(nlohmann::json("s")), "s");
}

TEST(XlogFormat, RotatedName) {
  // The stamp goes between stem and extension. Hyphens stand in for the colons of the time, and
  // the milliseconds are kept, unlike in a log line.
  EXPECT_EQ(xlog::rotatedName("/w/logs/app.log", at(2025, 1, 31, 14, 5, 9, 123)),
            "/w/logs/app-2025-01-31T14-05-09.123.log");
}

class XlogFile : public Sandbox {};

TEST_F(XlogFile, FolderMadeOnFirstWriteInWorkingDirectory) {
  std::error_code ec;
  auto l = xlog::New("app", ec);
  ASSERT_TRUE(l);
  // Making a logger must leave the disk alone; the folder appears with the first line.
  EXPECT_FALSE(fs::exists(dir / "logs"));
  l->log(xlog::Level::Info, "hello", {{"k", "v"}});
  auto text = readFile(dir / "logs" / "app.log");
  EXPECT_NE(text.find("level=INFO msg=hello k=v\n"), std::string::npos);
  // Only the user may read it, whatever the umask; so is one an earlier
  // version left open to others, and so is the file a rotation starts.
  EXPECT_EQ(fs::status(dir / "logs" / "app.log").permissions() & fs::perms::all, fs::perms(0600));
  writeFile(dir / "logs" / "older.log", "older lines\n");
  // Sets the wider mode explicitly, so the check below proves that an existing file is tightened
  // on use and not just created with 0600.
  fs::permissions(dir / "logs" / "older.log", fs::perms(0644));
  auto older = xlog::New("older", ec);
  older->log(xlog::Level::Info, "more", {});
  EXPECT_EQ(fs::status(dir / "logs" / "older.log").permissions() & fs::perms::all, fs::perms(0600));
  EXPECT_NE(readFile(dir / "logs" / "older.log").find("older lines\n"), std::string::npos);

  // A logger made under another working directory writes there.
  auto other = makeTempDir();
  fs::current_path(other);
  auto g = xlog::New("gui", ec);
  g->log(xlog::Level::Debug, "there", {});
  EXPECT_TRUE(fs::exists(other / "logs" / "gui.log"));
  EXPECT_FALSE(fs::exists(dir / "logs" / "gui.log"));
  // Goes back before the other folder is deleted, so the process is not left in a directory that
  // no longer exists.
  fs::current_path(dir);
  fs::remove_all(other);
}

TEST_F(XlogFile, AppendsAcrossRestartsAndRotatesAt2MB) {
  std::error_code ec;
  {
    // The inner scope destroys the first logger, so the second one has to open a file that already
    // has content, as after a restart.
    auto l = xlog::New("app", ec);
    l->log(xlog::Level::Info, "first run", {});
  }
  auto l = xlog::New("app", ec);
  l->log(xlog::Level::Info, "second run", {});
  auto text = readFile(dir / "logs" / "app.log");
  EXPECT_NE(text.find("first run"), std::string::npos);
  EXPECT_NE(text.find("second run"), std::string::npos);

  std::string big(1000, 'x');
  // A line is 1051 bytes long, so 2200 of them make about 2.31 million bytes: more than the limit
  // of 2097152 but less than twice that. Exactly one rotation follows.
  for (int i = 0; i < 2200; ++i) l->log(xlog::Level::Debug, "fill", {{"v", big}});

  std::regex rotated(R"(app-\d{4}-\d{2}-\d{2}T\d{2}-\d{2}-\d{2}\.\d{3}\.log)");
  std::vector<fs::path> backups;
  for (auto& e : fs::directory_iterator(dir / "logs"))
    if (std::regex_match(e.path().filename().string(), rotated)) backups.push_back(e.path());
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_LE(fs::file_size(backups[0]), 2u * 1024 * 1024);
  // Rotation happens only when the next line would not fit, so the unused space is less than one
  // line of 1051 bytes; 1100 leaves a little slack.
  EXPECT_GT(fs::file_size(backups[0]), 2u * 1024 * 1024 - 1100);
  // The oldest lines move away with the rotated file, and the live file starts afresh.
  EXPECT_NE(readFile(backups[0]).find("first run"), std::string::npos);
  auto live = fs::file_size(dir / "logs" / "app.log");
  EXPECT_EQ(fs::status(dir / "logs" / "app.log").permissions() & fs::perms::all, fs::perms(0600));
  EXPECT_GT(live, 0u);
  EXPECT_LT(live, 2u * 1024 * 1024);
}

TEST_F(XlogFile, ConcurrentWritersNeverInterleave) {
  std::error_code ec;
  auto l = xlog::New("app", ec);
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([&, t] {
      // 8 x 500 lines of 261 bytes come to about 1.04 million bytes, below the rotation limit, so
      // every line can be expected in app.log.
      for (int i = 0; i < 500; ++i)
        l->log(xlog::Level::Info, "line", {{"thread", std::to_string(t)}, {"pad", std::string(200, 'a' + t)}});
    });
  for (auto& t : ts) t.join();
  auto text = readFile(dir / "logs" / "app.log");
  // \2{199} demands 200 equal letters in a row, so text from another thread inside a line breaks
  // the match.
  std::regex line(R"(time="[^"]+" level=INFO msg=line thread=(\d) pad=([a-h])\2{199})");
  std::istringstream in(text);
  std::string s;
  int n = 0;
  while (std::getline(in, s)) {
    ASSERT_TRUE(std::regex_match(s, line)) << s.substr(0, 120);
    ++n;
  }
  EXPECT_EQ(n, 8 * 500);
}

TEST_F(XlogFile, DefaultLoggerAndShellAdapter) {
  std::error_code ec;
  ASSERT_TRUE(xlog::WithApp(ec));
  xlog::info("set cxs addr", "name", "Europe", "n", 3);
  // The trailing newline must be cut off, or it would appear escaped inside the quoted message.
  xlog::stdlog("proxy error: boom\n");
  // The default logger is shared by the whole process and would otherwise keep pointing into this
  // test's folder.
  xlog::SetDefault(nullptr);
  auto app = readFile(dir / "logs" / "app.log");
  EXPECT_NE(app.find("level=INFO msg=\"set cxs addr\" name=Europe n=3\n"), std::string::npos);
  EXPECT_NE(app.find("level=INFO msg=\"proxy error: boom\"\n"), std::string::npos);

  xlog::FileLogger fl(xlog::New("gui", ec));
  // Print has no level of its own in the log; its lines come out as DEBUG.
  fl.Print("p");
  fl.Info("i");
  fl.Warning("w");
  fl.Error("e");
  auto gui = readFile(dir / "logs" / "gui.log");
  EXPECT_NE(gui.find("level=DEBUG msg=p\n"), std::string::npos);
  EXPECT_NE(gui.find("level=INFO msg=i\n"), std::string::npos);
  EXPECT_NE(gui.find("level=WARN msg=w\n"), std::string::npos);
  EXPECT_NE(gui.find("level=ERROR msg=e\n"), std::string::npos);
}
