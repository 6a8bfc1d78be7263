/*
 * Runs the radix-64 codec and the key record parser against exact lengths and limits. The codec
 * tests use fixed bit patterns and round trips, then hold the in-place encoder against the plain
 * one. The parser tests let the test kit build a record, alter a chosen property and compare the
 * result code or the filled state. The tests share constants and small helpers but no mutable
 * state, so they can run alone and in any order. The last one compares the built-in record with
 * the test kit's development key and skips itself when the build uses another key.
 */
#include "signature/key_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "signature/radix64.h"
#include "signature/signature_codes.h"
#include "signature/signature_constants.h"
#include "signature/test_support.h"
#include "testkit/sign/sign_kit.h"

namespace {

std::vector<uint8_t> Numbers(size_t n) { return Filler(n, 7); }

// With the 12-byte header and 192 bytes of numbers this name gives a record of 12 + 24 + 192 = 228
// bytes, the total the tests below expect.
const std::string kName24 = "Test Key Name Twentyfour";  // 24 characters

TEST(Radix64, AlphabetHasNoSeparators) {
  std::string alphabet(kRadix64Alphabet);
  ASSERT_EQ(alphabet.size(), 64u);
  // Decoding ends at the first character outside the alphabet, so a separator inside the alphabet
  // would be read as six more bits instead of ending the text.
  for (char c : std::string(",\r\n")) {
    EXPECT_EQ(alphabet.find(c), std::string::npos) << "alphabet holds " << int(c);
  }
  for (size_t i = 0; i < 64; ++i) {
    // This also proves the 64 characters distinct: the decode table keeps the last index stored
    // for a character, so a repeated one would fail at its earlier position.
    EXPECT_EQ(Radix64Value(alphabet[i]), i);
    EXPECT_GE(alphabet[i], 0x21);
    EXPECT_LE(alphabet[i], 0x7e);
  }
}

TEST(Radix64, LeastSignificantBitsFirst) {
  // One byte 0x41 = 01 000001: first character the low 6 bits (1), second the top 2 bits (1).
  char out[4] = {};
  uint8_t one = 0x41;
  // The byte tells the two bit orders apart: taken from the top, 0x41 would give 010000 and a
  // padded 010000, which is value 16 twice instead of 1 twice.
  ASSERT_EQ(Radix64Encode(&one, 1, out, sizeof(out)), 2u);
  EXPECT_EQ(out[0], kRadix64Alphabet[1]);
  EXPECT_EQ(out[1], kRadix64Alphabet[1]);
}

TEST(Radix64, RoundTripsAndLengths) {
  struct Case {
    const char* name;
    size_t count;
    size_t want_chars;
  };
  // Three bytes fill four characters exactly, while one or two leftover bytes take two or three:
  // 27 bytes are 216 bits, hence 36 characters.
  const Case cases[] = {{"one", 1, 2},         {"two", 2, 3},        {"three", 3, 4},
                        {"signature", 27, 36}, {"record", 228, 304}, {"max", 396, 528}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> in = Filler(c.count, 3);
    std::string text(c.want_chars, '\0');
    ASSERT_EQ(Radix64Encode(in.data(), in.size(), text.data(), text.size()), c.want_chars);
    // Spare room is needed because the decoder's size check is stricter than its output: two
    // characters yield one byte, yet an output of fewer than two bytes is refused.
    std::vector<uint8_t> back(c.count + 3);
    size_t n = Radix64Decode(text.data(), text.size(), back.data(), back.size());
    ASSERT_EQ(n, c.count);
    back.resize(n);
    EXPECT_EQ(back, in);
  }
}

TEST(Radix64, RefusesBadArguments) {
  uint8_t in[4] = {1, 2, 3, 4};
  char out[8];
  EXPECT_EQ(Radix64Encode(nullptr, 4, out, 8), 0u);
  EXPECT_EQ(Radix64Encode(in, 0, out, 8), 0u);
  EXPECT_EQ(Radix64Encode(in, 4, out, 5), 0u) << "4 bytes need 6 characters";
  // Three bytes need exactly the four characters offered, so only the shared buffer can cause this
  // refusal.
  EXPECT_EQ(Radix64Encode(in, 3, reinterpret_cast<char*>(in), 4), 0u) << "same buffer";
  uint8_t dec[27];
  EXPECT_EQ(Radix64Decode(nullptr, 36, dec, 27), 0u);
  // The output size is checked before a character is read, so the claimed length of 36 does not
  // run past the short literal.
  EXPECT_EQ(Radix64Decode("abcd", 36, dec, 26), 0u) << "36 characters need 27 bytes";
}

TEST(Radix64, DecodeStopsAtCharacterOutsideAlphabet) {
  std::vector<uint8_t> in = Filler(27, 5);
  char text[36];
  ASSERT_EQ(Radix64Encode(in.data(), in.size(), text, sizeof(text)), 36u);
  text[8] = ',';  // 8 characters = 48 bits = 6 whole bytes before it
  uint8_t out[27];
  EXPECT_EQ(Radix64Decode(text, 36, out, sizeof(out)), 6u);
  EXPECT_EQ(0, std::memcmp(out, in.data(), 6));
}

TEST(Radix64, EncodeInPlaceOverlapping) {
  std::vector<uint8_t> in = Filler(12, 9);
  char expect[16];
  ASSERT_EQ(Radix64Encode(in.data(), 12, expect, 16), 16u);
  std::vector<char> buffer(16);
  std::memcpy(buffer.data(), in.data(), 12);
  // Without a private copy the output would overtake the input: the third byte completes
  // characters 2 and 3, and character 3 would overwrite input byte 3 before it is read.
  ASSERT_EQ(Radix64EncodeInPlace(reinterpret_cast<uint8_t*>(buffer.data()), 12, buffer.data(), 16),
            16u);
  EXPECT_EQ(0, std::memcmp(buffer.data(), expect, 16));
}

TEST(KeyRecord, RecordOf228BytesGivesThreeNumbers) {
  std::vector<uint8_t> numbers = Numbers(192);
  std::vector<uint8_t> rec = testkit::BuildKeyRecord(kName24, numbers);
  ASSERT_EQ(rec.size(), 228u);
  VerifierState state;
  int total = 0;
  ASSERT_EQ(ParseKeyRecord(&state, rec.data(), rec.size(), &total), 0);
  EXPECT_EQ(total, 228);
  EXPECT_EQ(state.number_count, 3);
  // Numbers are cut every 64 bytes, so the third starts at 2 * 64 = 128 in the number bytes.
  EXPECT_EQ(0, std::memcmp(state.numbers[2], numbers.data() + 128, 64));
  EXPECT_STREQ(state.key_name, kName24.c_str());
  EXPECT_EQ(std::string(state.issuer_name, 20), std::string(kIssuerName));
  EXPECT_EQ(state.issuer_name[20], 0);
  EXPECT_EQ(state.issuer_name[21], 0);
}

TEST(KeyRecord, ShortLastNumberIsZeroExtendedAndFourAtMost) {
  struct Case {
    const char* name;
    size_t number_bytes;
    int want_count;
  };
  // 129 bytes are two full pieces and one of a single byte, which still counts as a number. 300
  // bytes are four full pieces and 44 bytes more, which add nothing to the count.
  const Case cases[] = {{"short_third", 129, 3}, {"four", 256, 4}, {"five_taken_four", 300, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> rec = testkit::BuildKeyRecord(kName24, Numbers(c.number_bytes));
    VerifierState state;
    ASSERT_EQ(ParseKeyRecord(&state, rec.data(), rec.size(), nullptr), 0);
    EXPECT_EQ(state.number_count, c.want_count);
  }
}

TEST(KeyRecord, Refusals) {
  auto with_total = [](int total) {
    // A name of 23 and numbers so that the total is as asked.
    std::string name(23, 'n');
    int numbers = total - 12 - 23;
    // Below a total of 35 the difference is negative, and casting it to size_t would ask for a
    // huge block, so it becomes zero.
    return testkit::BuildKeyRecord(name, Numbers(numbers > 0 ? static_cast<size_t>(numbers) : 0));
  };
  std::vector<uint8_t> good = testkit::BuildKeyRecord(kName24, Numbers(192));
  std::vector<uint8_t> bad_sum = good;
  // Offset 100 lies among the numbers, which start at 36, so lengths, version and name stay valid
  // and only the byte sum can refuse the record.
  bad_sum[100] ^= 1;
  std::vector<uint8_t> v2 = testkit::BuildKeyRecord(kName24, Numbers(192), 2);
  std::vector<uint8_t> name_short = testkit::BuildKeyRecord(std::string(22, 'x'), Numbers(192));
  std::vector<uint8_t> name_long = testkit::BuildKeyRecord(std::string(129, 'x'), Numbers(192));
  std::vector<uint8_t> no_numbers = testkit::BuildKeyRecord(kName24, Numbers(128));
  // The name length claims more than the record holds.
  std::vector<uint8_t> name_past = testkit::BuildKeyRecord(kName24, Numbers(192));
  name_past[10] = 120;
  name_past[0] = name_past[1] = name_past[2] = name_past[3] = 0;
  // The sum has to be renewed after the edit, or the record would be refused for its byte sum and
  // the case would say nothing about the name length.
  uint32_t sum = ByteSum(name_past.data() + 4, name_past.size() - 4);
  std::memcpy(name_past.data(), &sum, 4);
  std::vector<uint8_t> text = testkit::KeyRecordText(good);
  std::vector<uint8_t> text_no_nul(text.begin(), text.end() - 1);
  std::vector<uint8_t> text_too_long = {'0', '0', '0', '2'};
  // The longest record, 396 bytes, encodes to 528 characters, so 531 is three more than a valid
  // text can need.
  text_too_long.insert(text_too_long.end(), 531, kRadix64Alphabet[3]);
  text_too_long.push_back(0);

  struct Case {
    const char* name;
    std::vector<uint8_t> record;
    // Kept apart from the vector's own size so that a case can offer a block shorter than its
    // record, such as 11 bytes, one less than the header.
    size_t size;
    int want;
  };
  const Case cases[] = {
      {"good", good, good.size(), 0},
      {"total_34", with_total(34), 34, kSigBadKeyRecord},
      {"total_397", with_total(397), 397, kSigBadKeyRecord},
      {"total_396", with_total(396), 396, 0},
      {"block_shorter_than_total", good, good.size() - 1, kSigBadKeyRecord},
      {"block_of_11_bytes", good, 11, kSigBadKeyRecord},
      {"bad_byte_sum", bad_sum, bad_sum.size(), kSigBadKeyRecord},
      {"version_2", v2, v2.size(), kSigKeyVersion},
      {"name_22", name_short, name_short.size(), kSigBadKeyRecord},
      {"name_129", name_long, name_long.size(), kSigBadKeyRecord},
      {"name_past_total", name_past, name_past.size(), kSigBadKeyRecord},
      {"two_numbers_only", no_numbers, no_numbers.size(), kSigBadKeyRecord},
      {"text", text, text.size(), 0},
      {"text_without_terminator", text_no_nul, text_no_nul.size(), kSigBadKeyRecord},
      {"text_too_long", text_too_long, text_too_long.size(), kSigBadKeyRecord},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The parser runs without and with a state, because the result code must not depend on whether
    // there is something to fill.
    EXPECT_EQ(ParseKeyRecord(nullptr, c.record.data(), c.size, nullptr), c.want);
    VerifierState state;
    EXPECT_EQ(ParseKeyRecord(&state, c.record.data(), c.size, nullptr), c.want);
  }
  EXPECT_EQ(ParseKeyRecord(nullptr, nullptr, 0, nullptr), kSigBadArguments);
}

TEST(KeyRecord, EveryByteAfterOffsetFourIsCovered) {
  std::vector<uint8_t> good = testkit::BuildKeyRecord(kName24, Numbers(192));
  // The first four bytes are the stored sum itself. From there on, adding one to a byte moves the
  // computed sum by 1, or by -255 when 255 wraps to 0, so it cannot still match.
  for (size_t i = 4; i < good.size(); ++i) {
    std::vector<uint8_t> bad = good;
    bad[i] = static_cast<uint8_t>(bad[i] + 1);
    int rc = ParseKeyRecord(nullptr, bad.data(), bad.size(), nullptr);
    // Changing the version's top byte gives a version above 1 only when the sum still matched;
    // the sum is checked first, so every change is caught as malformed.
    EXPECT_EQ(rc, kSigBadKeyRecord) << "byte " << i;
  }
}

TEST(KeyRecord, TextFormGivesSameNumbersAsBinary) {
  std::vector<uint8_t> rec = testkit::BuildKeyRecord(kName24, Numbers(192));
  std::vector<uint8_t> text = testkit::KeyRecordText(rec);
  EXPECT_EQ(KeyRecordKind(text.data(), text.size()), 1);
  // Only the last prefix digit changes, so the parse of this text further down covers the "0002"
  // form while the kind check above covers "0001".
  text[3] = '2';
  EXPECT_EQ(KeyRecordKind(text.data(), text.size()), 2);
  EXPECT_EQ(KeyRecordKind(rec.data(), rec.size()), 0);
  EXPECT_EQ(KeyRecordKind(nullptr, 0), kSigBadArguments);
  VerifierState a;
  VerifierState b;
  // Both states start as zeros so that comparing the whole number arrays does not depend on stack
  // contents in a slot that three numbers may leave unfilled.
  std::memset(&a, 0, sizeof(a));
  std::memset(&b, 0, sizeof(b));
  int total = 0;
  ASSERT_EQ(ParseKeyRecord(&a, rec.data(), rec.size(), nullptr), 0);
  ASSERT_EQ(ParseKeyRecord(&b, text.data(), text.size(), &total), 0);
  // The total is the length of the decoded binary record, not of the longer text.
  EXPECT_EQ(total, 228);
  EXPECT_EQ(0, std::memcmp(a.numbers, b.numbers, sizeof(a.numbers)));
  EXPECT_STREQ(a.key_name, b.key_name);
}

TEST(KeyRecord, BuiltinKeyIsTheDevelopmentKeyByDefault) {
  if (!kBuiltinKeyIsDev) GTEST_SKIP() << "the build's built-in key is not the development key";
  int length = 0;
  // A null buffer asks for the length alone, so a size of 0 is no error here.
  ASSERT_EQ(CopyBuiltinKey(nullptr, 0, &length), 0);
  EXPECT_EQ(length, 228);
  std::vector<uint8_t> buffer(static_cast<size_t>(length));
  EXPECT_EQ(CopyBuiltinKey(buffer.data(), length - 1, &length), kSigBufferTooSmall);
  ASSERT_EQ(CopyBuiltinKey(buffer.data(), length, &length), 0);
  EXPECT_EQ(ParseKeyRecord(nullptr, buffer.data(), buffer.size(), nullptr), 0);
  testkit::SigningKey dev;
  std::string error;
  ASSERT_TRUE(testkit::LoadDevKey(&dev, &error)) << error;
  EXPECT_EQ(buffer, dev.record) << "the build's built-in key differs from testkit/keys/tez_dev.pub";
}

}  // namespace
