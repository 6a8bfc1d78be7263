// The decoders of the sample base modules (inflate and VXPK unpack), run natively over data made
// by zlib and by the test kit's packer.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "testkit/basecode/module_decoders.h"
#include "testkit/basecode/vx_packer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The sequence of mt19937 is fixed by the standard, so a seed gives the same bytes in every run
// and a failing row can be repeated.
Bytes RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

// The phrase has 45 characters, so from the 46th byte on each byte equals the one 45 places before
// it, which gives a packer long matches.
Bytes Repeated(std::size_t size) {
  const std::string phrase = "the quick brown fox jumps over the lazy dog; ";
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<std::uint8_t>(phrase[i % phrase.size()]);
  return bytes;
}

// Raw deflate (no zlib header) of `data` at `level` with `strategy`.
Bytes Deflate(const Bytes& data, int level, int strategy) {
  z_stream z{};
  // The negative window bits leave out the zlib header and trailer; 15 keeps the full 32 KiB
  // window.
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
  // Asked after deflateInit2, since the bound depends on the settings. It must hold the whole
  // stream, because deflate is called just once, with Z_FINISH.
  Bytes out(deflateBound(&z, data.size()) + 64);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Gives the decoder a buffer of exactly `limit` bytes, then cuts it to the size produced, so after
// an error `out` holds what was written before it.
int Inflate(const Bytes& in, std::uint32_t limit, Bytes* out) {
  out->assign(limit, 0);
  std::uint32_t size = 0;
  int result =
      VxHostInflate(in.data(), static_cast<std::uint32_t>(in.size()), out->data(), limit, &size);
  out->resize(size);
  return result;
}

TEST(InflateTest, DecodesWhatZlibWrites) {
  struct Case {
    const char* name;
    Bytes data;
    int level;
    int strategy;
  };
  // 70000 bytes at level 0 need more than one stored block, as a block holds at most 65535. The
  // 200000 repeated bytes run well past the 32 KiB window.
  const Case cases[] = {
      {"empty, default", {}, 6, Z_DEFAULT_STRATEGY},
      {"one byte", Text("x"), 6, Z_DEFAULT_STRATEGY},
      {"stored blocks", RandomBytes(70000, 1), 0, Z_DEFAULT_STRATEGY},
      {"fixed codes", Repeated(5000), 6, Z_FIXED},
      {"dynamic codes, repeats", Repeated(200000), 9, Z_DEFAULT_STRATEGY},
      {"dynamic codes, random", RandomBytes(50000, 2), 9, Z_DEFAULT_STRATEGY},
      {"huffman only", Repeated(40000), 6, Z_HUFFMAN_ONLY},
      {"run lengths", Bytes(100000, 'A'), 6, Z_RLE},
      {"fast", Repeated(100000), 1, Z_DEFAULT_STRATEGY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes packed = Deflate(c.data, c.level, c.strategy);
    Bytes out;
    // The limit is exactly the size of the data, so filling the output to its last byte must not
    // count as an overflow.
    EXPECT_EQ(Inflate(packed, static_cast<std::uint32_t>(c.data.size()), &out), 0);
    EXPECT_EQ(out.size(), c.data.size());
    EXPECT_TRUE(out == c.data) << "inflated bytes differ from the original";
  }
}

TEST(InflateTest, RefusesDamagedOrOversizedStreams) {
  const Bytes data = Repeated(20000);
  const Bytes good = Deflate(data, 9, Z_DEFAULT_STRATEGY);
  Bytes truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
  // Block type 3 does not exist: final bit 1, type bits 11.
  const Bytes bad_type = {0x07, 0x00};
  // A stored block whose length and complement disagree.
  const Bytes bad_stored = {0x01, 0x05, 0x00, 0x00, 0x00, 'a', 'b', 'c', 'd', 'e'};
  // Fixed codes: a match of length 3 at distance 1 before any byte was written.
  // final=1 type=01, then length code 257 (0000001, 7 bits), distance code 0 (00000, 5 bits).
  const Bytes far_distance = {0x03, 0x02, 0x00, 0x00};
  struct Case {
    const char* name;
    Bytes in;
    std::uint32_t limit;
    int want;
  };
  // The truncated row has room for all 20000 bytes, so its result can come only from the input.
  // The stored row claims length 5, whose complement is 0xFFFA, but carries 0. The last row allows
  // 19999 bytes, one fewer than the stream yields.
  const Case cases[] = {
      {"truncated", truncated, 20000, 1},
      {"empty input", {}, 100, 1},
      {"block type 3", bad_type, 100, 2},
      {"stored length check", bad_stored, 100, 2},
      {"distance before the start", far_distance, 100, 2},
      {"more output than allowed", good, 19999, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out;
    EXPECT_EQ(Inflate(c.in, c.limit, &out), c.want);
    EXPECT_LE(out.size(), c.limit);
  }
}

TEST(VxPackTest, RoundTrips) {
  struct Case {
    const char* name;
    Bytes data;
  };
  // In the last row the first 'A' is a literal and the next item a match of length 18 at distance
  // 1, so the unpacker must copy bytes that the same match has just written. The 30000 bytes of
  // repeats exceed the 4096-byte window.
  const Case cases[] = {
      {"empty", {}},
      {"short text", Text("VXPK sample")},
      {"repeats", Repeated(30000)},
      {"random", RandomBytes(9000, 3)},
      {"one byte many times", Bytes(10000, 'A')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes packed = VxPack(c.data, 0xA5);
    ASSERT_GE(packed.size(), 16u);
    // One spare byte keeps the buffer non-empty for the empty row and lets an unpacker that writes
    // too much show up in `size`.
    Bytes out(c.data.size() + 1);
    std::uint32_t size = 0;
    EXPECT_EQ(VxHostUnpack(packed.data(), static_cast<std::uint32_t>(packed.size()), out.data(),
                           static_cast<std::uint32_t>(out.size()), &size),
              0);
    out.resize(size);
    EXPECT_TRUE(out == c.data) << "got " << size << " bytes, want " << c.data.size();
  }
}

// 0xA5 has its top bit set, so a literal ASCII character is stored as a byte of 0x80 or more.
TEST(VxPackTest, HidesTheLiterals) {
  const std::string text = "VXTEST literal text that must not stand in the packed file";
  Bytes packed = VxPack(Text(text), 0xA5);
  std::string stored(packed.begin(), packed.end());
  EXPECT_EQ(stored.find("literal"), std::string::npos);
}

TEST(VxPackTest, RefusesBadHeadersAndStreams) {
  const Bytes good = VxPack(Repeated(3000), 0x33);
  auto with = [&](std::size_t at, std::uint8_t value) {
    Bytes b = good;
    b[at] = value;
    return b;
  };
  Bytes truncated = good;
  // The header still gives the old packed size, so this copy fails the header check before any
  // decoding.
  truncated.resize(good.size() - 10);
  Bytes truncated_header = truncated;  // the header still claims the full stream
  // Rewrites the low two bytes of the packed size, so the header passes and the stream itself runs
  // out. Two bytes are enough: 3000 literals and their 375 control bytes would make only 3375.
  truncated_header[12] = static_cast<std::uint8_t>(truncated.size() - 16);
  truncated_header[13] = static_cast<std::uint8_t>((truncated.size() - 16) >> 8);
  // A back reference as the first item: distance 1 with nothing written yet.
  Bytes early_reference = {'V', 'X', 'P', 'K', 1, 0x11, 0,    0,    3,   0,
                           0,   0,   3,   0,   0, 0,    0x00, 0x00, 0x00};
  struct Case {
    const char* name;
    Bytes file;
    int want;
  };
  const Case cases[] = {
      {"wrong magic", with(0, 'W'), -1},
      {"wrong version", with(4, 2), -1},
      {"key 0", with(5, 0), -1},
      {"packed size past the file", truncated, -1},
      {"stream too short", truncated_header, 1},
      {"reference before the start", early_reference, 2},
      {"too short for a header", Bytes(good.begin(), good.begin() + 10), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // More than the 3000 bytes of the good file, so no row fails for lack of room.
    Bytes out(4000);
    std::uint32_t size = 0;
    EXPECT_EQ(VxHostUnpack(c.file.data(), static_cast<std::uint32_t>(c.file.size()), out.data(),
                           static_cast<std::uint32_t>(out.size()), &size),
              c.want);
  }
}

}  // namespace
