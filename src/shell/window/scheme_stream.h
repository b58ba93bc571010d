#pragma once
// The body of one answer of the window's private scheme, handed from the
// worker that produces it to the web view that reads it. The worker writes
// into a small bounded queue and waits while it is full, so a large answer
// never sits whole in memory; the web view reads on its own I/O threads, so
// neither side needs the main loop while the other waits. An answer broken
// off midway reaches the page as a read error, never as a short but whole
// looking answer, and closing the window releases every waiting writer.
#include <gio/gio.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace shell {

class AnswerPipe {
 public:
  explicit AnswerPipe(std::size_t capacity = 4 * 64 * 1024) : capacity_(capacity) {}

  // Writer side. False when the reader has gone away or the pipe was
  // cancelled: the producer stops.
  bool write(const char* data, std::size_t n);
  void finish();
  void abort(const std::string& why);

  // Reader side: up to n bytes, 0 at the end, -1 (with the reason) when the
  // answer broke off or the read was cancelled.
  long read(char* buf, std::size_t n, GCancellable* cancel, std::string& why);
  void readerClosed();

  // Ends the pipe from outside (the window is closing).
  void cancel();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> chunks_;
  std::size_t head_ = 0;    // bytes of chunks_.front() already read
  std::size_t queued_ = 0;  // bytes waiting
  std::size_t capacity_;
  bool ended_ = false;
  bool failed_ = false;
  bool readerGone_ = false;
  std::string why_;
};

// A GInputStream over a pipe (the web view owns the stream's reference).
GInputStream* newAnswerStream(std::shared_ptr<AnswerPipe> pipe);

}  // namespace shell
