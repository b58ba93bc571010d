// Writes one DTU import template: corvex_xlsgen <out.xlsx> <en|zh>.
// Run by the build; the output is the same bytes on every run.
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <xlsxwriter.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Column {
  const char* en;
  const char* zh;
  bool required;  // marked by a red asterisk
  double width;
};

// Device name and serial number are the columns the server insists on.
const Column kColumns[] = {
    {"NickName", "设备名", true, 17.5}, {"SN", "序列号", true, 17.625},     {"Model", "设备型号", false, 14.75},
    {"Group", "群组", false, 14.875},   {"Remarks", "备注", false, 25.125},
};

constexpr double kHeaderHeight = 27;
constexpr std::size_t kColumnCount = sizeof kColumns / sizeof kColumns[0];

// The widths are the column widths as stored in the sheet. The writer turns
// a width into whole pixels of its default font first, which would make
// 17.5 and 17.625 the same column; the stored values are set afterwards.
std::string fixWidths(std::string xml) {
  for (std::size_t c = 0; c < kColumnCount; ++c) {
    std::string n = std::to_string(c + 1);
    std::string key = "<col min=\"" + n + "\" max=\"" + n + "\" width=\"";
    auto at = xml.find(key);
    if (at == std::string::npos) return {};
    at += key.size();
    auto end = xml.find('"', at);
    char w[32];
    std::snprintf(w, sizeof w, "%g", kColumns[c].width);
    xml.replace(at, end - at, w);
  }
  return xml;
}

// Copies the workbook entry by entry with the sheet's widths fixed; entries
// keep their order and the fixed 1980-01-01 time, so the bytes stay stable.
bool repack(const std::string& from, const std::string& to) {
  unzFile in = unzOpen64(from.c_str());
  if (!in) return false;
  zipFile out = zipOpen64(to.c_str(), APPEND_STATUS_CREATE);
  if (!out) {
    unzClose(in);
    return false;
  }
  bool ok = true;
  for (int rc = unzGoToFirstFile(in); ok && rc == UNZ_OK; rc = unzGoToNextFile(in)) {
    unz_file_info64 info;
    char name[512];
    if (unzGetCurrentFileInfo64(in, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK ||
        unzOpenCurrentFile(in) != UNZ_OK) {
      ok = false;
      break;
    }
    std::string data(info.uncompressed_size, '\0');
    int got = unzReadCurrentFile(in, data.data(), unsigned(data.size()));
    unzCloseCurrentFile(in);
    if (got < 0 || std::size_t(got) != data.size()) {
      ok = false;
      break;
    }
    if (std::strcmp(name, "xl/worksheets/sheet1.xml") == 0) {
      data = fixWidths(std::move(data));
      if (data.empty()) {
        ok = false;
        break;
      }
    }
    zip_fileinfo zi{};
    zi.tmz_date.tm_year = 1980;
    zi.tmz_date.tm_mday = 1;
    ok = zipOpenNewFileInZip64(out, name, &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0) ==
             ZIP_OK &&
         zipWriteInFileInZip(out, data.data(), unsigned(data.size())) == ZIP_OK && zipCloseFileInZip(out) == ZIP_OK;
  }
  unzClose(in);
  return zipClose(out, nullptr) == ZIP_OK && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[2], "en") != 0 && std::strcmp(argv[2], "zh") != 0)) {
    std::fprintf(stderr, "usage: %s <out.xlsx> <en|zh>\n", argv[0]);
    return 2;
  }
  const bool zh = std::strcmp(argv[2], "zh") == 0;

  const std::string out = argv[1];
  const std::string raw = out + ".raw";
  lxw_workbook* wb = workbook_new(raw.c_str());
  if (!wb) return 1;
  // A fixed creation time keeps the file identical from build to build.
  lxw_doc_properties props{};
  props.created = 1704067200;  // 2024-01-01T00:00:00Z
  workbook_set_properties(wb, &props);

  lxw_worksheet* sheet = workbook_add_worksheet(wb, nullptr);
  workbook_add_worksheet(wb, nullptr);
  workbook_add_worksheet(wb, nullptr);

  lxw_format* red = workbook_add_format(wb);
  format_set_font_color(red, LXW_COLOR_RED);

  worksheet_set_row(sheet, 0, kHeaderHeight, nullptr);
  for (lxw_col_t c = 0; c < kColumnCount; ++c) {
    const Column& col = kColumns[c];
    worksheet_set_column(sheet, c, c, col.width, nullptr);
    std::string text = zh ? col.zh : col.en;
    if (col.required) {
      lxw_rich_string_tuple plain{nullptr, text.data()};
      lxw_rich_string_tuple star{red, const_cast<char*>("*")};
      lxw_rich_string_tuple* parts[] = {&plain, &star, nullptr};
      worksheet_write_rich_string(sheet, 0, c, parts, nullptr);
    } else {
      worksheet_write_string(sheet, 0, c, text.c_str(), nullptr);
    }
  }
  if (workbook_close(wb) != LXW_NO_ERROR) return 1;
  bool ok = repack(raw, out);
  std::remove(raw.c_str());
  if (!ok) {
    std::fprintf(stderr, "%s: could not finish %s\n", argv[0], out.c_str());
    std::remove(out.c_str());
    return 1;
  }
  return 0;
}
