#pragma once
// Parsers for the three listing formats FTP servers send: machine-readable
// MLSD facts, Unix "ls -l" lines and DOS "dir" lines. They read outside
// input, so they take any bytes and answer nothing for what they cannot read.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ftpx {

enum class EntryType { File, Folder, Link };

// A moment as listed: whole seconds since the epoch (UTC) plus nanoseconds.
struct Stamp {
  std::int64_t sec = 0;
  std::int32_t nsec = 0;
};

struct Entry {
  std::string name;
  EntryType type = EntryType::File;
  std::uint64_t size = 0;
  std::optional<Stamp> time;
  // MLSD's "cdir"/"pdir": the listed folder itself or its parent.
  bool selfOrParent = false;
};

std::optional<Entry> parseMlsdLine(std::string_view line);
std::optional<Entry> parseUnixLine(std::string_view line, std::int64_t nowSec);
std::optional<Entry> parseDosLine(std::string_view line);
// A LIST line in either the Unix or the DOS format.
std::optional<Entry> parseListLine(std::string_view line, std::int64_t nowSec);

// Seconds since the epoch of a UTC civil time; nothing for an impossible date.
std::optional<std::int64_t> civilToEpoch(int year, int month, int day, int hour, int minute, int second);

}  // namespace ftpx
