#pragma once
// Structured key=value logging into logs/<name>.log under the working
// directory, rotated at 2 MB and never deleted.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace xlog {

enum class Level : int { Debug = -4, Info = 0, Warn = 4, Error = 8 };
const char* levelName(Level l);

using Attr = std::pair<std::string, std::string>;
using Attrs = std::vector<Attr>;

// Text form of an attribute value.
inline std::string text(const std::string& v) { return v; }
inline std::string text(std::string_view v) { return std::string(v); }
inline std::string text(const char* v) { return v ? v : ""; }
inline std::string text(bool v) { return v ? "true" : "false"; }
inline std::string text(const std::error_code& e) { return e.message(); }
// Text inside a JSON value may hold bytes that are not UTF-8; they are
// replaced so that logging never throws.
inline std::string text(const nlohmann::json& j) {
  return j.is_string() ? j.get<std::string>() : j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
std::string text(double v);
template <typename T>
requires std::is_integral_v<T> std::string text(T v) { return std::to_string(v); }
template <typename T>
requires std::is_enum_v<T> std::string text(T v) { return std::to_string(static_cast<std::underlying_type_t<T>>(v)); }

// Rotating file writer: a write that would take the live file past maxBytes
// first renames it to <name>-<local time>.<ext> and starts a new one.
class RotatingFile {
 public:
  RotatingFile(std::string path, std::uint64_t maxBytes);
  ~RotatingFile();
  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;
  // Writes the whole buffer; errors are swallowed (logging must not fail its caller).
  void write(std::string_view data);
  const std::string& path() const { return path_; }

 private:
  bool openLocked();
  void rotateLocked();
  std::mutex mu_;
  std::string path_;
  std::uint64_t max_;
  std::uint64_t size_ = 0;
  int fd_ = -1;
};

// Name a rotated file gets for a rotation at time t (local time).
std::string rotatedName(const std::string& path, std::chrono::system_clock::time_point t);

// Formats one line exactly as it lands in the file (ending in "\n").
std::string formatLine(std::chrono::system_clock::time_point t, Level level, std::string_view msg, const Attrs& attrs);
// Writes a value bare or quoted with backslash escapes.
std::string quoteIfNeeded(std::string_view v);

class Logger {
 public:
  // The file is logs/<name>.log under dir; nothing is created before the first line.
  Logger(const std::string& dir, const std::string& name);
  void log(Level level, std::string_view msg, const Attrs& attrs);
  const std::string& path() const { return file_.path(); }

 private:
  std::mutex mu_;
  RotatingFile file_;
};

// Makes the logger for "app" or "gui" under the current working directory.
// Fails (nullptr and ec set) only when the working directory is unknown.
std::shared_ptr<Logger> New(const std::string& name, std::error_code& ec);

// Makes the "app" logger the process default; false when the working
// directory cannot be determined.
bool WithApp(std::error_code& ec);
// Replaces the default logger (tests); nullptr restores standard error.
void SetDefault(std::shared_ptr<Logger> l);
std::shared_ptr<Logger> Default();

namespace detail {
inline void collect(Attrs&) {}
template <typename K, typename V, typename... Rest>
void collect(Attrs& out, K&& k, V&& v, Rest&&... rest) {
  out.emplace_back(std::string(std::forward<K>(k)), text(std::forward<V>(v)));
  collect(out, std::forward<Rest>(rest)...);
}
void emit(Level level, std::string_view msg, const Attrs& attrs);
}  // namespace detail

// xlog::info("set cxs addr", "addr", addr, "err", err) — key/value pairs.
template <typename... KV>
void log(Level level, std::string_view msg, KV&&... kv) {
  static_assert(sizeof...(KV) % 2 == 0, "attributes come as key, value pairs");
  Attrs a;
  a.reserve(sizeof...(KV) / 2);
  detail::collect(a, std::forward<KV>(kv)...);
  detail::emit(level, msg, a);
}
template <typename... KV>
void debug(std::string_view m, KV&&... kv) {
  log(Level::Debug, m, std::forward<KV>(kv)...);
}
template <typename... KV>
void info(std::string_view m, KV&&... kv) {
  log(Level::Info, m, std::forward<KV>(kv)...);
}
template <typename... KV>
void warn(std::string_view m, KV&&... kv) {
  log(Level::Warn, m, std::forward<KV>(kv)...);
}
template <typename... KV>
void error(std::string_view m, KV&&... kv) {
  log(Level::Error, m, std::forward<KV>(kv)...);
}

// Lines of general-purpose components (library error output) go to the
// default logger at INFO with the text as message.
void stdlog(std::string_view line);

// The shell's logger: seven calls mapped onto one Logger.
class FileLogger {
 public:
  explicit FileLogger(std::shared_ptr<Logger> l) : l_(std::move(l)) {}
  void Print(std::string_view m) { l_->log(Level::Debug, m, {}); }
  void Trace(std::string_view m) { l_->log(Level::Debug, m, {}); }
  void Debug(std::string_view m) { l_->log(Level::Debug, m, {}); }
  void Info(std::string_view m) { l_->log(Level::Info, m, {}); }
  void Warning(std::string_view m) { l_->log(Level::Warn, m, {}); }
  void Error(std::string_view m) { l_->log(Level::Error, m, {}); }
  // Ends the process at once with the message as its reason.
  [[noreturn]] void Fatal(std::string_view m);
  Logger& logger() { return *l_; }

 private:
  std::shared_ptr<Logger> l_;
};

}  // namespace xlog
