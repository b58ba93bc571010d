// Input: one control byte, then bytes that arrive from a host. The control
// byte picks the receive sizes, so the same stream is cut at many
// boundaries; every frame the cutter passes on is converted as a reply.
// The input, read as text, is also made into read and write requests.
#include <cstddef>
#include <cstdint>
#include <string>

#include "protocol.h"

namespace {

struct Sink : hxpwatch::FrameSink {
  void onFrame(std::uint16_t, const std::uint8_t* p, std::size_t n) override {
    std::string text, err;
    if (!hxpwatch::replyText(p, n, text, err) && err.empty()) __builtin_trap();
  }
  void onDropped(std::string_view) override {}
};

// A payload seen on its own too, so the BSON reader is reached without
// having to find a valid header first.
void direct(const std::uint8_t* p, std::size_t n) {
  std::string text, err;
  hxpwatch::replyText(p, n, text, err);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static hxpwatch::Reassembler* rx = new hxpwatch::Reassembler;
  rx->reset();
  Sink sink;
  const std::size_t step = 1 + (data[0] % 64) * ((data[0] & 0x80) ? 97 : 1);
  const std::uint8_t* p = data + 1;
  std::size_t left = size - 1;
  while (left) {
    const std::size_t k = left < step ? left : step;
    rx->feed(p, k, sink);
    p += k;
    left -= k;
  }
  direct(data + 1, size - 1);

  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (auto m = hxpwatch::makeWrite(text.c_str())) {
    std::string frame(m->frameLength(), '\0');
    m->makeCmd(reinterpret_cast<std::uint8_t*>(frame.data()));
  }
  return 0;
}
