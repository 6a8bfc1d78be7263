#include "engine/lz_unpack.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/base_checksum.h"
#include "testkit/bases/lz_pack.h"

namespace {

int g_progress_calls = 0;
void CountProgress() { ++g_progress_calls; }

std::vector<std::uint8_t> Text(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<std::uint8_t> RandomBytes(std::size_t size, unsigned seed, int alphabet) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> data(size);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng() % alphabet);
  return data;
}

// A control word of sixteen literal bits: fifteen bytes follow it, the sixteenth comes after the
// next control word (loaded by the bit that empties this one), which then ends the stream (bits
// 0, 1 and a long form of length 2 with m = 0).
std::vector<std::uint8_t> SixteenLiterals() {
  std::vector<std::uint8_t> stream = {0xFF, 0xFF};
  for (char c = 'a'; c <= 'o'; ++c) stream.push_back(static_cast<std::uint8_t>(c));
  stream.insert(stream.end(), {0x02, 0x00, 'p', 0x00, 0x00, 0x00});
  return stream;
}

TEST(LzUnpackTest, LiteralRunAcrossControlWords) {
  const std::vector<std::uint8_t> stream = SixteenLiterals();
  std::vector<std::uint8_t> out(17, 0xEE);
  ASSERT_EQ(LzUnpack(stream.data(), stream.size(), out.data(), 16, nullptr), 16);
  out.resize(16);
  EXPECT_EQ(std::string(out.begin(), out.end()), "abcdefghijklmnop");
}

TEST(LzUnpackTest, RoundTrips) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> data;
  };
  std::vector<std::uint8_t> long_run(70000, 'x');
  std::vector<std::uint8_t> far_repeat = RandomBytes(9000, 1, 256);
  far_repeat.insert(far_repeat.end(), far_repeat.begin(), far_repeat.begin() + 300);
  const Case cases[] = {
      {"empty", {}},
      {"one byte", Text("a")},
      {"literals", Text("abcdefghijklmnop")},
      {"short repeats", Text("abababababcabcabcabcXYXYXY")},
      {"long run", long_run},
      {"random bytes", RandomBytes(50000, 2, 256)},
      {"few symbols", RandomBytes(50000, 3, 4)},
      {"repeat 8000 bytes back", far_repeat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> packed = LzPack(c.data.data(), c.data.size());
    std::vector<std::uint8_t> out(c.data.size() + 1, 0xEE);
    g_progress_calls = 0;
    std::int64_t written =
        LzUnpack(packed.data(), packed.size(), out.data(), c.data.size(), CountProgress);
    ASSERT_EQ(written, static_cast<std::int64_t>(c.data.size()));
    out.resize(c.data.size());
    EXPECT_EQ(out, c.data);
    // One progress call for every sixth control word.
    if (c.data.size() > 10000) {
      EXPECT_GT(g_progress_calls, 0);
    }
  }
  std::vector<std::uint8_t> run(70000, 'x');
  EXPECT_LT(LzPack(run.data(), run.size()).size(), run.size() / 50);
}

TEST(LzUnpackTest, DamagedStreams) {
  std::vector<std::uint8_t> data = Text("hello hello hello hello, world");
  std::vector<std::uint8_t> packed = LzPack(data.data(), data.size());
  struct Case {
    const char* name;
    std::vector<std::uint8_t> stream;
    std::size_t room;
  };
  std::vector<std::uint8_t> cut(packed.begin(), packed.end() - 2);
  const Case cases[] = {
      {"empty input", {}, 100},
      {"half a control word", {0x01}, 100},
      // Long reference (bits 0, 1) at distance -1 before any output.
      {"reference before the start", {0x02, 0x00, 0xFF, 0xF9}, 100},
      // Short reference (bits 0, 0, 0, 0) at distance -256 before any output.
      {"short reference before the start", {0x00, 0x00, 0x00}, 100},
      {"output larger than stated", packed, data.size() - 1},
      {"input cut short", cut, 100},
      {"literal without its byte", {0x01, 0x00}, 100},
      // A control word of sixteen literals with only three of their bytes.
      {"literal run cut short", {0xFF, 0xFF, 'a', 'b', 'c'}, 100},
      {"literal run larger than the output", SixteenLiterals(), 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> out(c.room + 1);
    EXPECT_EQ(LzUnpack(c.stream.data(), c.stream.size(), out.data(), c.room, nullptr), -1);
  }
}

TEST(LzUnpackTest, MarkerAndEnd) {
  // Bits: 1 (literal 'a'), 0 1 (long form) with m = 1 (marker), 1 (literal 'b'), 0 1 with m = 0.
  // Control word bits, least significant first: 1, 0, 1, 1, 0, 1 -> 0b101101 = 0x2D.
  std::vector<std::uint8_t> stream = {0x2D, 0x00, 'a', 0x00, 0x00, 0x01, 'b', 0x00, 0x00, 0x00};
  std::vector<std::uint8_t> out(8);
  ASSERT_EQ(LzUnpack(stream.data(), stream.size(), out.data(), 8, nullptr), 2);
  EXPECT_EQ(out[0], 'a');
  EXPECT_EQ(out[1], 'b');
}

TEST(BaseCheckSumTest, KnownValues) {
  EXPECT_EQ(BaseCheckSum("", 0), 0u);
  EXPECT_EQ(BaseCheckSum("abc", 3), 0x616260u);
  EXPECT_EQ(BaseCheckSum("abcdef", 6), 0xE50F0ADDu);
}

// The sum taken eight bytes at a time must equal the byte-by-byte definition at every length and
// starting point (so every split between the first bytes, the eight-byte steps and the tail).
TEST(BaseCheckSumTest, EqualsTheByteByByteSum) {
  struct Case {
    const char* name;
    std::uint8_t fill = 0;  // 0: pseudo-random bytes
  };
  const Case cases[] = {
      {.name = "random"}, {.name = "all ones", .fill = 0xFF}, {.name = "high bits", .fill = 0x80}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> bytes =
        c.fill == 0 ? RandomBytes(300, 99, 256) : std::vector<std::uint8_t>(300, c.fill);
    for (std::size_t start = 0; start < 9; ++start) {
      for (std::size_t count = 0; start + count <= bytes.size(); ++count) {
        std::uint32_t want = 0;
        for (std::size_t i = 0; i < count; ++i) {
          want = BaseCheckSumStep(want, i, bytes[start + i]);
        }
        const std::uint32_t got = BaseCheckSum(bytes.data() + start, count);
        ASSERT_EQ(got, want) << "start " << start << ", count " << count;
      }
    }
  }
}

}  // namespace
