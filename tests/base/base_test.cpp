// The byte helpers every package writes files and URLs with.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "base/fd.h"
#include "base/text.h"

namespace {

TEST(PercentEncode, KeepsAsciiLettersDigitsAndTheGivenBytesOnly) {
  struct Case {
    std::string in, keep, want;
  } cases[] = {
      {"Ostrel/Corvex 1.2.exe", "-_.~/", "Ostrel/Corvex%201.2.exe"},
      {"Ostrel/Corvex 1.2.exe", "-_.~", "Ostrel%2FCorvex%201.2.exe"},
      {"../8056c2e21c000001", "", "%2E%2E%2F8056c2e21c000001"},
      {"a%b?c#d&e=f", "-_.~", "a%25b%3Fc%23d%26e%3Df"},
      // Bytes above 0x7F are escaped whatever the locale calls a letter.
      {"\xE4\xB8\xAD\xC3\xA9", "-_.~", "%E4%B8%AD%C3%A9"},
      // A NUL byte would end the name for whoever reads it as a C string.
      {std::string("a\0b", 3), "-_.~", "a%00b"},
      {"", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(base::percentEncode(c.in, c.keep), c.want) << c.in;
}

TEST(HexUpper, TwoDigitsAByte) {
  const unsigned char d[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(base::hexUpper(d, sizeof d), "000FA5FF");
  EXPECT_EQ(base::hexLower(d, sizeof d), "000fa5ff");
  EXPECT_EQ(base::hexUpper(d, 0), "");
}

// Only A to Z change case; the bytes of other text are left as they are.
TEST(AsciiText, CaseAndSpaces) {
  EXPECT_EQ(base::asciiLower("Content-TYPE: İ I"), "content-type: İ i");
  EXPECT_EQ(base::asciiLower('Z'), 'z');
  EXPECT_EQ(base::asciiLower('\xc4'), '\xc4');
  EXPECT_EQ(base::trimSpace(" \t value \r\n"), "value");
  EXPECT_EQ(base::trimSpace(" \t\r\n"), "");
}

// A signal that reaches a write blocked on a full pipe cuts it short (or
// fails it with EINTR when nothing went yet); every byte must still land,
// in order. The handler is installed without SA_RESTART, as a library's
// caller may have done.
TEST(Base64, PaddedOnOneLine) {
  // The vectors of RFC 4648, and bytes beyond ASCII.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},        {"f", "Zg=="},          {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {std::string("\xff\x00\x80", 3), "/wCA"}};
  for (auto& [in, want] : cases) EXPECT_EQ(base::base64(in), want) << in;
  EXPECT_EQ(base::base64(std::string(100, 'a')).find('\n'), std::string::npos);
}

TEST(WriteAll, LandsEveryByteThoughSignalsCutTheWritesShort) {
  struct sigaction onUsr1 {
  }, old{};
  onUsr1.sa_handler = [](int) {};
  ASSERT_EQ(::sigaction(SIGUSR1, &onUsr1, &old), 0);
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  std::string data(4 << 20, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + 7);
  std::string got;
  std::thread reader([&] {
    char buf[4096];
    for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) {
      got.append(buf, static_cast<std::size_t>(n));
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  });
  std::atomic<bool> done{false};
  const pthread_t writer = ::pthread_self();
  std::thread nagger([&] {
    while (!done) {
      ::pthread_kill(writer, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  EXPECT_EQ(base::writeAll(p[1], data), 0);
  done = true;
  nagger.join();
  ::close(p[1]);
  reader.join();
  ::close(p[0]);
  ::sigaction(SIGUSR1, &old, nullptr);
  EXPECT_TRUE(got == data) << got.size() << " of " << data.size() << " bytes, or not the same";
}

TEST(WriteAll, AnswersTheErrnoOfTheFailedWrite) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ::close(p[0]);
  struct sigaction ign {
  }, old{};
  ign.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ign, &old);
  EXPECT_EQ(base::writeAll(p[1], "nobody reads this"), EPIPE);
  ::sigaction(SIGPIPE, &old, nullptr);
  ::close(p[1]);
  EXPECT_EQ(base::writeAll(-1, "x"), EBADF);
  EXPECT_EQ(base::writeAll(-1, ""), 0);  // nothing to write touches nothing
}

}  // namespace
