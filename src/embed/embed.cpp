/*
 * Keeps a process-wide map from embedded path to the bytes stored under it. Registrars fill it
 * while static objects are constructed, and lookups and listings then read it, all under one
 * mutex.
 */
#include "embed/embed.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace embed {
namespace {
struct Table {
  std::mutex mu;
  std::map<std::string, std::string_view, std::less<>> files;
};
Table& table() {
  static Table t;  // built on first use, whatever the order of static initialisers
  return t;
}
}  // namespace

Registrar::Registrar(const Entry* entries, std::size_t n) {
  auto& t = table();
  std::lock_guard lock(t.mu);
  for (std::size_t i = 0; i < n; ++i) {
    if (!entries[i].path) continue;
    // The view refers to the entry's own bytes without copying, so they must outlive the table's
    // use. A path registered twice keeps the later content.
    t.files[entries[i].path] = std::string_view(reinterpret_cast<const char*>(entries[i].begin),
                                                static_cast<std::size_t>(entries[i].end - entries[i].begin));
  }
}

std::optional<std::string_view> file(std::string_view path) {
  auto& t = table();
  std::lock_guard lock(t.mu);
  auto it = t.files.find(path);
  if (it == t.files.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> list(std::string_view prefix) {
  auto& t = table();
  std::lock_guard lock(t.mu);
  std::vector<std::string> out;
  for (auto& [k, v] : t.files)
    if (k.compare(0, prefix.size(), prefix) == 0) out.push_back(k);
  return out;
}

}  // namespace embed
