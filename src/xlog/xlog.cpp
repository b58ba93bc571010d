#include "xlog/xlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>

namespace xlog {

const char* levelName(Level l) {
  switch (l) {
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return "INFO";
    case Level::Warn:
      return "WARN";
    case Level::Error:
      return "ERROR";
  }
  return "INFO";
}

// %g keeps six significant digits: 0.1 gives "0.1", but 1234567 gives "1.23457e+06".
std::string text(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

namespace {

std::tm localTm(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  // Lines are formatted outside the locks, so the shared buffer of plain localtime could be
  // overwritten by another thread.
  localtime_r(&tt, &tm);
  return tm;
}

// Decodes one UTF-8 sequence; returns its length, or 0 when invalid.
int utf8Len(std::string_view s, std::size_t i, char32_t& cp) {
  auto b = static_cast<unsigned char>(s[i]);
  int n = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  cp = b & (0xFF >> (n + 1));
  for (int k = 1; k < n; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

bool unicodeSpaceOrControl(char32_t cp) {
  return cp == 0x85 || cp == 0xA0 || (cp >= 0x80 && cp < 0xA0) || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
         cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000 || cp == 0xFEFF || cp == 0xFFFD;
}

bool needsQuoting(std::string_view s) {
  // An empty value is written as "" so that it stays visible after the equals sign.
  if (s.empty()) return true;
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      // A backslash alone does not call for quotes: C:\temp stays bare, while C:\my dir is quoted
      // and its backslash doubled.
      if (b == ' ' || b == '=' || b == '"' || b < 0x20 || b == 0x7F) return true;
      ++i;
      continue;
    }
    char32_t cp = 0;
    int n = utf8Len(s, i, cp);
    if (n == 0 || unicodeSpaceOrControl(cp)) return true;
    i += n;
  }
  return false;
}

}  // namespace

std::string quoteIfNeeded(std::string_view v) {
  if (!needsQuoting(v)) return std::string(v);
  std::string out;
  out.reserve(v.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < v.size();) {
    auto b = static_cast<unsigned char>(v[i]);
    if (b >= 0x80) {
      char32_t cp = 0;
      int n = utf8Len(v, i, cp);
      if (n == 0) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02x", b);
        out += buf;
        ++i;
      } else if (unicodeSpaceOrControl(cp) && cp != 0xA0) {
        char buf[16];
        std::snprintf(buf, sizeof buf, cp > 0xFFFF ? "\\U%08x" : "\\u%04x", static_cast<unsigned>(cp));
        out += buf;
        i += n;
      } else {
        out.append(v.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (b) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (b < 0x20 || b == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", b);
          out += buf;
        } else {
          out += static_cast<char>(b);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

std::string formatLine(std::chrono::system_clock::time_point t, Level level, std::string_view msg, const Attrs& attrs) {
  std::tm tm = localTm(t);
  char ts[32];
  std::strftime(ts, sizeof ts, "%Y-%m-%d %H:%M:%S", &tm);
  std::string line = "time=\"";
  line += ts;
  line += "\" level=";
  line += levelName(level);
  line += " msg=";
  line += quoteIfNeeded(msg);
  for (auto& [k, v] : attrs) {
    line += ' ';
    line += quoteIfNeeded(k);
    line += '=';
    line += quoteIfNeeded(v);
  }
  line += '\n';
  return line;
}

std::string rotatedName(const std::string& path, std::chrono::system_clock::time_point t) {
  namespace fs = std::filesystem;
  fs::path p(path);
  std::tm tm = localTm(t);
  char ts[40];
  std::strftime(ts, sizeof ts, "%Y-%m-%dT%H-%M-%S", &tm);
  // The milliseconds come from the time since the epoch: 1234 % 1000 is 234, giving .234, and 7 is
  // padded to .007. The file extension stays last.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
  char full[48];
  std::snprintf(full, sizeof full, "%s.%03d", ts, static_cast<int>(ms));
  return (p.parent_path() / (p.stem().string() + "-" + full + p.extension().string())).string();
}

RotatingFile::RotatingFile(std::string path, std::uint64_t maxBytes) : path_(std::move(path)), max_(maxBytes) {}

RotatingFile::~RotatingFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool RotatingFile::openLocked() {
  // Like rotateLocked, this expects mu_ to be held. The descriptor stays open between writes.
  if (fd_ >= 0) return true;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ec);
  // The user's own: a log names the user's servers, devices and folders.
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd_ < 0) return false;
  struct stat st {};
  const bool known = ::fstat(fd_, &st) == 0;
  // Counting starts from what the file already holds, so the limit spans restarts.
  size_ = known ? static_cast<std::uint64_t>(st.st_size) : 0;
  // A log left readable to others by an earlier version is closed to them.
  if (known && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) ::fchmod(fd_, st.st_mode & 0700);
  return true;
}

void RotatingFile::rotateLocked() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  auto now = std::chrono::system_clock::now();
  std::string target = rotatedName(path_, now);
  // Two rotations within one millisecond must not overwrite each other.
  for (int i = 1; std::filesystem::exists(target); ++i) target = rotatedName(path_, now + std::chrono::milliseconds(i));
  std::rename(path_.c_str(), target.c_str());
  size_ = 0;
}

void RotatingFile::write(std::string_view data) {
  std::lock_guard lock(mu_);
  if (!openLocked()) return;
  // With a limit of 2097152 and 2097100 bytes in the file, a line of 52 still fits and one of 53
  // rotates first. An empty file is never rotated, so a line larger than the limit is written
  // whole.
  if (size_ > 0 && size_ + data.size() > max_) {
    rotateLocked();
    if (!openLocked()) return;
  }
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    // A write may take only part of the data, so the loop goes on with the rest. Errors other than
    // EINTR drop what is left, and size_ counts only the bytes written.
    ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
    size_ += static_cast<std::uint64_t>(n);
  }
}

Logger::Logger(const std::string& dir, const std::string& name)
    : file_(dir + "/logs/" + name + ".log", 2ull * 1024 * 1024) {}

void Logger::log(Level level, std::string_view msg, const Attrs& attrs) {
  // The time is taken before the lock, so lines from two threads can land slightly out of time
  // order.
  std::string line = formatLine(std::chrono::system_clock::now(), level, msg, attrs);
  std::lock_guard lock(mu_);
  file_.write(line);
}

std::shared_ptr<Logger> New(const std::string& name, std::error_code& ec) {
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return nullptr;
  // The directory is fixed here as an absolute path; a later change of working directory does not
  // move the log.
  return std::make_shared<Logger>(cwd.string(), name);
}

namespace {
std::atomic<std::shared_ptr<Logger>>& defaultSlot() {
  // Created on first use, so logging from another file's static initialisers finds it ready.
  static std::atomic<std::shared_ptr<Logger>> slot;
  return slot;
}
std::mutex stderrMu;
}  // namespace

bool WithApp(std::error_code& ec) {
  auto l = New("app", ec);
  // On failure the previous default stays in place.
  if (!l) return false;
  defaultSlot().store(l);
  return true;
}

void SetDefault(std::shared_ptr<Logger> l) { defaultSlot().store(std::move(l)); }
std::shared_ptr<Logger> Default() { return defaultSlot().load(); }

namespace detail {
void emit(Level level, std::string_view msg, const Attrs& attrs) {
  // The local shared_ptr keeps this logger alive until its line is written, even if SetDefault
  // replaces it meanwhile.
  if (auto l = defaultSlot().load()) {
    l->log(level, msg, attrs);
    return;
  }
  std::string line = formatLine(std::chrono::system_clock::now(), level, msg, attrs);
  std::lock_guard lock(stderrMu);
  std::fwrite(line.data(), 1, line.size(), stderr);
}
}  // namespace detail

void stdlog(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // formatLine adds its own line end. Text made only of line breaks is still logged, with an empty
  // message.
  detail::emit(Level::Info, line, {});
}

void FileLogger::Fatal(std::string_view m) {
  // The precision bounds the output because a string_view need not end in a null byte.
  std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(m.size()), m.data());
  // _Exit runs no destructors or atexit handlers, so nothing else is cleaned up on this path.
  std::_Exit(1);
}

}  // namespace xlog
