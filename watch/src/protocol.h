#pragma once
// Frames between the library and the HMI host: a 16-byte little-endian
// header, an optional BSON payload, zero padding to a multiple of 4.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace hxpwatch {

inline constexpr std::uint16_t kMagic = 0x2552;
inline constexpr std::size_t kHeaderLen = 16;
// One receive or reassembly buffer; a frame longer than this can never be
// completed and is skipped.
inline constexpr std::size_t kMaxFrame = 1u << 20;
// A native sender packs queued frames into one buffer of this size and
// writes at most kSendBatch - 2 bytes at a time.
inline constexpr std::size_t kSendBuffer = 128u * 1024u;
inline constexpr std::size_t kSendBatch = kSendBuffer - 2;
// Nesting beyond this in a request or a reply is refused rather than risk
// the stack of a receive thread.
inline constexpr std::size_t kMaxDepth = 100;

enum FrameType : std::uint16_t { kHeartbeat = 0, kFetch = 1, kRead = 2, kWrite = 3 };

// The 16-byte header as it travels.
struct Message {
  std::uint16_t magic = kMagic;
  std::uint16_t type = 0;
  std::int32_t length = kHeaderLen;  // header + payload + padding
  std::uint32_t reserved = 0;
  std::uint32_t payloadLen = 0;

  void write(std::uint8_t* out) const;
  static Message read(const std::uint8_t* in);
};

// One request to the host. makeCmd writes the whole frame (header, payload,
// padding) to out, which must hold frameLength() bytes, and returns that
// length.
class MessageCmd {
 public:
  explicit MessageCmd(std::uint16_t type) { hdr_.type = type; }
  virtual ~MessageCmd() = default;
  virtual std::size_t makeCmd(std::uint8_t* out) const;
  std::size_t frameLength() const { return static_cast<std::size_t>(hdr_.length); }
  const Message& header() const { return hdr_; }

 protected:
  Message hdr_;
};

class MessageHeartbeat final : public MessageCmd {
 public:
  MessageHeartbeat() : MessageCmd(kHeartbeat) {}
};

class MessageFetch final : public MessageCmd {
 public:
  MessageFetch() : MessageCmd(kFetch) {}
};

// Read and write requests carry the BSON form of the caller's JSON text.
class MessagePayload : public MessageCmd {
 public:
  MessagePayload(std::uint16_t type, std::vector<std::uint8_t> payload);
  std::size_t makeCmd(std::uint8_t* out) const override;
  const std::vector<std::uint8_t>& payload() const { return payload_; }

 private:
  std::vector<std::uint8_t> payload_;
};

class MessageRead final : public MessagePayload {
 public:
  explicit MessageRead(std::vector<std::uint8_t> payload) : MessagePayload(kRead, std::move(payload)) {}
};

class MessageWrite final : public MessagePayload {
 public:
  explicit MessageWrite(std::vector<std::uint8_t> payload) : MessagePayload(kWrite, std::move(payload)) {}
};

// The payload for a request text: false when the text is not one the host
// can take (null pointer, not JSON, too deep, a top level that is neither an
// object nor empty, a number BSON cannot hold). JSON null, {} and [] give an
// empty payload.
bool requestPayload(const char* text, std::vector<std::uint8_t>& out);

// Read and write requests for a caller's text, or nothing when the text is refused.
std::unique_ptr<MessageCmd> makeRead(const char* text);
std::unique_ptr<MessageCmd> makeWrite(const char* text);

// The caller's JSON text for a reply payload: keys sorted, four-space
// indent, UTF-8 as it is. An empty payload reads as an empty object. False
// with a reason in err when the payload is not one complete BSON document
// of types that have a JSON form.
bool replyText(const std::uint8_t* payload, std::size_t len, std::string& out, std::string& err);

// The MsgType code a reply of this frame type reaches the caller with, or -1
// for frames that are not passed on.
int replyCode(std::uint16_t type);

// Receives what the cutter finds.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  // A complete frame of type 1, 2 or 3 whose payload fits its length.
  virtual void onFrame(std::uint16_t type, const std::uint8_t* payload, std::size_t len) = 0;
  // A frame that had to be dropped without being read.
  virtual void onDropped(std::string_view reason) = 0;
};

// Cuts frames out of a byte stream. cut() is given the bytes carried over
// from the last call followed by the new ones, and answers how many bytes at
// the end must be carried over to the next call. A frame too long to ever
// complete is reported and its bytes are skipped as they arrive, so the
// stream stays in step after it.
class FrameCutter {
 public:
  std::size_t cut(const std::uint8_t* data, std::size_t n, FrameSink& sink);
  void reset() { skip_ = 0; }

 private:
  std::size_t skip_ = 0;  // bytes still to discard of an over-long frame
};

// A fixed 1 MiB reassembly buffer in front of a cutter. Bytes go in either
// by receiving straight into tail() and calling commit(), or by feed().
class Reassembler {
 public:
  Reassembler();
  std::uint8_t* tail() { return buf_.get() + used_; }
  std::size_t space() const { return kMaxFrame - used_; }
  void commit(std::size_t n, FrameSink& sink);
  void feed(const std::uint8_t* data, std::size_t n, FrameSink& sink);
  void reset();
  std::size_t carried() const { return used_; }

 private:
  std::unique_ptr<std::uint8_t[]> buf_;
  std::size_t used_ = 0;
  FrameCutter cutter_;
};

}  // namespace hxpwatch
