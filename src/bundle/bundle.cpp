/*
 * Gathers a working folder's logs, settings and version facts into named members held in memory,
 * then writes them to a zip. Collect builds the list and sends logs, versions, settings and
 * locale_env through Mask, which first blanks values by their key and then replaces the caller's
 * known secrets wherever they still stand. WriteZip stores members exactly as given, so masking
 * has to be finished before the list reaches it. The archive grows under a temporary name and
 * takes its final one only when complete.
 */
#include "bundle/bundle.h"

#include <minizip/zip.h>
#include <sys/utsname.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/text.h"

namespace bundle {

namespace fs = std::filesystem;

namespace {

void replaceAll(std::string& text, const std::string& what) {
  // An empty needle matches everywhere, and the loop below would insert masks without end.
  if (what.empty()) return;
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + std::string_view(kMasked).size()))
    text.replace(at, what.size(), kMasked);
}

bool keyChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.'; }

// Whether a key names a secret: one of its parts is a secret's word, or it
// ends in one ("accessKeySecret", "ro_pass").
bool secretKey(std::string_view key) {
  static constexpr std::array<std::string_view, 12> words = {"pw",     "pwd",           "pass",      "password",
                                                             "passwd", "token",         "secret",    "sid",
                                                             "auth",   "authorization", "authtoken", "passphrase"};
  static constexpr std::array<std::string_view, 6> endings = {"password", "passwd", "token", "secret", "pass", "pwd"};
  std::string lower;
  std::string part;
  auto partIsWord = [&] { return std::find(words.begin(), words.end(), part) != words.end(); };
  for (char c : key) {
    const char l = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c == '_' || c == '-' || c == '.') {
      if (partIsWord()) return true;
      part.clear();
      continue;
    }
    part += l;
    lower += l;
  }
  if (partIsWord()) return true;
  // lower is the key without its separators. "accessKeySecret" has none, so it is a single part
  // that equals no word, and only its ending "secret" gives it away.
  for (auto e : endings)
    if (lower.size() > e.size() && lower.ends_with(e)) return true;
  return false;
}

// Masks the values of secret keys: key=value, key: value, "key":"value",
// key="value with blanks".
std::string maskKeyed(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    if (!keyChar(in[i]) || (i > 0 && keyChar(in[i - 1]))) {
      out += in[i++];
      continue;
    }
    std::size_t k = i;
    while (k < in.size() && keyChar(in[k])) ++k;
    const std::string_view key = in.substr(i, k - i);
    out.append(key);
    i = k;
    if (!secretKey(key)) continue;
    // The separator: an optional closing quote of a JSON key, then = or :.
    std::size_t j = i;
    if (j < in.size() && in[j] == '"') ++j;
    while (j < in.size() && in[j] == ' ') ++j;
    if (j >= in.size() || (in[j] != '=' && in[j] != ':')) continue;
    ++j;
    while (j < in.size() && in[j] == ' ') ++j;
    out.append(in.substr(i, j - i));
    i = j;
    if (i < in.size() && (in[i] == '"' || in[i] == '\'')) {
      const char q = in[i];
      // A backslash takes the next character with it, so in "a\"b" the escaped quote does not end
      // the value. Without a closing quote, end reaches the end of the text and all the rest is
      // masked.
      std::size_t end = i + 1;
      while (end < in.size() && in[end] != q) end += (in[end] == '\\' && end + 1 < in.size()) ? 2 : 1;
      out += q;
      out += kMasked;
      i = end;  // the closing quote is copied next
      continue;
    }
    // A bare value stops at a blank or at punctuation that belongs to the surrounding text:
    // "token=abc&x=1" becomes "token=***&x=1".
    std::size_t end = i;
    while (end < in.size() && !std::isspace(static_cast<unsigned char>(in[end])) &&
           std::string_view(",;&}]\"'").find(in[end]) == std::string_view::npos)
      ++end;
    if (end > i) out += kMasked;
    i = end;
  }
  return out;
}

std::string readFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string osText() {
  std::string out;
  std::ifstream rel("/etc/os-release");
  for (std::string line; std::getline(rel, line);)
    if (line.starts_with("PRETTY_NAME=")) out = "os: " + line.substr(12) + "\n";
  struct utsname u {};
  if (::uname(&u) == 0) out += std::string("kernel: ") + u.sysname + " " + u.release + " " + u.machine + "\n";
  return out;
}

// The working folder's files with their sizes, three levels down at most.
std::string listing(const fs::path& dir) {
  std::ostringstream out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // depth() is 0 for the folder's own entries, so a/b/c/d, at depth 3, is still listed, but
    // nothing beneath it.
    if (it.depth() >= 3) it.disable_recursion_pending();
    const auto rel = fs::relative(it->path(), dir, ec).string();
    if (it->is_directory(ec)) {
      out << rel << "/\n";
    } else {
      // ec also serves the calls above, but increment sets it anew before the loop tests it, so a
      // file whose size cannot be read is listed with 0 and the walk goes on.
      auto size = it->file_size(ec);
      out << rel << "\t" << (ec ? 0 : size) << "\n";
    }
  }
  return out.str();
}

}  // namespace

std::string Mask(std::string_view text, const std::vector<std::string>& secrets) {
  std::string out = maskKeyed(text);
  // Longest first: a secret inside another is masked with it.
  std::vector<std::string> forms;
  for (auto& s : secrets) {
    // A very short secret would match by chance all over the text, in times and sizes for example.
    // It is still masked where a secret key names it.
    if (s.size() < 4) continue;
    forms.push_back(s);
    forms.push_back(base::base64(s));
    forms.push_back(base::percentEncode(s));
  }
  // Given "abcd" and "abcdef", replacing the shorter one first would leave "***ef" behind.
  std::sort(forms.begin(), forms.end(), [](auto& a, auto& b) { return a.size() > b.size(); });
  for (auto& f : forms) replaceAll(out, f);
  return out;
}

std::vector<Member> Collect(const fs::path& workDir, const Facts& facts, const std::vector<std::string>& secrets) {
  std::vector<Member> out;
  std::error_code ec;
  std::vector<fs::path> logs;
  // Without a logs folder the iterator starts at its end and no log members are made. Directory
  // order is unspecified, which is why the paths are sorted before they are read.
  for (auto& e : fs::directory_iterator(workDir / "logs", ec))
    if (e.is_regular_file(ec)) logs.push_back(e.path());
  std::sort(logs.begin(), logs.end());
  for (auto& p : logs) out.push_back({"logs/" + p.filename().string(), Mask(readFile(p), secrets)});

  nlohmann::json versions{{"program", facts.version},
                          {"edition", facts.edition},
                          {"build", facts.build},
                          {"engine", facts.engine},
                          {"zerotier", facts.ztStatus}};
  out.push_back({"versions.json", Mask(versions.dump(2), secrets) + "\n"});
  out.push_back({"system.txt", osText()});
  out.push_back({"settings.txt", Mask(facts.settings, secrets)});
  if (fs::exists(workDir / "locale_env", ec))
    out.push_back({"locale_env", Mask(readFile(workDir / "locale_env"), secrets)});
  out.push_back({"files.txt", listing(workDir)});
  return out;
}

base::Err WriteZip(const std::string& path, const std::vector<Member>& members,
                   const std::function<void(std::size_t, std::size_t)>& progress) {
  const std::string part = path + ".part";
  zipFile z = zipOpen64(part.c_str(), APPEND_STATUS_CREATE);
  if (!z) return "create " + path + ": cannot write there";
  std::string err;
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  for (std::size_t i = 0; i < members.size() && err.empty(); ++i) {
    zip_fileinfo zi{};
    // Every member gets the same local time. minizip counts months from 0 as tm does but wants the
    // full year, so a tm_year of 100 is passed as 2000.
    zi.tmz_date = {static_cast<unsigned>(tm.tm_sec),  static_cast<unsigned>(tm.tm_min),
                   static_cast<unsigned>(tm.tm_hour), static_cast<unsigned>(tm.tm_mday),
                   static_cast<unsigned>(tm.tm_mon),  static_cast<unsigned>(tm.tm_year + 1900)};
    const auto& m = members[i];
    if (zipOpenNewFileInZip64(z, m.name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                              Z_DEFAULT_COMPRESSION, 1) != ZIP_OK ||
        zipWriteInFileInZip(z, m.content.data(), static_cast<unsigned>(m.content.size())) != ZIP_OK ||
        zipCloseFileInZip(z) != ZIP_OK)
      err = "write " + path + ": " + m.name + " could not be added";
    if (progress && err.empty()) progress(i + 1, members.size());
  }
  // Runs after a failure too, since it releases the handle; its own error is reported only when no
  // earlier one explains the failure.
  if (zipClose(z, nullptr) != ZIP_OK && err.empty()) err = "write " + path + ": the archive could not be closed";
  std::error_code ec;
  // The temporary file lies in the same folder, so the rename stays on one file system and
  // replaces an existing archive in one step.
  if (err.empty()) fs::rename(part, path, ec);
  if (err.empty() && ec) err = "write " + path + ": " + ec.message();
  if (!err.empty()) fs::remove(part, ec);
  return err;
}

}  // namespace bundle
