/*
 * Signs generated data with test keys, spoils or cuts the result in chosen ways, and compares the
 * code each check returns with the expected one. The keys are set up once for the suite and
 * shared; a test usually goes from Filler through Signed, perhaps an edit, and Write to
 * CheckFileSignature. The stream tests replace the file with ReadMemory, which controls how many
 * bytes each read delivers, and the last test checks bytes in memory. Expected codes depend on
 * which keys are tried, so mode, key table and require_all matter as much as the bytes.
 */
#include "signature/signed_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "signature/test_support.h"
#include "testkit/sign/sign_kit.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The KeyBlock only points into the record, so the vector must outlive it and must not be resized
// while the block is in use.
KeyBlock Block(const Bytes& record) {
  return KeyBlock{record.data(), static_cast<uint32_t>(record.size())};
}

class SignedFiles : public ::testing::Test {
 protected:
  // Skipping here keeps the test body from running when the built-in key has no matching signing
  // key. The suite's key setup has already run by then.
  void SetUp() override {
    if (!kBuiltinKeyIsDev) GTEST_SKIP() << "the build's built-in key is not the development key";
  }

  static void SetUpTestSuite() {
    std::string error;
    ASSERT_TRUE(testkit::LoadDevKey(&dev_, &error)) << error;
    ASSERT_TRUE(testkit::LoadDevVendorKey(&vendor_, &error)) << error;
    // This key is neither built in nor the vendor key, so a line it signs counts only when a test
    // puts its record in the table.
    ASSERT_TRUE(testkit::GenerateSigningKey("Unknown Test Signing Key", &other_, &error)) << error;
  }

  // Takes the data by value, so the caller's copy stays unsigned. Tests rely on that to sign the
  // same bytes with several keys and to use data.size() as the expected signed length.
  static Bytes Signed(Bytes data, std::vector<const testkit::SigningKey*> keys) {
    std::string error;
    EXPECT_TRUE(testkit::SignBytes(&data, keys, &error)) << error;
    return data;
  }

  std::string Write(const std::string& name, const Bytes& bytes) {
    std::string path = dir_.Path(name);
    EXPECT_TRUE(WriteBytes(path, bytes));
    return path;
  }

  static testkit::SigningKey dev_;
  static testkit::SigningKey vendor_;
  static testkit::SigningKey other_;
  testkit::TempFolder dir_;
};

testkit::SigningKey SignedFiles::dev_;
testkit::SigningKey SignedFiles::vendor_;
testkit::SigningKey SignedFiles::other_;

// A line that looks complete (marker, trailer) but signs nothing.
Bytes FakeLine(int n) {
  Bytes line(kSignatureMarker, kSignatureMarker + 4);
  // Adding 100 keeps the number at three digits for n up to 899. The text is then 16 + 3 + 4 = 23
  // characters, enough for the 22 copied below, and the whole line comes to 4 + 22 + 36 + 2 = 64
  // bytes.
  std::string name = "Fake key number " + std::to_string(100 + n) + "    ";
  line.insert(line.end(), name.begin(), name.begin() + 22);
  line.insert(line.end(), 36, 'A');
  line.push_back(0xAD);
  line.push_back(0xAD);
  return line;
}

TEST_F(SignedFiles, CaseTable) {
  Bytes data = Filler(5000);
  Bytes valid = Signed(data, {&dev_});
  Bytes flipped = valid;
  flipped[100] ^= 0x01;
  Bytes appended = valid;
  appended.push_back('x');
  // Without its last byte the line is incomplete, so no block ends at the end of the file and the
  // result is a missing line, not a failed signature.
  Bytes cut(valid.begin(), valid.end() - 1);
  Bytes wrong_trailer = valid;
  wrong_trailer.back() = 0xAC;
  Bytes wrong_marker = valid;
  // Offset size - 62 is the third byte of the last 64-byte line, the semicolon of the marker.
  wrong_marker[valid.size() - 62] = ':';
  Bytes twenty = data;
  for (int i = 0; i < 19; ++i) {
    Bytes f = FakeLine(i);
    twenty.insert(twenty.end(), f.begin(), f.end());
  }
  twenty = Signed(twenty, {});
  // Nineteen fake lines and the real one make 20, exactly kMaxSignatureLines, so this file must
  // still verify.
  Bytes twenty_signed = data;
  for (int i = 0; i < 19; ++i) {
    Bytes f = FakeLine(i);
    twenty_signed.insert(twenty_signed.end(), f.begin(), f.end());
  }
  twenty_signed = Signed(twenty_signed, {&dev_});
  Bytes twenty_one = twenty_signed;
  {
    Bytes f = FakeLine(50);
    // The extra line goes in front of the last line, so the block stays unbroken and still ends
    // with the real signature. Only the count of 21 makes the file unsigned.
    twenty_one.insert(twenty_one.end() - 64, f.begin(), f.end());
  }
  Bytes by_other = Signed(data, {&other_});
  Bytes by_vendor = Signed(data, {&vendor_});
  Bytes both = Signed(data, {&dev_, &vendor_});
  // The built-in key's line spoiled, the vendor key's line intact.
  Bytes vendor_good_only = both;
  // The radix-64 text starts at offset 4 + 22 = 26 of a line, so offset 30 is its fifth character,
  // inside s. Swapping between A and B always changes it and keeps it a radix-64 character, so the
  // line is still found but fails to verify.
  vendor_good_only[data.size() + 30] = vendor_good_only[data.size() + 30] == 'A' ? 'B' : 'A';

  testkit::SigningKey near_22;  // differs from the vendor key's name in the 22nd character
  testkit::SigningKey near_24;  // differs only after the 22 characters lines carry
  std::string error;
  ASSERT_TRUE(testkit::GenerateSigningKey("Vexilor Dev Vendor KeZ-1", &near_22, &error));
  ASSERT_TRUE(testkit::GenerateSigningKey("Vexilor Dev Vendor Key-9", &near_24, &error));

  // The key material after the first 36 bytes is reused under the same name, so the version number
  // is what the check has to refuse.
  Bytes v2 = testkit::BuildKeyRecord(vendor_.name,
                                     Bytes(vendor_.record.begin() + 36, vendor_.record.end()), 2);
  Bytes bad_sum = vendor_.record;
  bad_sum[0] ^= 1;
  Bytes vendor_text = testkit::KeyRecordText(vendor_.record);

  // One row gives a file, the keys to try and the expected code. The table flag is separate from
  // the keys because a null table and a table with no entries are different inputs.
  struct Case {
    const char* name;
    std::optional<Bytes> file;  // nullopt: missing file
    int mode;
    std::vector<Bytes> keys;
    bool table;  // pass a table (possibly with the count 0)
    int require_all;
    int want;
  };
  // Rows come in contrasting pairs. A malformed key alone gives its own code, yet the same key
  // followed by a good one gives 0, because one verifying key suffices without require_all. With
  // require_all the malformed key decides the result even when the built-in key's line is good.
  const std::vector<Case> cases = {
      {"valid", valid, 1, {}, false, 0, 0},
      {"data_byte_flipped", flipped, 1, {}, false, 0, kSigNotVerified},
      {"byte_appended", appended, 1, {}, false, 0, kSigNoKeyLine},
      {"line_cut", cut, 1, {}, false, 0, kSigNoKeyLine},
      {"wrong_trailer", wrong_trailer, 1, {}, false, 0, kSigNoKeyLine},
      {"wrong_marker", wrong_marker, 1, {}, false, 0, kSigNoKeyLine},
      {"fake_lines_only", twenty, 1, {}, false, 0, kSigNoKeyLine},
      {"twenty_lines", twenty_signed, 1, {}, false, 0, 0},
      {"twenty_one_lines", twenty_one, 1, {}, false, 0, kSigNoKeyLine},
      {"missing_file", std::nullopt, 1, {}, false, 0, kSigCannotOpen},
      {"unknown_key", by_other, 1, {}, false, 0, kSigNoKeyLine},
      {"unknown_key_in_table", by_other, 1, {other_.record}, true, 0, 0},
      {"vendor_only_no_table", by_vendor, 1, {}, false, 0, kSigNoKeyLine},
      {"vendor_in_table", by_vendor, 1, {vendor_.record}, true, 0, 0},
      {"vendor_text_form", by_vendor, 1, {vendor_text}, true, 0, 0},
      {"vendor_mode_0", by_vendor, 0, {vendor_.record}, true, 0, 0},
      {"two_keys_all_off", vendor_good_only, 1, {vendor_.record}, true, 0, 0},
      {"two_keys_all_on", vendor_good_only, 1, {vendor_.record}, true, 1, kSigNotVerified},
      {"two_keys_both_good_all_on", both, 1, {vendor_.record}, true, 1, 0},
      {"all_on_key_missing_line", valid, 1, {vendor_.record}, true, 1, kSigNoKeyLine},
      {"name_differs_at_22nd", by_vendor, 0, {near_22.record}, true, 0, kSigNoKeyLine},
      {"name_differs_after_22", by_vendor, 0, {near_24.record}, true, 0, kSigNotVerified},
      {"version_2_key", by_vendor, 1, {v2}, true, 0, kSigKeyVersion},
      {"version_2_then_good", by_vendor, 1, {v2, vendor_.record}, true, 0, 0},
      {"bad_byte_sum", by_vendor, 0, {bad_sum}, true, 0, kSigBadKeyRecord},
      {"bad_sum_then_good", by_vendor, 0, {bad_sum, vendor_.record}, true, 0, 0},
      {"bad_key_all_on", both, 1, {bad_sum}, true, 1, kSigBadKeyRecord},
      {"zero_key_table", valid, 1, {}, true, 0, kSigBadArguments},
      {"mode_0_no_table", valid, 0, {}, false, 0, kSigBadArguments},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = c.file ? Write(c.name, *c.file) : dir_.Path("missing");
    std::vector<KeyBlock> blocks;
    for (const Bytes& k : c.keys) blocks.push_back(Block(k));
    KeyBlock dummy{nullptr, 0};
    // An empty vector may return a null data pointer, so the dummy entry supplies a non-null table
    // for the count 0. That input is refused even with mode 1, while a null table with mode 1 is
    // accepted.
    const KeyBlock* table = c.table ? (blocks.empty() ? &dummy : blocks.data()) : nullptr;
    int got = CheckFileSignature(path.c_str(), c.mode, table, static_cast<int>(blocks.size()),
                                 c.require_all);
    EXPECT_EQ(got, c.want) << "got " << got << ", want " << c.want;
  }
}

// The file has no line for the vendor key, which would give kSigNoKeyLine by itself. The null
// second entry must win over that result.
TEST_F(SignedFiles, NullKeyInTable) {
  std::string path = Write("v", Signed(Filler(100), {&dev_}));
  KeyBlock keys[2] = {Block(vendor_.record), {nullptr, 0}};
  EXPECT_EQ(CheckFileSignature(path.c_str(), 0, keys, 2, 0), kSigBadArguments);
}

// With 8182 data bytes and two lines the file has 8310 bytes. The first line's marker and the
// start of its name arrive in one chunk and the rest in the next, so the check must hold back the
// tail of a chunk until it knows whether it is data.
TEST_F(SignedFiles, SignedLengthAndBlockNearChunkEnd) {
  // The block starts 10 bytes before the end of the first 8192-byte chunk.
  Bytes data = Filler(8182, 3);
  Bytes file = Signed(data, {&dev_, &vendor_});
  std::string path = Write("near_end", file);
  EXPECT_EQ(CheckFileSignature(path.c_str(), 1, nullptr, 0, 0), 0);
  KeyBlock keys[1] = {Block(vendor_.record)};
  EXPECT_EQ(CheckFileSignature(path.c_str(), 1, keys, 1, 1), 0);

  // The stream check takes a writable buffer, so it gets a copy. Without a reader this buffer is
  // the whole input, and the reported length must be 8182, not the file's 8310.
  Bytes buffer = file;
  uint64_t signed_length = 0;
  EXPECT_EQ(CheckSignatureStream(nullptr, 0, buffer.data(), static_cast<int>(buffer.size()),
                                 &signed_length, 1, nullptr, 0, 0),
            0);
  EXPECT_EQ(signed_length, data.size());
}

// The state behind a ReadMemory handle. It keeps its position between calls, so each check needs a
// fresh one, and the data it points to must outlive the check.
struct MemoryStream {
  const Bytes* data;
  size_t pos;
  // The most bytes one call delivers, even when the caller asks for more.
  size_t step;
  int extra;  // added to every count returned
  bool fail;
};

int ReadMemory(intptr_t handle, uint8_t* buffer, int size) {
  auto* m = reinterpret_cast<MemoryStream*>(handle);
  if (m->fail) return -1;
  // The count is the smallest of the step, the space offered and the bytes left, so the copy stays
  // inside both buffers even when a false count is returned.
  size_t n = std::min({m->step, static_cast<size_t>(size), m->data->size() - m->pos});
  std::memcpy(buffer, m->data->data() + m->pos, n);
  m->pos += n;
  // The extra is left out at the end of the data, so the reader can still report 0 there.
  return static_cast<int>(n) + (n > 0 ? m->extra : 0);
}

TEST_F(SignedFiles, ChunkSizesDoNotMatter) {
  Bytes data = Filler(3000, 11);
  Bytes file = Signed(data, {&dev_, &vendor_, &other_});
  KeyBlock keys[2] = {Block(vendor_.record), Block(other_.record)};
  // The steps lie around the sizes where carrying bytes between reads could go wrong: 64 is one
  // line, and 1344 is 21 lines, one more than a block may have. With 4096 the whole 3192-byte file
  // comes in a single read.
  for (size_t step : {1u, 2u, 63u, 64u, 65u, 100u, 1343u, 1344u, 1345u, 4096u}) {
    SCOPED_TRACE(step);
    MemoryStream m{&file, 0, step, 0, false};
    uint8_t buffer[4096];
    uint64_t signed_length = 0;
    EXPECT_EQ(CheckSignatureStream(ReadMemory, reinterpret_cast<intptr_t>(&m), buffer,
                                   sizeof(buffer), &signed_length, 1, keys, 2, 1),
              0);
    EXPECT_EQ(signed_length, data.size());
  }
}

// A buffer of 64 bytes is refused and one of 65 works, which fixes the lower limit exactly. The
// step of 1000 exceeds each buffer, so the first read fills it, and an extra of 1 then claims 129
// bytes where 128 were asked for.
TEST_F(SignedFiles, StreamRefusals) {
  Bytes file = Signed(Filler(500), {&dev_});
  uint8_t buffer[128];
  struct Case {
    const char* name;
    int buffer_size;
    int extra;
    bool fail;
    int want;
  };
  const Case cases[] = {
      {"buffer_of_64", 64, 0, false, kSigBufferTooSmall},
      {"buffer_of_65", 65, 0, false, 0},
      {"reader_gives_more", 128, 1, false, kSigReadFailed},
      {"reader_fails", 128, 0, true, kSigReadFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStream m{&file, 0, 1000, c.extra, c.fail};
    EXPECT_EQ(CheckSignatureStream(ReadMemory, reinterpret_cast<intptr_t>(&m), buffer,
                                   c.buffer_size, nullptr, 1, nullptr, 0, 0),
              c.want);
  }
  EXPECT_EQ(CheckSignatureStream(nullptr, 0, nullptr, 100, nullptr, 1, nullptr, 0, 0),
            kSigBadArguments);
}

// Data lengths run from 194 bytes before a chunk boundary to 2 after it, so a block of up to three
// lines starts before, across and just past the boundary.
TEST_F(SignedFiles, SweepAroundChunkBoundaries) {
  KeyBlock one[1] = {Block(vendor_.record)};
  KeyBlock two[2] = {Block(vendor_.record), Block(other_.record)};
  int checked = 0;
  for (size_t boundary : {8192u, 16384u}) {
    for (size_t length = boundary - 3 * 64 - 2; length <= boundary + 2; ++length) {
      Bytes data = Filler(length, static_cast<uint32_t>(length));
      Bytes all = Signed(data, {&dev_, &vendor_, &other_});
      for (int lines = 1; lines <= 3; ++lines) {
        // Each line signs the same data, so cutting the file after one, two or three lines leaves
        // valid signatures. The key table grows with the number of lines, and require_all demands
        // that each remaining line is found.
        Bytes file(all.begin(), all.begin() + static_cast<long>(length + 64 * lines));
        std::string path = Write("sweep", file);
        const KeyBlock* table = lines == 1 ? nullptr : (lines == 2 ? one : two);
        int got = CheckFileSignature(path.c_str(), 1, table, lines - 1, 1);
        ASSERT_EQ(got, 0) << "data length " << length << " with " << lines << " lines";
        ++checked;
      }
      // One data byte changed near the boundary is caught.
      if (length % 16 == 0) {
        Bytes bad = all;
        // The changed byte is the last one before the block, the one most easily lost when data
        // and signature lines are separated.
        bad[length - 1] ^= 0x40;
        std::string path = Write("sweep_bad", bad);
        ASSERT_EQ(CheckFileSignature(path.c_str(), 1, two, 2, 0), kSigNotVerified)
            << "data length " << length;
      }
    }
  }
  // Two boundaries, 197 lengths and three line counts give 1182 checks. The test fails here if a
  // changed loop bound quietly drops many of them.
  EXPECT_GT(checked, 1000);
}

}  // namespace

TEST_F(SignedFiles, BufferCheck) {
  Bytes signed_data = Signed(Filler(700, 5), {&dev_, &vendor_});
  Bytes tampered = signed_data;
  tampered[10] ^= 1;
  Bytes unsigned_data = Filler(700, 5);
  KeyBlock keys[1] = {Block(vendor_.record)};
  struct Case {
    const char* name;
    const Bytes* data;
    int mode;
    const KeyBlock* keys;
    int key_count;
    int want;
  };
  const Case cases[] = {
      {"built-in key", &signed_data, 1, nullptr, 0, 0},
      {"vendor key alone", &signed_data, 0, keys, 1, 0},
      {"tampered", &tampered, 1, nullptr, 0, kSigNotVerified},
      {"unsigned", &unsigned_data, 1, nullptr, 0, kSigNoKeyLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The copy lets the row prove that the check left the bytes as they were, for failing
    // signatures as well as good ones.
    const Bytes before = *c.data;
    EXPECT_EQ(CheckBufferSignature(c.data->data(), c.data->size(), c.mode, c.keys, c.key_count, 0),
              c.want);
    EXPECT_EQ(*c.data, before) << "the buffer was changed";
  }
  EXPECT_EQ(CheckBufferSignature(nullptr, 100, 1, nullptr, 0, 0), kSigBadArguments);
  // Exactly 64 bytes is the largest size refused as too small, whatever the bytes hold.
  EXPECT_EQ(CheckBufferSignature(signed_data.data(), 64, 1, nullptr, 0, 0), kSigBufferTooSmall);
}
