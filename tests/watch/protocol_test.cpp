// Frames and payloads byte for byte, the frame cutter, and the JSON text a
// caller gets for a reply.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol.h"

namespace hxpwatch {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Fills the buffer with 0xEE first, so a byte that makeCmd leaves unwritten, padding included,
// shows up in a byte comparison instead of passing as zero.
Bytes frameOf(const MessageCmd& m) {
  Bytes out(m.frameLength(), 0xEE);
  EXPECT_EQ(m.makeCmd(out.data()), out.size());
  return out;
}

// A reply frame as a host sends it, from a raw BSON document.
Bytes reply(std::uint16_t type, const Bytes& payload) {
  // payloadLen keeps the true size, while length counts the header plus the payload rounded up to
  // four. The 27 bytes of readReplyDoc give 27 + 3 = 30, masked to 28, so that frame is 16 + 28 =
  // 44 bytes long.
  Message h;
  h.type = type;
  h.payloadLen = static_cast<std::uint32_t>(payload.size());
  h.length = static_cast<std::int32_t>(kHeaderLen + ((payload.size() + 3) & ~std::size_t{3}));
  Bytes out(static_cast<std::size_t>(h.length), 0);
  h.write(out.data());
  std::memcpy(out.data() + kHeaderLen, payload.data(), payload.size());
  return out;
}

// Low byte first whatever the machine's own order, so 33 becomes 33, 0, 0, 0.
void put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// The + 1 takes the closing NUL along, which BSON wants after a key and after a string value
// alike.
void cstr(Bytes& b, const char* s) { b.insert(b.end(), s, s + std::strlen(s) + 1); }
// Sets the leading size of a document built in b from offset at.
void seal(Bytes& b, std::size_t at) {
  // The terminating zero goes in before the size is taken, because a BSON size counts both itself
  // and that zero. A nested document must be sealed before the one around it, or the outer size
  // and terminator come too early.
  b.push_back(0);
  const auto n = static_cast<std::uint32_t>(b.size() - at);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(n >> (8 * i));
}

// {"5": 12.5, "7": "abc"} written by hand, "7" first: the text must sort it.
Bytes readReplyDoc() {
  Bytes b;
  put32(b, 0);
  b.push_back(0x02);
  cstr(b, "7");
  // A BSON string length counts the NUL: three letters and one zero make 4.
  put32(b, 4);
  cstr(b, "abc");
  b.push_back(0x01);
  cstr(b, "5");
  double d = 12.5;
  std::uint8_t raw[8];
  std::memcpy(raw, &d, 8);
  b.insert(b.end(), raw, raw + 8);
  seal(b, 0);
  return b;
}

// Keeps its own copy of each payload, so a test can compare frames after the buffer that was fed
// has changed or gone.
struct Recorder : FrameSink {
  std::vector<std::pair<std::uint16_t, Bytes>> frames;
  std::vector<std::string> dropped;
  void onFrame(std::uint16_t type, const std::uint8_t* p, std::size_t n) override {
    frames.emplace_back(type, Bytes(p, p + n));
  }
  void onDropped(std::string_view why) override { dropped.emplace_back(why); }
};

TEST(Frames, FetchAndHeartbeatAreBareHeaders) {
  // Magic 0x52 0x25, then the type in two bytes, the whole frame length (16) in four, four zero
  // bytes, and the payload length in the last four. All numbers are little-endian.
  const Bytes fetch{0x52, 0x25, 0x01, 0x00, 0x10, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(frameOf(MessageFetch()), fetch);
  Bytes hb = fetch;
  hb[2] = 0x00;
  EXPECT_EQ(frameOf(MessageHeartbeat()), hb);
}

TEST(Frames, RegistrationPayloadIsBsonPaddedToFour) {
  auto m = makeRead(R"({"freq":1,"vars":[1]})");
  ASSERT_TRUE(m);
  const Bytes f = frameOf(*m);
  // The document is 4 (size) + 10 (freq) + 18 (vars) + 1 (end) = 33 bytes. Padded to 36 and with
  // the 16-byte header in front, the frame length is 52, while the payload length field still says
  // 33.
  Bytes want{0x52, 0x25, 0x02, 0x00, 52, 0, 0, 0, 0, 0, 0, 0, 33, 0, 0, 0};
  const Bytes doc{33,  0,   0, 0,  0x10, 'f', 'r', 'e',  'q', 0, 1, 0, 0, 0, 0x04, 'v', 'a',
                  'r', 's', 0, 12, 0,    0,   0,   0x10, '0', 0, 1, 0, 0, 0, 0,    0};
  want.insert(want.end(), doc.begin(), doc.end());
  // The padding must be written as zeros; frameOf would otherwise leave 0xEE here.
  want.insert(want.end(), {0, 0, 0});
  EXPECT_EQ(f, want);
}

TEST(Frames, EmptyTextsGiveTypeThreeWithoutPayload) {
  // An empty list passes here although a list with elements is refused as a request, and blanks
  // around or inside the braces make no difference.
  for (const char* text : {"{}", "[]", "null", " { } "}) {
    auto m = makeWrite(text);
    ASSERT_TRUE(m) << text;
    const Bytes f = frameOf(*m);
    ASSERT_EQ(f.size(), 16u) << text;
    EXPECT_EQ(f[2], 3);
    EXPECT_EQ(f[12], 0);
  }
}

TEST(Frames, RefusedRequestTexts) {
  // One level past the limit. A list with content is refused at the top level anyway, so the
  // object version below is the one that tests the depth limit by itself.
  const std::string deep = std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']');
  const std::string deepObj = [] {
    std::string s;
    for (std::size_t i = 0; i <= kMaxDepth; ++i) s += "{\"a\":";
    s += "1";
    s += std::string(kMaxDepth + 1, '}');
    return s;
  }();
  for (const char* text : {static_cast<const char*>(nullptr), "", "{", "not json", "[1,2]", "5", "\"x\"",
                           R"({"a":18446744073709551615})", R"({"a\u0000b":1})", deep.c_str(), deepObj.c_str()}) {
    EXPECT_FALSE(makeRead(text)) << (text ? text : "(null)");
    EXPECT_FALSE(makeWrite(text)) << (text ? text : "(null)");
  }
}

TEST(Frames, PayloadTypesAndKeyOrder) {
  // Keys in byte order whatever the text's order; int32 when it fits, else
  // int64; fractions as doubles; lists as documents with keys "0", "1".
  std::vector<std::uint8_t> p;
  // 3000000000 is above 2147483647, the largest int32, so "b" has to come out as type 0x12 with
  // eight bytes. In byte order capitals sort before small letters: A, B, a, b.
  ASSERT_TRUE(requestPayload(R"({"b":3000000000,"B":2.5,"a":[true,null,"x"],"A":-7})", p));
  Bytes want;
  put32(want, 0);
  want.push_back(0x10);
  cstr(want, "A");
  put32(want, static_cast<std::uint32_t>(-7));
  want.push_back(0x01);
  cstr(want, "B");
  double d = 2.5;
  std::uint8_t raw[8];
  std::memcpy(raw, &d, 8);
  want.insert(want.end(), raw, raw + 8);
  want.push_back(0x04);
  cstr(want, "a");
  const std::size_t arr = want.size();
  put32(want, 0);
  want.push_back(0x08);
  cstr(want, "0");
  want.push_back(1);
  // Null is a type byte and a key with no value bytes after it.
  want.push_back(0x0A);
  cstr(want, "1");
  want.push_back(0x02);
  cstr(want, "2");
  put32(want, 2);
  cstr(want, "x");
  // Closes the list at its own offset first; the last seal then measures the whole document with
  // the list complete.
  seal(want, arr);
  want.push_back(0x12);
  cstr(want, "b");
  const std::uint64_t big = 3000000000ull;
  for (int i = 0; i < 8; ++i) want.push_back(static_cast<std::uint8_t>(big >> (8 * i)));
  seal(want, 0);
  EXPECT_EQ(p, want);
}

TEST(Replies, ReadReplyIsSortedFourSpaceJson) {
  std::string text, err;
  const Bytes doc = readReplyDoc();
  ASSERT_TRUE(replyText(doc.data(), doc.size(), text, err)) << err;
  // "5" comes first although the document holds "7" first, and there is no newline after the
  // closing brace.
  EXPECT_EQ(text, "{\n    \"5\": 12.5,\n    \"7\": \"abc\"\n}");
}

TEST(Replies, NestedIntegersAndUtf8) {
  // {"é": {"n": int64 5}, "l": [int32 -1]}, non-ASCII left as UTF-8.
  Bytes b;
  put32(b, 0);
  b.push_back(0x03);
  cstr(b, "\xC3\xA9");
  const std::size_t inner = b.size();
  put32(b, 0);
  b.push_back(0x12);
  cstr(b, "n");
  b.insert(b.end(), {5, 0, 0, 0, 0, 0, 0, 0});
  seal(b, inner);
  b.push_back(0x04);
  cstr(b, "l");
  const std::size_t arr = b.size();
  put32(b, 0);
  b.push_back(0x10);
  cstr(b, "0");
  // All bits set is -1 as an int32, so reading the value as unsigned would print 4294967295.
  put32(b, 0xFFFFFFFFu);
  seal(b, arr);
  seal(b, 0);
  std::string text, err;
  ASSERT_TRUE(replyText(b.data(), b.size(), text, err)) << err;
  // "l" is byte 0x6C and the accented key starts with 0xC3, so the list moves ahead of the object
  // that precedes it in the document.
  EXPECT_EQ(text, "{\n    \"l\": [\n        -1\n    ],\n    \"\xC3\xA9\": {\n        \"n\": 5\n    }\n}");
}

TEST(Replies, PayloadsWithoutJsonFormAreRefused) {
  struct Case {
    const char* name;
    Bytes doc;
  };
  Bytes binary;  // {"b": binary}
  put32(binary, 0);
  binary.push_back(0x05);
  cstr(binary, "b");
  // Length 1, subtype 0 and one data byte: the document is well formed, so the refusal has to come
  // from the type.
  put32(binary, 1);
  binary.push_back(0);
  binary.push_back(0xAA);
  seal(binary, 0);
  Bytes objectId;  // {"o": ObjectId}
  put32(objectId, 0);
  objectId.push_back(0x07);
  cstr(objectId, "o");
  objectId.insert(objectId.end(), 12, 0x11);
  seal(objectId, 0);
  Bytes badUtf8;  // {"s": "\xFF"}
  put32(badUtf8, 0);
  badUtf8.push_back(0x02);
  cstr(badUtf8, "s");
  // The length 2 correctly covers 0xFF and the NUL, which leaves the encoding as the only thing
  // wrong.
  put32(badUtf8, 2);
  badUtf8.insert(badUtf8.end(), {0xFF, 0});
  seal(badUtf8, 0);
  Bytes deep;  // kMaxDepth + 1 nested documents
  {
    std::vector<std::size_t> starts;
    // Each turn opens a document and an element "d" whose value is the document opened next. The
    // starts are kept because the sizes can only be filled in afterwards.
    for (std::size_t i = 0; i <= kMaxDepth; ++i) {
      starts.push_back(deep.size());
      put32(deep, 0);
      deep.push_back(0x03);
      cstr(deep, "d");
    }
    starts.push_back(deep.size());
    put32(deep, 0);
    // Goes from the innermost document outwards, since each size includes the terminators of the
    // documents inside it.
    for (auto it = starts.rbegin(); it != starts.rend(); ++it) seal(deep, *it);
  }
  Bytes good = readReplyDoc();
  Bytes sizeMismatch = good;
  // The size field now says 28 while 27 bytes are passed.
  sizeMismatch[0] += 1;
  Bytes truncated(good.begin(), good.end() - 3);
  Bytes stringOverrun = good;
  // The index skips the document size (4), the type byte (1) and the key "7" with its NUL (2). The
  // string then claims 127 bytes in a document of 27.
  stringOverrun[4 + 1 + 2] = 0x7F;  // string length of "7" far beyond the document
  const std::vector<Case> cases{{"binary", binary},
                                {"object id", objectId},
                                {"invalid UTF-8", badUtf8},
                                {"too deep", deep},
                                {"size mismatch", sizeMismatch},
                                {"truncated", truncated},
                                {"string overrun", stringOverrun},
                                {"four bytes", Bytes{4, 0, 0, 0}}};
  for (const auto& c : cases) {
    std::string text, err;
    EXPECT_FALSE(replyText(c.doc.data(), c.doc.size(), text, err)) << c.name << ": " << text;
    EXPECT_FALSE(err.empty()) << c.name;
  }
}

TEST(Cutter, TwoAndAHalfFramesThenTheRest) {
  const Bytes a = reply(kRead, readReplyDoc());
  const Bytes b = frameOf(MessageFetch());  // a reply without payload
  Bytes c = reply(kWrite, readReplyDoc());
  Bytes stream = a;
  stream.insert(stream.end(), b.begin(), b.end());
  // The frame has 44 bytes, so the cut falls at 22, after the complete header and six bytes into
  // the payload.
  const std::size_t half = c.size() / 2;
  stream.insert(stream.end(), c.begin(), c.begin() + static_cast<long>(half));

  Reassembler rx;
  Recorder rec;
  rx.feed(stream.data(), stream.size(), rec);
  ASSERT_EQ(rec.frames.size(), 2u);
  EXPECT_EQ(rec.frames[0].first, kRead);
  EXPECT_EQ(rec.frames[0].second, readReplyDoc());
  EXPECT_EQ(rec.frames[1].first, kFetch);
  EXPECT_TRUE(rec.frames[1].second.empty());
  // Only the unfinished third frame may be held back; the two complete ones are already used up.
  EXPECT_EQ(rx.carried(), half);

  // The second feed brings just the missing bytes, so the frame can complete only if the carried
  // half is put in front of them.
  rx.feed(c.data() + half, c.size() - half, rec);
  ASSERT_EQ(rec.frames.size(), 3u);
  EXPECT_EQ(rec.frames[2].first, kWrite);
  EXPECT_EQ(rx.carried(), 0u);
}

TEST(Cutter, StrayBytesAreSkippedTwoAtATime) {
  const Bytes f = reply(kRead, readReplyDoc());
  // Two stray bytes: the frame is found. One stray byte: the scan, moving
  // two at a time, never lines up with the magic, so nothing is reported.
  for (std::size_t stray : {2u, 4u, 1u}) {
    // The filler is the second magic byte, so neither the filler alone nor its join with the frame
    // forms the pair 0x52 0x25 at an even offset.
    Bytes s(stray, 0x25);
    s.insert(s.end(), f.begin(), f.end());
    FrameCutter cut;
    Recorder rec;
    cut.cut(s.data(), s.size(), rec);
    EXPECT_EQ(rec.frames.size(), stray % 2 == 0 ? 1u : 0u) << stray;
  }
}

TEST(Cutter, MalformedHeadersAreSkippedNotStalled) {
  Bytes s;
  Message zero;  // frame length 0: skipped as a bare header
  zero.type = kRead;
  zero.length = 0;
  Bytes h(16);
  zero.write(h.data());
  s.insert(s.end(), h.begin(), h.end());
  Message liar;  // payload longer than the frame
  liar.type = kRead;
  liar.length = 20;
  // A frame of 20 bytes has room for 4 after its header, so a payload of 100 would reach into
  // whatever follows.
  liar.payloadLen = 100;
  Bytes l(20, 0);
  liar.write(l.data());
  s.insert(s.end(), l.begin(), l.end());
  Message other;  // type 7: not for the caller
  other.type = 7;
  Bytes o(16);
  other.write(o.data());
  s.insert(s.end(), o.begin(), o.end());
  // The pieces in front take 16 + 20 + 16 = 52 bytes, an even number, so the good frame also lies
  // where a scan in steps of two can find it.
  const Bytes good = reply(kWrite, readReplyDoc());
  s.insert(s.end(), good.begin(), good.end());

  FrameCutter cut;
  Recorder rec;
  EXPECT_EQ(cut.cut(s.data(), s.size(), rec), 0u);
  ASSERT_EQ(rec.frames.size(), 1u);
  EXPECT_EQ(rec.frames[0].first, kWrite);
}

TEST(Cutter, OverlongFrameIsReportedAndSkippedAcrossReads) {
  // A header announcing 3 MiB, its bytes arriving in pieces, then a good
  // frame: one drop report, and the good frame is read in step.
  Message big;
  big.type = kRead;
  big.length = 3 << 20;
  big.payloadLen = (3 << 20) - 16;
  Bytes head(16);
  big.write(head.data());
  Reassembler rx;
  Recorder rec;
  rx.feed(head.data(), head.size(), rec);
  Bytes filler(512 * 1024, 0);
  // The offset is even in the whole stream too, so a scan in steps of two would hit this pair if
  // the bytes were searched rather than counted off.
  filler[100] = 0x52;  // a magic inside the skipped bytes must not be read as a frame
  filler[101] = 0x25;
  std::size_t sent = 16;
  // With 524288 bytes a turn this runs five times and stops at 2621456, leaving 524272 bytes that
  // arrive together with the good frame. The skip must therefore end in the middle of a read.
  while (sent + filler.size() <= static_cast<std::size_t>(big.length)) {
    rx.feed(filler.data(), filler.size(), rec);
    sent += filler.size();
  }
  Bytes rest(static_cast<std::size_t>(big.length) - sent, 0);
  const Bytes good = reply(kRead, readReplyDoc());
  rest.insert(rest.end(), good.begin(), good.end());
  rx.feed(rest.data(), rest.size(), rec);
  // One report for the frame, not one for each read that is thrown away.
  EXPECT_EQ(rec.dropped.size(), 1u);
  ASSERT_EQ(rec.frames.size(), 1u);
  EXPECT_EQ(rec.frames[0].second, readReplyDoc());
  EXPECT_EQ(rx.carried(), 0u);
}

TEST(Cutter, ByteByByteFeedGivesTheSameFrames) {
  Bytes s = reply(kFetch, readReplyDoc());
  const Bytes r = reply(kRead, readReplyDoc());
  s.insert(s.end(), r.begin(), r.end());
  Reassembler rx;
  Recorder rec;
  // No read holds even a whole header, so both header and payload have to be gathered across
  // calls.
  for (auto byte : s) rx.feed(&byte, 1, rec);
  ASSERT_EQ(rec.frames.size(), 2u);
  EXPECT_EQ(rec.frames[0].first, kFetch);
  EXPECT_EQ(rec.frames[1].first, kRead);
}

TEST(Cutter, FrameOfExactlyOneMebibyteCompletes) {
  Bytes payload;
  put32(payload, 0);
  payload.push_back(0x02);
  cstr(payload, "s");
  // What the frame leaves for the string's bytes: header, the 7 bytes so far, the 4-byte string
  // length and the final zero are taken off. The string fills this with room - 1 letters and its
  // NUL, so its length field equals room.
  const std::size_t room = kMaxFrame - kHeaderLen - payload.size() - 4 - 1;
  put32(payload, static_cast<std::uint32_t>(room - 1 + 1));
  payload.insert(payload.end(), room - 1, 'x');
  payload.push_back(0);
  seal(payload, 0);
  const Bytes f = reply(kRead, payload);
  // Guards the arithmetic above: a frame a few bytes shorter would not test the limit, which
  // itself must still be accepted.
  ASSERT_EQ(f.size(), kMaxFrame);
  Reassembler rx;
  Recorder rec;
  rx.feed(f.data(), f.size() / 3, rec);
  rx.feed(f.data() + f.size() / 3, f.size() - f.size() / 3, rec);
  EXPECT_TRUE(rec.dropped.empty());
  ASSERT_EQ(rec.frames.size(), 1u);
  EXPECT_EQ(rec.frames[0].second.size(), payload.size());
}

}  // namespace
}  // namespace hxpwatch
