#pragma once
// Byte sources for transfers: a local file that can be closed under a running
// read loop, and the progress reader that reports how far a transfer has come.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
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

// One hand-over of bytes straight to a socket: n bytes went out; eof marks
// the end of the data; err is the source's failure, sendErr the socket's.
struct SendResult {
  std::size_t n = 0;
  bool eof = false;
  std::string err;
  std::string sendErr;
};

class Reader {
 public:
  virtual ~Reader() = default;
  virtual ReadResult read(std::span<char> buf) = 0;
  // Hands up to max bytes to the connected socket sock without copying them
  // through this process. Nothing (and nothing sent) when this source cannot;
  // the caller reads and sends instead.
  virtual std::optional<SendResult> sendTo(int /*sock*/, std::size_t /*max*/) { return std::nullopt; }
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
  // By sendfile(2), from the file's position on. A peer that has gone away
  // is a send error, never a SIGPIPE.
  std::optional<SendResult> sendTo(int sock, std::size_t max) override;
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
  // The wrapped source's, reported as a read of the same bytes would be.
  std::optional<SendResult> sendTo(int sock, std::size_t max) override;
  std::int64_t progress() const { return progress_; }

 private:
  void took(std::size_t n, bool eof, bool failed);
  Reader& wrapped_;
  std::int64_t allBytes_;
  std::int64_t progress_ = 0;
  HookFn onRead_;
};

}  // namespace iox
