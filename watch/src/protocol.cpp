#include "protocol.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>

#include <nlohmann/json.hpp>

namespace hxpwatch {
namespace {

using json = nlohmann::json;

void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Deep nesting in a request text would recurse in the BSON writer; counted
// outside strings before parsing.
bool shallowEnough(std::string_view text) {
  std::size_t depth = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"')
      inString = true;
    else if (c == '{' || c == '[') {
      if (++depth > kMaxDepth) return false;
    } else if ((c == '}' || c == ']') && depth > 0) {
      --depth;
    }
  }
  return true;
}

// Walks a BSON document without recursion and refuses what the JSON side
// cannot take: bad sizes, missing terminators, nesting beyond kMaxDepth, and
// element types without a JSON form (binary, ObjectId, dates, regexes, ...).
bool checkBson(const std::uint8_t* p, std::size_t n, std::string& err) {
  if (n < 5 || get32(p) != n || p[n - 1] != 0) {
    err = "invalid reply payload: bad document size";
    return false;
  }
  std::vector<std::size_t> ends{n - 1};  // index of each open document's terminator
  std::size_t pos = 4;
  auto bad = [&](const char* what) {
    err = std::string("invalid reply payload: ") + what;
    return false;
  };
  while (!ends.empty()) {
    const std::size_t end = ends.back();
    if (pos == end) {
      ++pos;
      ends.pop_back();
      continue;
    }
    const std::uint8_t type = p[pos++];
    const void* z = std::memchr(p + pos, 0, end - pos);
    if (!z) return bad("unterminated key");
    pos = static_cast<std::size_t>(static_cast<const std::uint8_t*>(z) - p) + 1;
    const std::size_t room = end - pos;
    switch (type) {
      case 0x01:
      case 0x12:
        if (room < 8) return bad("truncated number");
        pos += 8;
        break;
      case 0x10:
        if (room < 4) return bad("truncated number");
        pos += 4;
        break;
      case 0x08:
        if (room < 1) return bad("truncated boolean");
        pos += 1;
        break;
      case 0x0A:
        break;
      case 0x02: {
        if (room < 4) return bad("truncated string");
        const std::int32_t len = static_cast<std::int32_t>(get32(p + pos));
        if (len < 1 || static_cast<std::size_t>(len) > room - 4 || p[pos + 4 + len - 1] != 0) return bad("bad string");
        pos += 4 + static_cast<std::size_t>(len);
        break;
      }
      case 0x03:
      case 0x04: {
        if (room < 5) return bad("truncated document");
        const std::int32_t len = static_cast<std::int32_t>(get32(p + pos));
        if (len < 5 || static_cast<std::size_t>(len) > room || p[pos + len - 1] != 0) return bad("bad document size");
        if (ends.size() >= kMaxDepth) return bad("nested too deep");
        ends.push_back(pos + static_cast<std::size_t>(len) - 1);
        pos += 4;
        break;
      }
      default: {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", type);
        err = std::string("invalid reply payload: element type ") + hex + " has no JSON form";
        return false;
      }
    }
  }
  return pos == n;
}

}  // namespace

void Message::write(std::uint8_t* out) const {
  put16(out, magic);
  put16(out + 2, type);
  put32(out + 4, static_cast<std::uint32_t>(length));
  put32(out + 8, reserved);
  put32(out + 12, payloadLen);
}

Message Message::read(const std::uint8_t* in) {
  Message m;
  m.magic = get16(in);
  m.type = get16(in + 2);
  m.length = static_cast<std::int32_t>(get32(in + 4));
  m.reserved = get32(in + 8);
  m.payloadLen = get32(in + 12);
  return m;
}

std::size_t MessageCmd::makeCmd(std::uint8_t* out) const {
  hdr_.write(out);
  return frameLength();
}

MessagePayload::MessagePayload(std::uint16_t type, std::vector<std::uint8_t> payload)
    : MessageCmd(type), payload_(std::move(payload)) {
  hdr_.payloadLen = static_cast<std::uint32_t>(payload_.size());
  // The frame is rounded up to a multiple of 4 while payloadLen keeps the true size: 5 payload
  // bytes give payloadLen 5 and length 16 + 8 = 24.
  hdr_.length = static_cast<std::int32_t>(kHeaderLen + ((payload_.size() + 3) & ~std::size_t{3}));
}

std::size_t MessagePayload::makeCmd(std::uint8_t* out) const {
  hdr_.write(out);
  if (!payload_.empty()) std::memcpy(out + kHeaderLen, payload_.data(), payload_.size());
  const std::size_t len = frameLength();
  const std::size_t used = kHeaderLen + payload_.size();
  // Clears the padding, since out may still hold bytes of an earlier, longer frame.
  std::memset(out + used, 0, len - used);
  return len;
}

bool requestPayload(const char* text, std::vector<std::uint8_t>& out) {
  out.clear();
  if (!text) return false;
  std::string_view sv(text);
  // The frame's length field is 32-bit; texts this large are refused outright.
  if (sv.size() > (1u << 30) || !shallowEnough(sv)) return false;
  try {
    json j = json::parse(sv);
    if (j.is_null() || (j.is_object() && j.empty()) || (j.is_array() && j.empty())) return true;
    if (!j.is_object()) return false;
    out = json::to_bson(j);
    return out.size() <= (1u << 30);
  } catch (const std::exception&) {
    out.clear();
    return false;
  }
}

std::unique_ptr<MessageCmd> makeRead(const char* text) {
  std::vector<std::uint8_t> payload;
  if (!requestPayload(text, payload)) return nullptr;
  return std::make_unique<MessageRead>(std::move(payload));
}

std::unique_ptr<MessageCmd> makeWrite(const char* text) {
  std::vector<std::uint8_t> payload;
  if (!requestPayload(text, payload)) return nullptr;
  return std::make_unique<MessageWrite>(std::move(payload));
}

bool replyText(const std::uint8_t* payload, std::size_t len, std::string& out, std::string& err) {
  if (len == 0) {
    out = "{}";
    return true;
  }
  if (!checkBson(payload, len, err)) return false;
  try {
    json j = json::from_bson(payload, payload + len);
    // Strict handling makes dump throw on invalid UTF-8, which checkBson does not look for, so
    // such a reply ends in err too.
    out = j.dump(4, ' ', false, json::error_handler_t::strict);
    return true;
  } catch (const std::exception& e) {
    err = std::string("invalid reply payload: ") + e.what();
    return false;
  }
}

int replyCode(std::uint16_t type) {
  switch (type) {
    case kFetch:
      return 2;
    case kRead:
      return 3;
    case kWrite:
      return 4;
    default:
      return -1;
  }
}

std::size_t FrameCutter::cut(const std::uint8_t* data, std::size_t n, FrameSink& sink) {
  std::size_t pos = 0;
  if (skip_) {
    const std::size_t k = std::min(skip_, n);
    skip_ -= k;
    pos = k;
  }
  while (n - pos >= kHeaderLen) {
    const std::uint8_t* p = data + pos;
    if (get16(p) != kMagic) {
      pos += 2;
      continue;
    }
    const Message m = Message::read(p);
    if (m.length < 1) {
      pos += kHeaderLen;
      continue;
    }
    const std::size_t flen = static_cast<std::size_t>(m.length);
    if (flen > kMaxFrame) {
      sink.onDropped("frame too long");
      const std::size_t k = std::min(flen, n - pos);
      skip_ = flen - k;
      pos += k;
      continue;
    }
    if (n - pos < flen) break;
    // A payload that claims more than its frame holds is skipped unread.
    if (static_cast<std::int64_t>(m.payloadLen) <=
            static_cast<std::int64_t>(flen) - static_cast<std::int64_t>(kHeaderLen) &&
        replyCode(m.type) >= 0) {
      sink.onFrame(m.type, p + kHeaderLen, m.payloadLen);
    }
    pos += flen;
  }
  return n - pos;
}

Reassembler::Reassembler() : buf_(new std::uint8_t[kMaxFrame]) {}

// The n bytes must already stand at tail(), and n may not exceed space().
void Reassembler::commit(std::size_t n, FrameSink& sink) {
  const std::size_t total = used_ + n;
  const std::size_t left = cutter_.cut(buf_.get(), total, sink);
  // Moves the unfinished tail to the front, with memmove as the ranges may overlap. Of 60 bytes
  // holding two 24-byte frames, the last 12 move from offset 48 to 0.
  if (left && left != total) std::memmove(buf_.get(), buf_.get() + (total - left), left);
  used_ = left;
}

void Reassembler::feed(const std::uint8_t* data, std::size_t n, FrameSink& sink) {
  // The buffer always has room after a cut: what is carried is shorter than
  // the frame it begins, and that frame is at most kMaxFrame long.
  while (n > 0) {
    const std::size_t k = std::min(n, space());
    std::memcpy(tail(), data, k);
    commit(k, sink);
    data += k;
    n -= k;
  }
}

// Both parts must be cleared: a leftover skip_ would swallow the start of the next connection.
void Reassembler::reset() {
  used_ = 0;
  cutter_.reset();
}

}  // namespace hxpwatch
