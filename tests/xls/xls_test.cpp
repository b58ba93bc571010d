/*
 * Checks that the import template for each locale is written out unchanged and has the expected
 * content. The lower tests call xls directly, compare the file with the embedded asset, then unzip
 * it and search the XML parts as plain text for sheets, headers and column widths. Another test
 * runs the generator program and expects the very bytes that are embedded. The DownloadTemplate
 * tests go through the app object instead: a fake context answers the folder dialog, APP_LOCALE
 * picks the template, and the returned ack carries any error text.
 */
#include "xls/xls.h"

#include <minizip/unzip.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>

#include "app/app.h"
#include "embed/embed.h"
#include "support.h"
#include "xlog/xlog.h"

using namespace testsupport;

namespace {

// Every entry of a workbook, unpacked.
std::map<std::string, std::string> unpack(const fs::path& file) {
  // Gives an empty map when the file cannot be opened as a zip, so callers check for a known part
  // before using the others.
  std::map<std::string, std::string> out;
  unzFile z = unzOpen64(file.string().c_str());
  if (!z) return out;
  for (int rc = unzGoToFirstFile(z); rc == UNZ_OK; rc = unzGoToNextFile(z)) {
    unz_file_info64 info;
    char name[512];
    unzGetCurrentFileInfo64(z, &info, name, sizeof name, nullptr, 0, nullptr, 0);
    // Sized from the entry's header beforehand, so a single read takes in the whole entry.
    std::string data(info.uncompressed_size, '\0');
    unzOpenCurrentFile(z);
    unzReadCurrentFile(z, data.data(), unsigned(data.size()));
    unzCloseCurrentFile(z);
    out[name] = data;
  }
  unzClose(z);
  return out;
}

// The texts of the shared strings, each run as "text" or "[red]text".
std::vector<std::string> sharedStrings(const std::string& xml) {
  // Works by text search. A string made of runs gives one piece for each <r>, so "SN" followed by
  // a red star becomes "SN[red]*"; a string without runs is handled as one piece.
  std::vector<std::string> out;
  std::size_t pos = 0;
  while ((pos = xml.find("<si>", pos)) != std::string::npos) {
    auto end = xml.find("</si>", pos);
    std::string si = xml.substr(pos, end - pos), text;
    std::size_t r = 0;
    bool rich = si.find("<r>") != std::string::npos;
    while ((r = si.find(rich ? "<r>" : "<t", r)) != std::string::npos) {
      // For a plain string the end is the end of the whole entry, which makes the loop stop after
      // one pass.
      auto rend = rich ? si.find("</r>", r) : si.size();
      std::string run = si.substr(r, rend - r);
      auto t = run.find("<t");
      // Skips to the end of the opening tag, because <t> may carry attributes such as xml:space.
      t = run.find('>', t) + 1;
      std::string piece = run.substr(t, run.find("</t>", t) - t);
      text += (run.find("<color rgb=\"FFFF0000\"/>") != std::string::npos ? "[red]" : "") + piece;
      r = rend;
    }
    out.push_back(text);
    pos = end;
  }
  return out;
}

std::string attr(const std::string& xml, const std::string& element, const std::string& name) {
  auto e = xml.find(element);
  if (e == std::string::npos) return "<none>";
  auto close = xml.find('>', e);
  // The leading space matters: without it, a search for ht would also match the end of
  // customHeight.
  auto a = xml.find(" " + name + "=\"", e);
  // An attribute found beyond the closing bracket belongs to a later element.
  if (a == std::string::npos || a > close) return "<none>";
  // Steps over the space, the equals sign and the opening quote as well as the name, so for ht it
  // moves 5 characters on.
  a += name.size() + 3;
  return xml.substr(a, xml.find('"', a) - a);
}

class XlsTemplates : public Sandbox {};

}  // namespace

TEST_F(XlsTemplates, EachEditionGetsItsSheetsHeadersAndLayout) {
  struct Case {
    std::string locale, path;
    std::vector<std::string> headers;
  } cases[] = {
      {"GLOBAL", "assets/dtu_put_en.xlsx", {"NickName[red]*", "SN[red]*", "Model", "Group", "Remarks"}},
      {"CN", "assets/dtu_put_zh.xlsx", {"设备名[red]*", "序列号[red]*", "设备型号", "群组", "备注"}},
  };
  for (auto& c : cases) {
    EXPECT_EQ(xls::TemplatePath(c.locale), c.path);
    // An empty string means success; otherwise the error text is returned. The .xlsx ending is
    // added by the function, not by the caller.
    ASSERT_EQ(xls::WriteDtuTemplate(c.locale, dir.string(), "Device import template " + c.locale), "");
    fs::path file = dir / ("Device import template " + c.locale + ".xlsx");
    EXPECT_EQ(readFile(file), std::string(*embed::file(c.path))) << "written unchanged";

    auto parts = unpack(file);
    ASSERT_TRUE(parts.count("xl/workbook.xml")) << c.locale;
    const auto& wb = parts["xl/workbook.xml"];
    // Cuts out the sheet list, so names elsewhere in the workbook part cannot satisfy the checks
    // below.
    auto sheets = wb.substr(wb.find("<sheets>"), wb.find("</sheets>") - wb.find("<sheets>"));
    EXPECT_EQ(attr(sheets, "<sheet ", "name"), "Sheet1");
    EXPECT_NE(sheets.find("name=\"Sheet2\""), std::string::npos);
    EXPECT_NE(sheets.find("name=\"Sheet3\""), std::string::npos);
    std::size_t count = 0;
    for (std::size_t p = 0; (p = sheets.find("<sheet ", p)) != std::string::npos; ++p) ++count;
    EXPECT_EQ(count, 3u);

    EXPECT_EQ(sharedStrings(parts["xl/sharedStrings.xml"]), c.headers) << c.locale;

    const auto& s1 = parts["xl/worksheets/sheet1.xml"];
    EXPECT_EQ(attr(s1, "<row r=\"1\"", "ht"), "27");
    EXPECT_EQ(attr(s1, "<row r=\"1\"", "customHeight"), "1");
    EXPECT_EQ(s1.find("<row r=\"2\""), std::string::npos) << "only the header row";
    const char* widths[] = {"17.5", "17.625", "14.75", "14.875", "25.125"};
    for (int i = 0; i < 5; ++i) {
      std::string col = "<col min=\"" + std::to_string(i + 1) + "\" max=\"" + std::to_string(i + 1) + "\"";
      EXPECT_EQ(attr(s1, col, "width"), widths[i]) << c.locale << " column " << i + 1;
    }
    for (const char* other : {"xl/worksheets/sheet2.xml", "xl/worksheets/sheet3.xml"})
      EXPECT_EQ(parts[other].find("<c "), std::string::npos) << other << " must be empty";
  }
}

TEST_F(XlsTemplates, WritingReplacesAndReportsErrors) {
  // Puts a large file in the way, so bytes left over from it would show in the comparison if the
  // file were not cut to its new length.
  writeFile(dir / "t.xlsx", std::string(100000, 'x'));
  ASSERT_EQ(xls::WriteDtuTemplate("GLOBAL", dir.string(), "t"), "");
  EXPECT_EQ(readFile(dir / "t.xlsx"), std::string(*embed::file("assets/dtu_put_en.xlsx")));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "t.xlsx").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0u) << "a spreadsheet is not executable";

  // A missing folder is reported and not created.
  auto err = xls::WriteDtuTemplate("GLOBAL", (dir / "missing").string(), "t");
  EXPECT_NE(err.find("No such file or directory"), std::string::npos) << err;
}

TEST_F(XlsTemplates, GeneratorIsReproducible) {
  for (std::string lang : {"en", "zh"}) {
    std::string out = (dir / (lang + ".xlsx")).string();
    // A result of 0 means that the generator ran and succeeded. Its output has to match the
    // embedded file byte for byte, so a change to the generator needs the embedded templates
    // renewed with it, and nothing that varies between runs may get into the file.
    ASSERT_EQ(std::system((std::string(CORVEX_XLSGEN) + " " + out + " " + lang).c_str()), 0);
    EXPECT_EQ(readFile(out), std::string(*embed::file("assets/dtu_put_" + lang + ".xlsx"))) << lang;
  }
}

// The bound method: a folder dialog, the edition's template, the name the UI passes.
class DownloadTemplate : public testsupport::LoggedSandbox {
 protected:
  void SetUp() override {
    LoggedSandbox::SetUp();
    // The app must have its context before a download is called, since the folder dialog is
    // answered through ctx.
    app.startup(&ctx);
  }
  // Removes the locale from the environment, which is shared by the process, so it does not carry
  // over into the next test.
  void TearDown() override {
    ::unsetenv("APP_LOCALE");
    LoggedSandbox::TearDown();
  }
  // Declared before app and therefore destroyed after it, so the pointer given to startup stays
  // valid for the app's whole life.
  FakeContext ctx;
  app::App app{"Corvex2_GLOBAL"};
};

TEST_F(DownloadTemplate, WritesIntoTheChosenFolder) {
  fs::create_directories(dir / "out");
  // The app was built once with a GLOBAL name, yet the CN template has to follow from the variable
  // alone, so the locale is looked up at each download.
  for (std::string locale : {"GLOBAL", "CN"}) {
    ::setenv("APP_LOCALE", locale.c_str(), 1);
    // One answer is queued for each call; a call that finds none counts as cancelled.
    ctx.queueDialogAnswer((dir / "out").string());
    auto ack = app.DownloadDtuPUTXls("Device import template");
    EXPECT_EQ(ack.toJson(), (nlohmann::json{{"data", nullptr}, {"err", ""}}));
    EXPECT_EQ(readFile(dir / "out" / "Device import template.xlsx"),
              std::string(*embed::file(xls::TemplatePath(locale))))
        << locale;
  }
  EXPECT_EQ(ctx.dialogTitles(), (std::vector<std::string>{"", ""}));
  auto log = readFile(dir / "logs" / "app.log");
  // The comma is part of the logged key, so the text searched for must keep it.
  EXPECT_NE(log.find("level=INFO msg=\"[APP] Downloading DTU xls file...\" fileName,=\"Device import template\""),
            std::string::npos)
      << log;
}

// The name is the page's to give: no folder part in it moves the file out
// of the folder the user chose.
TEST_F(DownloadTemplate, OnlyTheFileNameOfTheGivenNameIsUsed) {
  ::setenv("APP_LOCALE", "GLOBAL", 1);
  // The sub folder has to exist, otherwise a path such as sub/../../escaped2 would fail to open
  // and prove nothing.
  fs::create_directories(dir / "out" / "sub");
  // An absolute path is a case of its own: joined to a folder with the / operator of
  // std::filesystem, it replaces the folder.
  const std::string outside = (dir / "outside").string();
  // Backslashes count as separators too. A name that ends in a slash has no file part and falls
  // back to the template's own file name, while ".." is kept as a plain name and gets .xlsx
  // appended, which makes "...xlsx".
  struct Case {
    std::string name;
    fs::path written;
  } cases[] = {
      {"../escaped", dir / "out" / "escaped.xlsx"}, {"sub/../../escaped2", dir / "out" / "escaped2.xlsx"},
      {outside, dir / "out" / "outside.xlsx"},      {"..\\..\\win", dir / "out" / "win.xlsx"},
      {"sub/", dir / "out" / "dtu_put_en.xlsx"},    {"..", dir / "out" / "...xlsx"},
  };
  for (auto& c : cases) {
    ctx.queueDialogAnswer((dir / "out").string());
    auto ack = app.DownloadDtuPUTXls(c.name);
    EXPECT_EQ(ack.err, "") << c.name;
    EXPECT_TRUE(fs::is_regular_file(c.written)) << c.name << " -> " << c.written;
  }
  EXPECT_FALSE(fs::exists(dir / "escaped.xlsx"));
  EXPECT_FALSE(fs::exists(dir / "escaped2.xlsx"));
  EXPECT_FALSE(fs::exists(outside + ".xlsx"));
  // Counts through the subfolders as well: six cases must leave exactly six files, so a stray one
  // in sub would be noticed.
  std::size_t files = 0;
  for (auto& e : fs::recursive_directory_iterator(dir / "out")) files += e.is_regular_file();
  EXPECT_EQ(files, std::size(cases));
}

TEST_F(DownloadTemplate, CancelledDialogWritesNothing) {
  ::setenv("APP_LOCALE", "GLOBAL", 1);
  auto ack = app.DownloadDtuPUTXls("Device import template");  // no answer queued: cancelled
  // Cancelling is not an error: the ack looks the same as after a successful download, with an
  // empty err and null data.
  EXPECT_EQ(ack.err, "");
  EXPECT_TRUE(ack.data.is_null());
  EXPECT_FALSE(fs::exists(dir / "Device import template.xlsx")) << "nothing lands in the working directory";
}

TEST_F(DownloadTemplate, WriteErrorIsAnswered) {
  ::setenv("APP_LOCALE", "GLOBAL", 1);
  ctx.queueDialogAnswer((dir / "no such folder").string());
  auto ack = app.DownloadDtuPUTXls("t");
  // The system's own error text has to reach the caller in the ack.
  EXPECT_NE(ack.err.find("No such file or directory"), std::string::npos) << ack.err;
}
