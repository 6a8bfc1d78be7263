/*
 * Tests the signature check from the bottom up: first SHA-1, then the modular arithmetic, then
 * whole signatures. The first two are compared with fixed answers, so an error shared by the
 * signing kit and the checker would still show. The SignatureMath fixture makes a fresh key and
 * signature and fills a VerifierState by hand, without any file. Its tests then change one part of
 * a copy of that state and expect a mismatch.
 */
#include "signature/verify.h"

#include <gtest/gtest.h>

#include <cstring>

#include "signature/key_record.h"
#include "signature/radix64.h"
#include "signature/sha1.h"
#include "signature/signature_codes.h"
#include "signature/signature_constants.h"
#include "signature/test_support.h"
#include "testkit/sign/sign_kit.h"

namespace {

// The standard SHA-1 digest of "abc" with each word's bytes reversed.
const char kAbcOutput[] = "363e99a96a81064771253eba6cc250789dd8d09c";

// The inputs have 0, 3 and 56 bytes. With 56 bytes, the padding byte and the 8-byte length make
// 65, one more than a block holds, so a second block is needed. Sha1Final writes the low byte of
// each word first: the word a9993e36 comes out as 36 3e 99 a9.
TEST(Sha1, KnownAnswers) {
  struct Case {
    const char* name;
    std::string input;
    const char* want;  // as Sha1Final writes it
  };
  const Case cases[] = {
      {"abc", "abc", kAbcOutput},
      {"empty", "", "eea339da0d4b6b5eefbf5532901860950907d8af"},
      {"two_blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "443e98846ed23b1ca14aaebae52951f9f17046e5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sha1Context ctx;
    Sha1Init(&ctx);
    Sha1Update(&ctx, c.input.data(), c.input.size());
    Sha1Final(&ctx);
    EXPECT_EQ(ToHex(ctx.output, 20), c.want);
  }
}

TEST(Sha1, ChunkedFeedCountsLengthExactly) {
  std::vector<uint8_t> data = Filler(100000);
  Sha1Context whole;
  ASSERT_EQ(HashBuffer(&whole, data.data(), static_cast<int>(data.size())), 0);
  Sha1Context pieces;
  Sha1Init(&pieces);
  // 1000 is 15 * 64 + 40, so pieces end inside a block and the rest must be carried into the next
  // call. The digest also depends on the total length, so a wrong count would change it.
  for (size_t at = 0; at < data.size(); at += 1000) Sha1Update(&pieces, data.data() + at, 1000);
  Sha1Final(&pieces);
  EXPECT_EQ(ToHex(whole.output, 20), ToHex(pieces.output, 20));
  // A null context and a negative length are refused with a code.
  EXPECT_EQ(HashBuffer(nullptr, data.data(), 1), kSigBadArguments);
  EXPECT_EQ(HashBuffer(&whole, data.data(), -1), kSigBadArguments);
}

TEST(Sha1, SecondHashStartsFromWholeFirstDigest) {
  Sha1Context first;
  Sha1Init(&first);
  Sha1Update(&first, "abc", 3);
  Sha1Final(&first);
  // The words keep the usual SHA-1 values; only the output bytes are reversed. The second hash
  // continues from these words, so all five must be complete.
  EXPECT_EQ(first.words[0], 0xA9993E36u);
  EXPECT_EQ(first.words[4], 0x9CD0D89Du);
  // The same size as the hash input block of ComputeChallenge.
  uint8_t block[212];
  for (int i = 0; i < 212; ++i) block[i] = static_cast<uint8_t>(i);
  Sha1Context second;
  Sha1InitFrom(&second, first);
  Sha1Update(&second, block, sizeof(block));
  Sha1Final(&second);
  // Computed independently: SHA-1 compression from the five full words of SHA-1("abc").
  EXPECT_EQ(ToHex(second.output, 20), "8e425e6cf79850f5a68a0b18c132e86565415079");
}

// y = g^5; the key numbers and X = g^s * y^e were computed independently with exact integers.
const char kY[] =
    "86bff32d7d5c0e5eafce3cad546229ed88a0b01a8de23b7ea52eda6303893677cb227000fb9f7cc9665f778a562d"
    "52213f35f33aba4ee151020fda8c4960fa65";
// y * R mod p, the Montgomery form of y itself.
const char kN1[] =
    "e446f96da298a90e972f76435e8e13c65672c3529bbeb8db3e329ce38fea5dce4a77a78c97fe49d26c60771d7651"
    "804ed08f92c07b63d4c89ffd63f7fc0c4342";
// y^(2^24) * R mod p, used with bytes 3 to 5 of e.
const char kN2[] =
    "a23fc162972879c9a2dcaad039c7c5e32370c68ae3d3215b2aaa0ba75848f7a1987718b353b6c33a291667fe2337"
    "8a53023d3f17b99d7b5c441a0ab93cc61892";
// y^(2^48) * R mod p, used with bytes 6 to 8 of e.
const char kN3[] =
    "5191a3a16e596ae6410065b03159551cc79970b3e99da86fd4965993a1f1ab351e918ad9e5cb3e9f44a99cd2d11a"
    "e263894c1cd26a1ee11755ade94e2301cb5c";
// X for the s and e set up in CheckValueKnownAnswer; other exponents give another value.
const char kX[] =
    "75b86065e339844c238b68018161897aee934a6d9beb31d59517e0d188935d1c4d07bbc92db02a11c7b297ac2d29"
    "a697db48e3dc268b01279bb44ba280daac28";

TEST(ModularArithmetic, KeyNumbersKnownAnswer) {
  std::vector<uint8_t> y = FromHex(kY);
  uint8_t n1[64], n2[64], n3[64];
  ASSERT_EQ(DeriveKeyNumbers(y.data(), n1, n2, n3), 0);
  EXPECT_EQ(ToHex(n1, 64), kN1);
  EXPECT_EQ(ToHex(n2, 64), kN2);
  EXPECT_EQ(ToHex(n3, 64), kN3);
  // p itself is the smallest value that must be refused.
  std::vector<uint8_t> p(kGroupModulus, kGroupModulus + 64);
  EXPECT_EQ(DeriveKeyNumbers(p.data(), n1, n2, n3), kSigBadArguments) << "y must be below p";
}

TEST(ModularArithmetic, CheckValueKnownAnswer) {
  uint8_t s[18];
  for (int i = 0; i < 18; ++i) s[i] = static_cast<uint8_t>(i + 1);
  // The bytes all differ, so a wrong byte order or a swapped chunk would change X. The chunks are
  // 0x332211, 0x665544 and 0x998877.
  const uint8_t e[9] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99};
  std::vector<uint8_t> n1 = FromHex(kN1), n2 = FromHex(kN2), n3 = FromHex(kN3);
  uint8_t x[64];
  ASSERT_EQ(ComputeCheckValue(s, e, n1.data(), n2.data(), n3.data(), x), 0);
  EXPECT_EQ(ToHex(x, 64), kX);
}

// With one exponent at 0 its factor is 1, so each half shows one base alone. A failure here tells
// whether the g side or the y side is wrong. The second half also shows that the factor R in N1 is
// cancelled.
TEST(ModularArithmetic, CheckValueOfUnitExponents) {
  // s = 1, e = 0 gives g; s = 0, e = 1 gives y (through the Montgomery form of N1).
  std::vector<uint8_t> n1 = FromHex(kN1), n2 = FromHex(kN2), n3 = FromHex(kN3);
  uint8_t s[18] = {1};
  uint8_t e[9] = {};
  uint8_t x[64];
  ASSERT_EQ(ComputeCheckValue(s, e, n1.data(), n2.data(), n3.data(), x), 0);
  EXPECT_EQ(0, std::memcmp(x, kGroupBase, 64));
  s[0] = 0;
  e[0] = 1;
  ASSERT_EQ(ComputeCheckValue(s, e, n1.data(), n2.data(), n3.data(), x), 0);
  EXPECT_EQ(ToHex(x, 64), kY);
}

// Builds a state that verifies. The key part comes from ParseKeyRecord, while the data hash and
// the signature are put in by the fixture.
class SignatureMath : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(testkit::GenerateSigningKey("Signature Math Test Key!", &key_, &error)) << error;
    Sha1Context data;
    Sha1Init(&data);
    Sha1Update(&data, "signed data", 11);
    Sha1Final(&data);
    ASSERT_TRUE(testkit::MakeSignatureLine(key_, data, line_, &error)) << error;
    std::memset(&state_, 0, sizeof(state_));
    ASSERT_EQ(ParseKeyRecord(&state_, key_.record.data(), key_.record.size(), nullptr), 0);
    // Must be the same finished hash that the line was signed over, or no signature would match.
    state_.data_hash = data;
    uint8_t sig[27];
    // The signature text starts at offset 26 of the line. Its 36 characters carry 6 bits each,
    // which makes 216 bits or 27 bytes: 18 for s, then 9 for e.
    ASSERT_EQ(Radix64Decode(reinterpret_cast<const char*>(line_ + 26), 36, sig, 27), 27u);
    std::memcpy(state_.s, sig, 18);
    std::memcpy(state_.e, sig + 18, 9);
  }
  testkit::SigningKey key_;
  uint8_t line_[64];
  VerifierState state_;
};

// The other tests of this fixture depend on this one: a mismatch after a change means something
// only if the unchanged state verifies.
TEST_F(SignatureMath, KitSignatureVerifies) { EXPECT_EQ(VerifySignature(&state_), 0); }

TEST_F(SignatureMath, ChangedSignatureFails) {
  struct Case {
    const char* name;
    int byte;  // 0-17 in s, 18-26 in e
    uint8_t flip;
  };
  const Case cases[] = {
      {"e_low_bit", 18, 1}, {"e_high_bit", 26, 0x80}, {"s_low_bit", 0, 1}, {"s_middle", 9, 0x10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh copy, so the flips do not add up.
    VerifierState changed = state_;
    if (c.byte < 18) {
      changed.s[c.byte] ^= c.flip;
    } else {
      // Byte 26 becomes e[8], the last byte of e. A flip in e changes both the exponent used for X
      // and the value that the hash is compared with.
      changed.e[c.byte - 18] ^= c.flip;
    }
    EXPECT_EQ(VerifySignature(&changed), kSigMismatch);
  }
}

TEST_F(SignatureMath, OtherDataOrKeyFails) {
  VerifierState other_data = state_;
  Sha1Init(&other_data.data_hash);
  // The text has the same length as the signed one and differs in its last character only.
  Sha1Update(&other_data.data_hash, "signed dat4", 11);
  Sha1Final(&other_data.data_hash);
  EXPECT_EQ(VerifySignature(&other_data), kSigMismatch);

  // The new key has the same name, so the name in the hash input does not change. The mismatch has
  // to come from the key numbers, through X.
  testkit::SigningKey other;
  std::string error;
  ASSERT_TRUE(testkit::GenerateSigningKey("Signature Math Test Key!", &other, &error)) << error;
  VerifierState other_key = state_;
  ASSERT_EQ(ParseKeyRecord(&other_key, other.record.data(), other.record.size(), nullptr), 0);
  EXPECT_EQ(VerifySignature(&other_key), kSigMismatch) << "same name, other key";
}

}  // namespace
