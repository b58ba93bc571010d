#include "hxp/hxp.h"

#include <algorithm>
#include <cstdlib>

#include "app/app.h"
#include "binx/standin_util.h"
#include "support/support.h"
#include "xlog/xlog.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

// The comment, the foreign section and the CRLF line ends are here to be preserved: the tests
// compare the whole file, so a rewrite that dropped one of them would show. CommunicationType
// starts as USB, so finding Network later proves a write.
const std::string kIni =
    "; written by the tool\r\n[Project]\r\nLast=demo.hxp\r\n\r\n[CommunicationParam]\r\nCommunicationType=USB\r\n"
    "IP=192.168.1.10\r\nPort=2025\r\n";

// A tool folder with stand-ins for the downloader and the viewer.
class HxpTest : public testsupport::Sandbox {
 protected:
  // The base runs first because the paths below are built on dir. The logger becomes the default
  // one so that log() can read back what the code under test wrote.
  void SetUp() override {
    Sandbox::SetUp();
    // The space in the folder name is useful: it has to survive the start of a program and makes
    // the log quote the path.
    root = dir / "Hexlo Pro";
    downloader = standin::install(root, hxp::kDownloader);
    viewer = standin::install(root, hxp::kViewer);
    writeFile(root / hxp::kSettings, kIni);
    logger = std::make_shared<xlog::Logger>(dir.string(), "app");
    xlog::SetDefault(logger);
  }
  void TearDown() override {
    standin::killAll(downloader);
    standin::killAll(viewer);
    xlog::SetDefault(nullptr);
    Sandbox::TearDown();
  }
  std::string settings() { return readFile(root / hxp::kSettings); }
  std::string log() { return readFile(dir / "logs/app.log"); }

  fs::path root, downloader, viewer;
  std::shared_ptr<xlog::Logger> logger;
};

TEST_F(HxpTest, OpenHXWritesTheAddressThenStartsTheDownloader) {
  standin::SleepFor keep(30000);
  ASSERT_EQ(hxp::OpenHX(root.string(), "127.0.10.7", 5s), "");
  // OpenHX can return before the new process has written its record, so reading at(0) without this
  // wait would be a race.
  ASSERT_TRUE(standin::waitRecords(downloader, 1));
  auto rec = standin::records(downloader).at(0);
  // One argument is the program's own name: the downloader gets its address from the settings
  // file, not from the command line.
  EXPECT_EQ(rec["argv"].size(), 1u);
  EXPECT_EQ(rec["cwd"].get<std::string>(), root.string());
  EXPECT_EQ(settings(),
            "; written by the tool\r\n[Project]\r\nLast=demo.hxp\r\n\r\n[CommunicationParam]\r\n"
            "CommunicationType=Network\r\nIP=127.0.10.7\r\nPort=2025\r\n");
  EXPECT_NE(log().find("msg=WriteIP hxpRoot=\"" + root.string() + "\" ip=127.0.10.7"), std::string::npos) << log();

  // While it runs a second start is refused and the settings stay as they are.
  EXPECT_EQ(hxp::OpenHX(root.string(), "127.0.10.8", 5s), "NG_RUNNING");
  EXPECT_NE(settings().find("IP=127.0.10.7"), std::string::npos);
  // Still the one record of the first start, so the refused call launched nothing.
  EXPECT_EQ(standin::records(downloader).size(), 1u);
}

TEST_F(HxpTest, OpenHXFailsBeforeWritingOrStarting) {
  // Wrong tool folder: nothing is written.
  EXPECT_EQ(hxp::OpenHX((dir / "elsewhere").string(), "127.0.10.7", 5s), "NG_BIN_PATH");
  EXPECT_EQ(settings(), kIni);

  // A line break in the address would add keys of its own to the tool's file.
  EXPECT_EQ(hxp::OpenHX(root.string(), "1.2.3.4\r\n[Evil]\r\nx=1", 5s), "NG_PARAM");
  EXPECT_EQ(settings(), kIni);

  // No settings file: its error, and the downloader is not started.
  fs::remove(root / hxp::kSettings);
  // The error has to name both the file and the system's reason, since it is the text the caller
  // gets to see.
  auto err = hxp::OpenHX(root.string(), "127.0.10.7", 5s);
  EXPECT_NE(err.find("CommunicationParameter.ini"), std::string::npos) << err;
  EXPECT_NE(err.find("No such file"), std::string::npos) << err;
  // A failed write must not leave a new settings file behind.
  EXPECT_FALSE(fs::exists(root / hxp::kSettings));
  // The list covers the whole test: none of the three failing calls got as far as a start.
  EXPECT_TRUE(standin::records(downloader).empty());
}

TEST_F(HxpTest, OpenHXViewPassesAddressAndOnlyAGivenPassword) {
  standin::SleepFor keep(30000);
  // Holds a double quote, a single quote, a semicolon, two forms of command substitution, a
  // variable and &&. A shell anywhere on the way would change the text or run the touch; passed as
  // a plain argument it arrives unchanged.
  const std::string tricky = "p\"w';$(touch injected)`id`$HOME&&x";
  ASSERT_EQ(hxp::OpenHXView(root.string(), "127.0.10.9", "", 5s), "");
  // The viewer starts again even though one runs.
  ASSERT_EQ(hxp::OpenHXView(root.string(), "127.0.10.9", tricky, 5s), "");
  ASSERT_TRUE(standin::waitRecords(viewer, 2));
  auto recs = standin::records(viewer);
  // An empty password leaves the option out altogether, rather than passing an empty --pw=.
  EXPECT_EQ(recs[0]["argv"].get<std::vector<std::string>>(),
            (std::vector<std::string>{viewer.string(), "--ip=127.0.10.9"}));
  EXPECT_EQ(recs[1]["argv"].get<std::vector<std::string>>(),
            (std::vector<std::string>{viewer.string(), "--ip=127.0.10.9", "--pw=" + tricky}));
  EXPECT_FALSE(fs::exists(root / "injected"));
  // This is the start of the password as it reads with its quote escaped by a backslash. The next
  // check takes a stretch without quotes, which escaping would not alter.
  EXPECT_EQ(log().find("p\\\"w'"), std::string::npos) << log();
  EXPECT_EQ(log().find("touch injected"), std::string::npos) << log();
  // The viewer takes its address as an argument, so the settings still say USB.
  EXPECT_EQ(settings(), kIni);
}

// The bound methods: which failures go through the logged error answer.
TEST_F(HxpTest, BoundMethodsFoldErrorsIntoTheAnswer) {
  app::App a("Corvex2_GLOBAL");
  auto ack = a.OpenHX(root.string(), "");
  EXPECT_EQ(ack.err, "NG_PARAM");
  EXPECT_TRUE(ack.data.is_null());
  ack = a.OpenHXView((dir / "none").string(), "127.0.10.9", "secret");
  EXPECT_EQ(ack.err, "NG_BIN_PATH");
  auto lines = log();
  EXPECT_NE(lines.find("msg=\"[APP] open hx view\""), std::string::npos) << lines;
  EXPECT_EQ(lines.find("secret"), std::string::npos) << lines;
  std::size_t errAcks = 0;
  // Stepping p one past each match start keeps the same match from being found again. The two hits
  // are the failed OpenHX and OpenHXView calls above.
  for (std::size_t p = 0; (p = lines.find("App Err ack", p)) != std::string::npos; ++p) ++errAcks;
  EXPECT_EQ(errAcks, 2u);

  // These put the error into the answer without the "App Err ack" line.
  ack = a.OpenExeBin((dir / "no.exe").string());
  EXPECT_EQ(ack.err, "NG_BIN_PATH");
  ack = a.GetHxpLocales((dir / "none").string());
  EXPECT_TRUE(ack.data.is_null());
  EXPECT_FALSE(ack.err.empty());
  lines = log();
  errAcks = 0;
  for (std::size_t p = 0; (p = lines.find("App Err ack", p)) != std::string::npos; ++p) ++errAcks;
  // The count covers the whole log again, so still two means that neither of the last two failures
  // added a line.
  EXPECT_EQ(errAcks, 2u);

  testsupport::FakeContext ctx;
  // Before startup has handed over a context there is nothing to open a dialog on, and the call
  // fails with NG_MAIN.
  EXPECT_EQ(a.GetBinPath().err, "NG_MAIN");
  a.startup(&ctx);
  ctx.queueDialogAnswer((root / hxp::kViewer).string());
  ack = a.GetBinPath();
  EXPECT_EQ(ack.data, (root / hxp::kViewer).string());
  EXPECT_EQ(ack.err, "");
  // The entry the dialog opens with offers native programs beside ".exe";
  // the Windows programs alone remain a choice.
  ASSERT_EQ(ctx.dialogFilters().size(), 1u);
  auto filters = ctx.dialogFilters()[0];
  ASSERT_EQ(filters.size(), 2u);
  EXPECT_EQ(filters[0].pattern, "*.exe");
  for (auto type : {"application/x-executable", "application/x-pie-executable", "application/x-shellscript"})
    EXPECT_NE(std::find(filters[0].mimeTypes.begin(), filters[0].mimeTypes.end(), type), filters[0].mimeTypes.end())
        << type;
  EXPECT_EQ(filters[1].displayName, "Exe (*.exe)");
  EXPECT_EQ(filters[1].pattern, "*.exe");
  EXPECT_TRUE(filters[1].mimeTypes.empty());
  // The one queued answer is used up, so this dialog ends without a choice. That counts as an
  // empty path, not as an error.
  ack = a.GetBinPath();
  EXPECT_EQ(ack.data, "");
  EXPECT_EQ(ack.err, "");
}

// Each list has its own trap: CHS names LB0 twice under different IDs, while ENG has an ID padded
// with blanks, an escaped ampersand and an entry without an ID.
const char* kTable = R"(<?xml version="1.0" encoding="utf-8"?>
<SysReg>
  <Strings>
    <CHS>
      <string ID="1" Name="LB0">本地位 0</string>
      <string ID="2" Name="LW0">本地字 0</string>
      <string ID="3" Name="LB0">本地位 零</string>
    </CHS>
    <ENG>
      <string ID="1" Name="LB0">Local bit 0</string>
      <string ID=" 2 " Name="LW0">Local word &amp; 0</string>
      <string Name="NoId">kept</string>
    </ENG>
  </Strings>
</SysReg>
)";

// APP_LOCALE belongs to the whole process, so it is unset after each test to keep the edition from
// leaking into the next one.
class LocalesTest : public testsupport::Sandbox {
 protected:
  void TearDown() override {
    ::unsetenv("APP_LOCALE");
    Sandbox::TearDown();
  }
};

TEST_F(LocalesTest, EditionPicksTheList) {
  writeFile(dir / hxp::kTextTable, kTable);
  ::setenv("APP_LOCALE", "GLOBAL", 1);
  auto en = hxp::GetHxpLocales(dir.string());
  ASSERT_TRUE(en.ok()) << en.err;
  EXPECT_EQ(en.value,
            (std::map<std::string, std::string>{{"LB0", "Local bit 0"}, {"LW0", "Local word & 0"}, {"NoId", "kept"}}));
  for (const char* other : {"CN", "global", ""}) {
    ::setenv("APP_LOCALE", other, 1);
    auto cn = hxp::GetHxpLocales(dir.string());
    ASSERT_TRUE(cn.ok()) << cn.err;
    // The later of two entries named LB0 wins.
    EXPECT_EQ(cn.value, (std::map<std::string, std::string>{{"LB0", "本地位 零"}, {"LW0", "本地字 0"}})) << other;
  }
  app::App a("x");
  ::setenv("APP_LOCALE", "GLOBAL", 1);
  auto ack = a.GetHxpLocales(dir.string());
  EXPECT_EQ(ack.err, "");
  EXPECT_EQ(ack.data["LW0"], "Local word & 0");
}

TEST_F(LocalesTest, BadTablesAreErrors) {
  struct Case {
    const char* name;
    std::string xml;
    const char* errPart;
  };
  const std::vector<Case> cases = {
      {"not closed", "<SysReg><Strings><ENG><string ID=\"1\" Name=\"a\">x</string></ENG>", "XML syntax error"},
      {"not XML", "ID=1 Name=a", "XML syntax error"},
      {"empty", "", "XML syntax error"},
      {"ID not an integer", "<SysReg><Strings><ENG><string ID=\"1x\" Name=\"a\">x</string></ENG></Strings></SysReg>",
       "not an integer"},
      {"ID in the other list",
       "<SysReg><Strings><CHS><string ID=\"one\" Name=\"a\">x</string></CHS></Strings></SysReg>", "not an integer"},
      {"other root", "<Other/>", "SysReg"},
  };
  ::setenv("APP_LOCALE", "GLOBAL", 1);
  app::App a("x");
  for (auto& c : cases) {
    writeFile(dir / hxp::kTextTable, c.xml);
    auto r = hxp::GetHxpLocales(dir.string());
    EXPECT_NE(r.err.find(c.errPart), std::string::npos) << c.name << ": " << r.err;
    auto ack = a.GetHxpLocales(dir.string());
    EXPECT_TRUE(ack.data.is_null()) << c.name;
    EXPECT_EQ(ack.err, r.err) << c.name;
  }
  fs::remove(dir / hxp::kTextTable);
  EXPECT_NE(hxp::GetHxpLocales(dir.string()).err.find("SysRegAddr.ge"), std::string::npos);
}

}  // namespace
