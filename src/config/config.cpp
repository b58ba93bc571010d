/*
 * Turns profile text into environment variables, which are then read back by name. loadEnv takes
 * the embedded text, applyProfile has parse check all of it before the first variable is set, and
 * get looks only at the environment. The profile therefore has to be applied before a setting is
 * read.
 */
#include "config/config.h"

#include <cstdlib>

#include "embed/embed.h"
#include "xlog/xlog.h"

namespace config {
namespace {
// The first character is a letter or underscore; digits and dots count only from the second on, so
// "A1.b" passes while "1A" and ".A" do not.
bool validKey(std::string_view k) {
  if (k.empty()) return false;
  for (std::size_t i = 0; i < k.size(); ++i) {
    char c = k[i];
    bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    bool digit = c >= '0' && c <= '9';
    if (!(alpha || (i > 0 && (digit || c == '.')))) return false;
  }
  return true;
}
}  // namespace

std::optional<std::map<std::string, std::string>> parse(std::string_view text) {
  std::map<std::string, std::string> out;
  // A byte-order mark from an editor is not part of the first key.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t lead = line.find_first_not_of(" \t");
    if (lead == std::string_view::npos) continue;
    if (line[lead] == '#') continue;
    // Only the first '=' splits the line: "A=b=c" gives key "A" and value "b=c".
    auto eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view key = line.substr(0, eq);
    while (!key.empty() && (key.front() == ' ' || key.front() == '\t')) key.remove_prefix(1);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
    if (!validKey(key)) return std::nullopt;
    // A key given twice keeps its last value.
    out[std::string(key)] = std::string(line.substr(eq + 1));
  }
  return out;
}

void applyProfile(std::string_view text) {
  auto kv = parse(text);
  if (!kv) return;
  for (auto& [k, v] : *kv) ::setenv(k.c_str(), v.c_str(), 1);
}

base::Err loadEnv() {
  auto f = embed::file("envs/.env");
  if (!f) {
    std::string err = "open envs/.env: file does not exist";
    xlog::error("load env error", "err", err);
    return err;
  }
  applyProfile(*f);
  return {};
}

std::string get(const char* key) {
  const char* v = std::getenv(key);
  return v ? v : "";
}

}  // namespace config
