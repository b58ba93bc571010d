#pragma once
// Byte sources for transfers: a local file that can be closed under a running
// read loop, and the progress reader that reports how far a transfer has come.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace iox {

// One read: n bytes landed in the buffer; eof marks the end of the data
// (possibly together with the last bytes); err is a failure's text.
struct ReadResult {
  std::size_t n = 0;
  bool eof = false;
  std::string err;
};

class Reader {
 public:
  virtual ~Reader() = default;
  virtual ReadResult read(std::span<char> buf) = 0;
};

// A local file opened read-only. close() makes every later read fail, which
// is how a cancelled upload stops the transfer that is reading it.
class File : public Reader {
 public:
  File() = default;
  ~File() override;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens path read-only; answers the system's error text or "".
  std::string open(const std::string& path);
  ReadResult read(std::span<char> buf) override;
  void close();
  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

using HookFn = std::function<void(std::int64_t progress, std::int64_t total)>;

// Wraps the source of an upload: every read adds to progress and calls the
// hook with (progress, total); end-of-data calls it once more and starts the
// count again from zero.
class ProgressReader : public Reader {
 public:
  ProgressReader(Reader& wrapped, std::int64_t allBytes, HookFn onRead)
      : wrapped_(wrapped), allBytes_(allBytes), onRead_(std::move(onRead)) {}
  ReadResult read(std::span<char> buf) override;
  std::int64_t progress() const { return progress_; }

 private:
  Reader& wrapped_;
  std::int64_t allBytes_;
  std::int64_t progress_ = 0;
  HookFn onRead_;
};

}  // namespace iox
