/*
 * Tests the bounded pipe that carries an answer from a writer to a GInputStream reader. Bytes
 * enter through write() and leave through g_input_stream_read(), so an answer larger than the pipe
 * needs both sides running at the same time. The tests cover how the exchange ends: finish() gives
 * end of stream, abort() gives an error after the bytes already written, cancel() or closing the
 * stream releases a waiting writer, and a GCancellable releases a waiting reader.
 */
#include "shell/window/scheme_stream.h"

#include <atomic>
#include <future>
#include <random>
#include <thread>

#include "support.h"

namespace {

using namespace std::chrono_literals;

// Reads a stream to its end or error: the bytes and the error text.
std::pair<std::string, std::string> drain(GInputStream* in) {
  std::string got, err;
  char buf[7000];  // not a divisor of anything the writers use
  for (;;) {
    GError* e = nullptr;
    gssize r = g_input_stream_read(in, buf, sizeof buf, nullptr, &e);
    if (r < 0) {
      err = e->message;
      g_error_free(e);
      break;
    }
    if (r == 0) break;
    got.append(buf, static_cast<std::size_t>(r));
  }
  return {got, err};
}

TEST(AnswerStreamTest, CarriesALargeAnswerWholeThroughABoundedPipe) {
  std::string body(10'000'000, '\0');
  // The fixed seed gives the same bytes on each run, and varied content exposes lost or swapped
  // chunks that a uniform filler would hide.
  std::mt19937 rng(7);
  for (auto& c : body) c = static_cast<char>(rng());
  // The body is about 150 times this capacity, so the writer needs its own thread: on this one it
  // would block before drain() could start.
  auto pipe = std::make_shared<shell::AnswerPipe>(64 * 1024);
  GInputStream* in = shell::newAnswerStream(pipe);
  std::thread writer([&] {
    for (std::size_t off = 0; off < body.size(); off += 50'000)
      ASSERT_TRUE(pipe->write(body.data() + off, std::min<std::size_t>(50'000, body.size() - off)));
    pipe->finish();
  });
  auto [got, err] = drain(in);
  writer.join();
  EXPECT_EQ(err, "");
  // Compared as a bool so that a failure prints the size instead of ten million bytes.
  EXPECT_TRUE(got == body) << "got " << got.size() << " bytes";
  g_object_unref(in);
}

TEST(AnswerStreamTest, ABrokenAnswerEndsInAnErrorAfterWhatArrived) {
  auto pipe = std::make_shared<shell::AnswerPipe>();
  GInputStream* in = shell::newAnswerStream(pipe);
  // Written with no reader running, so these seven bytes must fit the default capacity.
  ASSERT_TRUE(pipe->write("partial", 7));
  pipe->abort("the answer broke off");
  auto [got, err] = drain(in);
  EXPECT_EQ(got, "partial");
  EXPECT_EQ(err, "the answer broke off");
  g_object_unref(in);
}

// A writer waiting on a full pipe that nobody reads any more (the window
// closed, or the page went away) is released instead of waiting for good.
TEST(AnswerStreamTest, AWaitingWriterIsReleased) {
  struct Case {
    const char* name;
    std::function<void(shell::AnswerPipe&, GInputStream*)> end;
  };
  const Case cases[] = {
      {"window closes", [](shell::AnswerPipe& p, GInputStream*) { p.cancel(); }},
      {"reader closes", [](shell::AnswerPipe&, GInputStream* in) { g_input_stream_close(in, nullptr, nullptr); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pipe = std::make_shared<shell::AnswerPipe>(1024);
    GInputStream* in = shell::newAnswerStream(pipe);
    std::string big(64 * 1024, 'x');
    auto wrote = std::async(std::launch::async, [&] { return pipe->write(big.data(), big.size()); });
    // A timeout here proves that the write is blocked: 64 KiB cannot fit into 1024 bytes. Ending
    // the pipe earlier could let the test pass without a wait ever happening.
    ASSERT_EQ(wrote.wait_for(200ms), std::future_status::timeout) << "the writer must wait on a full pipe";
    c.end(*pipe, in);
    ASSERT_EQ(wrote.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(wrote.get());
    // The end is lasting: a later write is refused too, however small.
    EXPECT_FALSE(pipe->write("more", 4));
    g_object_unref(in);
  }
}

TEST(AnswerStreamTest, ACancelledReadStopsWaiting) {
  auto pipe = std::make_shared<shell::AnswerPipe>();
  GInputStream* in = shell::newAnswerStream(pipe);
  GCancellable* cancel = g_cancellable_new();
  auto read = std::async(std::launch::async, [&] {
    char buf[16];
    GError* e = nullptr;
    gssize r = g_input_stream_read(in, buf, sizeof buf, cancel, &e);
    bool cancelled = e && g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (e) g_error_free(e);
    return std::make_pair(r, cancelled);
  });
  // Nothing was written, so the read must be waiting before it is cancelled; a cancellable
  // triggered beforehand would not test the wake-up.
  ASSERT_EQ(read.wait_for(200ms), std::future_status::timeout);
  g_cancellable_cancel(cancel);
  ASSERT_EQ(read.wait_for(5s), std::future_status::ready);
  auto [r, cancelled] = read.get();
  EXPECT_EQ(r, -1);
  EXPECT_TRUE(cancelled);
  g_object_unref(cancel);
  g_object_unref(in);
}

}  // namespace
