/*
 * Moves bytes from a blocking writer to a blocking reader through a queue guarded by one mutex and
 * one condition variable, and wraps the reading end as a GInputStream. write appends chunks at the
 * back, read drains them from the front, and both sides wake on the same notifications. The state
 * flags are set but never cleared, so a pipe carries one answer. The stream holds its own share of
 * the pipe, and closing or finalizing it lets a waiting writer go.
 */
#include "shell/window/scheme_stream.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace shell {

bool AnswerPipe::write(const char* data, std::size_t n) {
  std::unique_lock lock(mu_);
  while (n > 0) {
    cv_.wait(lock, [&] { return readerGone_ || failed_ || ended_ || queued_ < capacity_; });
    if (readerGone_ || failed_ || ended_) return false;
    // The wait ends with queued_ below capacity_ or with a stop flag, so take is at least 1 here.
    // With the default 262144 bytes, a write of 300000 queues 262144 at once and the other 37856
    // as the reader makes room. A false result can therefore follow a partly queued buffer.
    std::size_t take = std::min(n, capacity_ - queued_);
    chunks_.emplace_back(data, take);
    queued_ += take;
    data += take;
    n -= take;
    cv_.notify_all();
  }
  return true;
}

void AnswerPipe::finish() {
  std::lock_guard lock(mu_);
  ended_ = true;
  cv_.notify_all();
}

void AnswerPipe::abort(const std::string& why) {
  std::lock_guard lock(mu_);
  // An answer that was finished and fully read stays a success. If bytes are still queued, the
  // reader gets those and then the error.
  if (ended_ && !failed_ && queued_ == 0) return;
  failed_ = true;
  why_ = why;
  cv_.notify_all();
}

void AnswerPipe::cancel() { abort("the window closed"); }

void AnswerPipe::readerClosed() {
  std::lock_guard lock(mu_);
  readerGone_ = true;
  chunks_.clear();
  queued_ = 0;
  // head_ is an offset into the front chunk, so it has to go back to 0 together with the queue.
  head_ = 0;
  cv_.notify_all();
}

long AnswerPipe::read(char* buf, std::size_t n, GCancellable* cancel, std::string& why) {
  std::unique_lock lock(mu_);
  for (;;) {
    // What has arrived is read before a break is reported, so the page sees
    // every byte that came and then the error.
    if (queued_ > 0) break;
    // Tested before ended_, so an answer that was finished and then aborted is not reported as a
    // normal end.
    if (failed_) {
      why = why_;
      return -1;
    }
    if (ended_) return 0;
    if (cancel && g_cancellable_is_cancelled(cancel)) {
      // answerRead compares with this exact text to pick the error code, so the two must change
      // together.
      why = "cancelled";
      return -1;
    }
    // The web view cancels through its GCancellable, which has no way to
    // wake this wait: look at it a few times a second.
    cv_.wait_for(lock, std::chrono::milliseconds(100));
  }
  std::size_t done = 0;
  // Copies what is there without waiting to fill buf. With chunks of 10 and 5 bytes and n = 12, it
  // takes 10, pops the chunk, takes 2 more and leaves head_ at 2 and queued_ at 3.
  while (done < n && !chunks_.empty()) {
    std::string& c = chunks_.front();
    std::size_t take = std::min(n - done, c.size() - head_);
    std::memcpy(buf + done, c.data() + head_, take);
    done += take;
    head_ += take;
    if (head_ == c.size()) {
      chunks_.pop_front();
      head_ = 0;
    }
  }
  queued_ -= done;
  cv_.notify_all();
  return static_cast<long>(done);
}

// --- GInputStream subclass ---------------------------------------------------

struct CorvexAnswerStream {
  GInputStream parent;
  // A plain pointer, because GObject allocates the instance as raw memory and runs no C++
  // constructor or destructor on it; answerFinalize deletes it.
  std::shared_ptr<AnswerPipe>* pipe;
};
struct CorvexAnswerStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(CorvexAnswerStream, corvex_answer_stream, G_TYPE_INPUT_STREAM)

static gssize answerRead(GInputStream* s, void* buf, gsize n, GCancellable* cancel, GError** error) {
  auto* self = reinterpret_cast<CorvexAnswerStream*>(s);
  std::string why;
  long r = (*self->pipe)->read(static_cast<char*>(buf), n, cancel, why);
  if (r < 0) {
    g_set_error_literal(error, G_IO_ERROR, why == "cancelled" ? G_IO_ERROR_CANCELLED : G_IO_ERROR_BROKEN_PIPE,
                        why.c_str());
    return -1;
  }
  return r;
}

static gboolean answerClose(GInputStream* s, GCancellable*, GError**) {
  (*reinterpret_cast<CorvexAnswerStream*>(s)->pipe)->readerClosed();
  return TRUE;
}

static void answerFinalize(GObject* o) {
  auto* self = reinterpret_cast<CorvexAnswerStream*>(o);
  if (self->pipe) {
    (*self->pipe)->readerClosed();
    delete self->pipe;
    self->pipe = nullptr;
  }
  G_OBJECT_CLASS(corvex_answer_stream_parent_class)->finalize(o);
}

static void corvex_answer_stream_class_init(CorvexAnswerStreamClass* k) {
  G_OBJECT_CLASS(k)->finalize = answerFinalize;
  G_INPUT_STREAM_CLASS(k)->read_fn = answerRead;
  G_INPUT_STREAM_CLASS(k)->close_fn = answerClose;
}

static void corvex_answer_stream_init(CorvexAnswerStream* self) { self->pipe = nullptr; }

GInputStream* newAnswerStream(std::shared_ptr<AnswerPipe> pipe) {
  auto* s = static_cast<CorvexAnswerStream*>(g_object_new(corvex_answer_stream_get_type(), nullptr));
  // Reading and closing use pipe without a null check, so it is set before the stream is handed
  // out.
  s->pipe = new std::shared_ptr<AnswerPipe>(std::move(pipe));
  return G_INPUT_STREAM(s);
}

}  // namespace shell
