#pragma once
// The UI language in force and the user's choice kept in "locale_env" across
// starts, plus the user manual that travels inside the executable.
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.h"

namespace lang {

// File in the working directory that keeps the user's choice.
inline constexpr const char* kLocaleFile = "locale_env";
// The copy of the manual written into the working directory.
inline constexpr const char* kManualFile = "help-en.pdf";
// Where the manual lives among the embedded files.
inline constexpr const char* kManualEmbedded = "envs/help-en.pdf";

// Where the language state reads from; the defaults use the process's working
// directory and the file system. Tests pass their own to count the reads.
struct Io {
  std::function<std::filesystem::path(std::error_code&)> cwd;
  std::function<base::Result<std::string>(const std::filesystem::path&)> read;
};
Io defaultIo();

class Lang {
 public:
  Lang() : Lang(defaultIo()) {}
  explicit Lang(Io io) : io_(std::move(io)) {}

  // The language in force. The global edition reads the offered languages and
  // "locale_env" once per process (overlapping first calls wait for the one
  // reading); every other edition is always "zh-CN".
  std::string get();
  // Makes code the language in force and writes it to "locale_env". Only an
  // unknown working directory is an error; a failed write keeps the choice
  // for this run.
  base::Err set(const std::string& code);
  // The codes offered by APP_LANGS as read by the first get().
  std::vector<std::string> langs() const;

 private:
  void loadOnce();
  std::string current() const;

  Io io_;
  std::once_flag once_;
  mutable std::mutex mu_;
  std::string current_ = "en-US";
  std::vector<std::string> langs_;
};

// The process-wide language state the bound methods use.
Lang& Default();

// The raw APP_LANGS value, "" when unset.
std::string Langs();

// Writes the embedded manual to help-en.pdf in the working directory and
// opens it with the system's PDF viewer; answers the launcher's error text.
base::Err OpenManual();

}  // namespace lang
