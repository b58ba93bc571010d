/*
 * Checks how the interface language is chosen, kept and stored, and the app methods built on it.
 * The choice comes from two environment variables and the file "locale_env" in the working folder,
 * which is the sandbox. The first get reads the file and later calls answer from memory, so a test
 * that wants a fresh reading makes a new Lang object. Some tests wrap the file access to count or
 * slow the reads, or to make the working folder unknown. The remaining tests cover the manual and
 * its viewer, the log lines and the file dialogs.
 */
#include "lang/lang.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "app/app.h"
#include "binx/standin_util.h"
#include "embed/embed.h"
#include "support/support.h"
#include "xlog/xlog.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

// Pairs of name and code, split by a bar and separated by commas; the first pair gives the
// default.
const char* kGlobalLangs = "English|en-US,Türkçe|tr-TR";

class LangTest : public testsupport::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    ::setenv("APP_LOCALE", "GLOBAL", 1);
    ::setenv("APP_LANGS", kGlobalLangs, 1);
  }
  void TearDown() override {
    ::unsetenv("APP_LOCALE");
    ::unsetenv("APP_LANGS");
    Sandbox::TearDown();
  }
  // Language state over the sandbox that counts its reads of "locale_env".
  lang::Io countingIo(std::chrono::milliseconds slow = 0ms) {
    lang::Io io = lang::defaultIo();
    auto read = io.read;
    // Still reads the real file through the default function. The delay holds a reading open so
    // that other threads can arrive during it.
    io.read = [this, read, slow](const fs::path& p) {
      reads++;
      std::this_thread::sleep_for(slow);
      return read(p);
    };
    return io;
  }
  // Atomic because the reading may happen on any of several calling threads.
  std::atomic<int> reads{0};
};

TEST_F(LangTest, FirstReadingDecides) {
  struct Case {
    const char* name;
    const char* locale;  // APP_LOCALE
    const char* langs;   // APP_LANGS
    const char* file;    // content of locale_env, nullptr: no file
    const char* want;
  };
  // The default comes from the first pair alone. "English|en-US|x" has three parts and is dropped,
  // yet the answer is the fixed "en-US" and not "tr-TR" from the next good pair. The edition text
  // is matched exactly, so "global" counts as not GLOBAL and gives "zh-CN".
  const std::vector<Case> cases = {
      {"no file: the first offered language", "GLOBAL", kGlobalLangs, nullptr, "en-US"},
      {"a listed choice", "GLOBAL", kGlobalLangs, "APP_LANG=tr-TR", "tr-TR"},
      {"a choice written by an editor", "GLOBAL", kGlobalLangs, "# mine\r\nAPP_LANG=tr-TR\r\n", "tr-TR"},
      {"an unlisted choice", "GLOBAL", kGlobalLangs, "APP_LANG=de-DE", "en-US"},
      {"a malformed file", "GLOBAL", kGlobalLangs, "APP_LANG tr-TR", "en-US"},
      {"no APP_LANG key", "GLOBAL", kGlobalLangs, "OTHER=tr-TR", "en-US"},
      {"first pair broken: no default", "GLOBAL", "English|en-US|x,Türkçe|tr-TR,Deutsch|de-DE", nullptr, "en-US"},
      {"first pair broken, later pair chosen", "GLOBAL", "English,Deutsch|de-DE", "APP_LANG=de-DE", "de-DE"},
      {"other first pair is the default", "GLOBAL", "Türkçe|tr-TR,English|en-US", "APP_LANG=fr-FR", "tr-TR"},
      {"nothing offered", "GLOBAL", "", "APP_LANG=tr-TR", "en-US"},
      {"China edition", "CN", "简体中文|zh-CN", "APP_LANG=tr-TR", "zh-CN"},
      {"any other edition text", "global", kGlobalLangs, "APP_LANG=tr-TR", "zh-CN"},
  };
  for (auto& c : cases) {
    fs::remove(dir / "locale_env");
    if (c.file) writeFile(dir / "locale_env", c.file);
    ::setenv("APP_LOCALE", c.locale, 1);
    ::setenv("APP_LANGS", c.langs, 1);
    lang::Lang l;
    EXPECT_EQ(l.get(), c.want) << c.name;
    // The second call must repeat the answer of the first reading.
    EXPECT_EQ(l.get(), c.want) << c.name;
  }
}

TEST_F(LangTest, OfferedCodesInProfileOrder) {
  ::setenv("APP_LANGS", "English|en-US,,bad,Türkçe|tr-TR,x|y|z", 1);
  lang::Lang l;
  l.get();
  // Only entries of exactly two parts count: the empty one, "bad" and "x|y|z" drop out. The raw
  // text below keeps them.
  EXPECT_EQ(l.langs(), (std::vector<std::string>{"en-US", "tr-TR"}));
  EXPECT_EQ(lang::Langs(), "English|en-US,,bad,Türkçe|tr-TR,x|y|z");
}

TEST_F(LangTest, SetTakesEffectWithoutReadingAgain) {
  lang::Lang l(countingIo());
  EXPECT_EQ(l.get(), "en-US");
  EXPECT_EQ(reads, 1);
  ::umask(077);
  // Under this mask a newly created file would normally end up as 0600, so the 0644 checked below
  // shows that the mode does not depend on the user's mask.
  EXPECT_EQ(l.set("tr-TR"), "");
  ::umask(022);
  EXPECT_EQ(l.get(), "tr-TR");
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(readFile(dir / "locale_env"), "APP_LANG=tr-TR");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "locale_env").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  // Not checked against the list; the next start reads it back.
  EXPECT_EQ(l.set("de-DE"), "");
  EXPECT_EQ(l.get(), "de-DE");
  // A new object stands for the next start: it reads "de-DE" from the file, does not find it among
  // the offered codes and falls back to the default. The listed "tr-TR" below survives the same
  // step.
  EXPECT_EQ(lang::Lang().get(), "en-US");
  EXPECT_EQ(l.set("tr-TR"), "");
  EXPECT_EQ(lang::Lang().get(), "tr-TR");
}

// A choice made before anything asked for the language is not undone by the
// first reading of the old file.
TEST_F(LangTest, SetBeforeFirstGetHolds) {
  writeFile(dir / "locale_env", "APP_LANG=en-US");
  lang::Lang l;
  EXPECT_EQ(l.set("tr-TR"), "");
  EXPECT_EQ(l.get(), "tr-TR");
}

TEST_F(LangTest, UnwritableFileKeepsTheChoiceForThisRun) {
  fs::create_directory(dir / "locale_env");  // a folder where the file should be
  lang::Lang l;
  // The failed write is not reported to the caller, unlike the unknown working folder in a later
  // test.
  EXPECT_EQ(l.set("tr-TR"), "");
  EXPECT_EQ(l.get(), "tr-TR");
}

TEST_F(LangTest, ChinaEditionAlwaysChinese) {
  ::setenv("APP_LOCALE", "CN", 1);
  lang::Lang l(countingIo());
  EXPECT_EQ(l.set("tr-TR"), "");
  // The choice is stored even here, but get answers "zh-CN" without opening the file, hence no
  // reads.
  EXPECT_EQ(readFile(dir / "locale_env"), "APP_LANG=tr-TR");
  EXPECT_EQ(l.get(), "zh-CN");
  EXPECT_EQ(reads, 0);
}

TEST_F(LangTest, OverlappingFirstCallsReadOnce) {
  writeFile(dir / "locale_env", "APP_LANG=tr-TR");
  // With 200 ms per reading, the eight threads overlap in their first get; if they did not wait
  // for one shared reading, the count would exceed 1.
  lang::Lang l(countingIo(200ms));
  std::vector<std::string> got(8);
  {
    // Each jthread joins when the vector is destroyed, so the end of this block waits for all
    // callers before the results are compared. The result vector has its full size beforehand,
    // which keeps the references into it valid.
    std::vector<std::jthread> callers;
    for (auto& g : got) callers.emplace_back([&l, &g] { g = l.get(); });
  }
  EXPECT_EQ(reads, 1);
  for (auto& g : got) EXPECT_EQ(g, "tr-TR");
}

TEST_F(LangTest, UnknownWorkingDirectory) {
  lang::Io io = countingIo();
  io.cwd = [](std::error_code& ec) {
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return fs::path();
  };
  // Reading goes on with the bare file name (the sandbox is the working folder).
  writeFile(dir / "locale_env", "APP_LANG=tr-TR");
  lang::Lang l(io);
  EXPECT_EQ(l.get(), "tr-TR");
  // Setting answers the error but the choice holds in memory.
  EXPECT_EQ(l.set("en-US"), std::make_error_code(std::errc::no_such_file_or_directory).message());
  EXPECT_EQ(l.get(), "en-US");
  // The error comes before any write, so the file still holds the old choice.
  EXPECT_EQ(readFile(dir / "locale_env"), "APP_LANG=tr-TR");
}

TEST_F(LangTest, ManualIsEmbeddedAndOpenedWithTheViewer) {
  auto pdf = embed::file(lang::kManualEmbedded);
  ASSERT_TRUE(pdf);
  EXPECT_TRUE(pdf->starts_with("%PDF-"));

  // Copied before PATH changes, as the pointer from getenv may not outlive that.
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  // PATH then holds only this folder, so a real viewer on the machine cannot be started.
  auto opener = standin::install(dir / "bin", "xdg-open");
  ::setenv("PATH", (dir / "bin").c_str(), 1);
  // Must be replaced by the embedded manual; an existing copy is not reused.
  writeFile(dir / "help-en.pdf", "an older copy");
  app::App a("Corvex2_GLOBAL");
  standin::SleepFor keep(10000);
  // The language argument does not matter: the manual is English.
  auto ack = a.OpenHelpDoc("tr-TR");
  ::setenv("PATH", oldPath.c_str(), 1);
  EXPECT_EQ(ack.err, "");
  EXPECT_TRUE(ack.data.is_null());
  // The viewer is a process of its own and may write its record after the call has returned.
  ASSERT_TRUE(standin::waitRecords(opener, 1));
  auto rec = standin::records(opener).at(0);
  EXPECT_EQ(rec["argv"].get<std::vector<std::string>>(),
            (std::vector<std::string>{opener.string(), (dir / "help-en.pdf").string()}));
  EXPECT_EQ(readFile(dir / "help-en.pdf"), std::string(*pdf));
  standin::killAll(opener);

  // No viewer on this system: the launcher's error.
  ::setenv("PATH", (dir / "empty").c_str(), 1);
  // The folder named in PATH was never created, so the search for a viewer finds nothing.
  ack = a.OpenHelpDoc("en-US");
  ::setenv("PATH", oldPath.c_str(), 1);
  EXPECT_EQ(ack.err, "NG_BIN_PATH");
}

TEST_F(LangTest, BoundLanguageMethods) {
  auto logger = std::make_shared<xlog::Logger>(dir.string(), "app");
  xlog::SetDefault(logger);
  app::App a("Corvex2_GLOBAL");
  EXPECT_EQ(a.GetAppLangs(), kGlobalLangs);
  auto ack = a.SetAppLang("tr-TR");
  EXPECT_EQ(ack.toJson(), (app::Json{{"data", nullptr}, {"err", ""}}));
  EXPECT_EQ(a.GetAppLang(), "tr-TR");
  ::unsetenv("APP_LANGS");
  // The variable is read at each call, so the same object now answers an empty text.
  EXPECT_EQ(a.GetAppLangs(), "");
  xlog::SetDefault(nullptr);
  auto log = readFile(dir / "logs/app.log");
  EXPECT_NE(log.find("msg=\"set app lang\" newLang=tr-TR"), std::string::npos) << log;
  EXPECT_NE(log.find("msg=\"get app lang\" lang=tr-TR"), std::string::npos) << log;
}

TEST_F(LangTest, FileDialogs) {
  app::App a("Corvex2_GLOBAL");
  testsupport::FakeContext ctx;
  // Before startup there is no context to show a dialog. This call opens none, so it adds no title
  // to the list checked below.
  EXPECT_EQ(a.ChooseFPath().err, "NG_MAIN");
  a.startup(&ctx);

  ctx.queueDialogAnswer("/home/eng/plc");
  EXPECT_EQ(a.ChooseFPath().toJson(), (app::Json{{"data", "/home/eng/plc"}, {"err", ""}}));
  // The queue is empty by now, which the fake context treats as a cancel: empty data and no error.
  EXPECT_EQ(a.ChooseFPath().toJson(), (app::Json{{"data", ""}, {"err", ""}}));

  ctx.queueDialogAnswer("/home/eng/dtus.xlsx");
  auto filters = app::Json::parse(R"js([{"DisplayName":"Excel (*.xls;*.xlsx)","Pattern":"*.xls;*.xlsx"},
                                      {"DisplayName":"All","Pattern":""}])js");
  EXPECT_EQ(a.GetFilePath(filters, "Import DTUs").toJson(), (app::Json{{"data", "/home/eng/dtus.xlsx"}, {"err", ""}}));
  EXPECT_EQ(a.GetFilePath(app::Json::array(), "Pick").toJson(), (app::Json{{"data", ""}, {"err", ""}}));
  auto titles = ctx.dialogTitles();
  // Two folder dialogs without a title, then the two file dialogs. Only the file dialogs record
  // filters, which is why two lists are expected below.
  EXPECT_EQ(titles, (std::vector<std::string>{"", "", "Import DTUs", "Pick"}));
  auto seen = ctx.dialogFilters();
  ASSERT_EQ(seen.size(), 2u);
  ASSERT_EQ(seen[0].size(), 2u);
  EXPECT_EQ(seen[0][0].displayName, "Excel (*.xls;*.xlsx)");
  EXPECT_EQ(seen[0][0].pattern, "*.xls;*.xlsx");
  EXPECT_EQ(seen[0][1].pattern, "");
  EXPECT_TRUE(seen[1].empty());
}

}  // namespace
