/*
 * Builds base files in memory, with BaseWriter or from description text, and reads them back
 * through the engine's own header, block table, checksum and unpacking helpers, which holds writer
 * and reader to one layout. The tests that look inside a base follow one path: the header gives
 * the table offset, a table entry gives a block's offset and sizes, and those lead to the bytes.
 * The header is looked for at the writer's default offset of 64 unless the test sets another. The
 * last test also compares EncodeRecord with the description parser byte for byte.
 */
#include "testkit/bases/base_writer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/base_checksum.h"
#include "engine/base_format.h"
#include "engine/lz_unpack.h"
#include "testkit/bases/base_record.h"

namespace {

TEST(BaseWriterTest, LayoutOfABuiltBase) {
  BaseWriter writer;
  writer.SetHeaderOffset(128);
  writer.SetDate(2024, 2, 29);
  writer.SetCompress(true);
  std::uint32_t second = 0;
  writer.AddName("First");
  second = writer.AddName("Second");
  // "First" and its line end take 6 bytes, so the second line starts at offset 6.
  EXPECT_EQ(second, 6u);
  EXPECT_EQ(writer.NameOffset("Second"), 6);
  // A lookup matches a whole line, so a prefix of "Second" is not found.
  EXPECT_EQ(writer.NameOffset("Sec"), -1);
  writer.AddRecord(4, Bytes(34, 7));
  writer.AddRecord(4, Bytes(34, 8));
  Bytes base = writer.Build();

  const std::uint8_t* header = base.data() + 128;
  ASSERT_EQ(std::memcmp(header, kBaseMagic, 4), 0);
  EXPECT_EQ(BaseGet16(header + kHeaderYear), 2024);
  EXPECT_EQ(BaseGet16(header + kHeaderMonth), 2);
  EXPECT_EQ(BaseGet16(header + kHeaderDay), 29);
  ASSERT_EQ(BaseGet32(header + kHeaderBlockCount), 2u);
  std::uint32_t table = BaseGet32(header + kHeaderTableOffset);
  // The table is the last thing in the file: its two entries end exactly at the end of the base.
  ASSERT_EQ(table + 2 * kBlockEntrySize, base.size());

  BaseBlockEntry records = ParseBlockEntry(base.data() + table);
  EXPECT_EQ(records.kind, kBlockRecords);
  EXPECT_EQ(records.record_type, 4);
  EXPECT_EQ(records.count, 2u);
  // Two records of 34 bytes each. The entry keeps this size even though the stored block is
  // packed.
  EXPECT_EQ(records.unpacked_size, 68u);
  EXPECT_EQ(records.compressed, 1);
  // The checksum covers the stored bytes, after packing and scrambling, so it can be checked
  // before anything is unpacked.
  EXPECT_EQ(records.check_sum, BaseCheckSum(base.data() + records.offset, records.stored_size));
  // Unscramble and expand: the two records come back.
  Bytes stored(base.begin() + records.offset, base.begin() + records.offset + records.stored_size);
  // Scrambling is the last step of storing, so it is undone first. The cast wraps at 256, which
  // gives the same key as i AND 0xFF.
  for (std::size_t i = 0; i < stored.size(); ++i) stored[i] ^= static_cast<std::uint8_t>(i);
  Bytes out(68);
  ASSERT_EQ(LzUnpack(stored.data(), stored.size(), out.data(), out.size(), nullptr), 68);
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(out[67], 8);

  BaseBlockEntry names = ParseBlockEntry(base.data() + table + kBlockEntrySize);
  EXPECT_EQ(names.kind, kBlockNames);
  EXPECT_EQ(names.count, 2u);
  // "First" and "Second" with one line end each: 6 + 7 bytes.
  EXPECT_EQ(names.unpacked_size, 13u);
}

TEST(BaseWriterTest, ModuleEntries) {
  BaseWriter writer;
  // Compression stays off here, so the module entry can be read straight from the block.
  writer.AddModule(6, Bytes{1, 2, 3}, 5);
  Bytes base = writer.Build();
  std::uint32_t table = BaseGet32(base.data() + 64 + kHeaderTableOffset);
  BaseBlockEntry modules = ParseBlockEntry(base.data() + table);
  EXPECT_EQ(modules.kind, kBlockModules);
  EXPECT_EQ(modules.record_type, 6);
  EXPECT_EQ(modules.count, 1u);
  const std::uint8_t* entry = base.data() + modules.offset;
  EXPECT_EQ(BaseGet32(entry), 16u);  // 8 + 5 + 3, padded to 4
  EXPECT_EQ(BaseGet32(entry + 4), 5u);
  // The COFF bytes start after the two 32-bit fields and the 5 skipped bytes, at 8 + 5 = 13.
  EXPECT_EQ(entry[13], 1);
}

TEST(BaseWriterTest, Descriptions) {
  struct Case {
    const char* name;
    const char* text;
    bool want_ok;
    const char* want_error;
  };
  // Each failing text has its fault on the first line, so the expected message pins both the line
  // number and the wording.
  const Case cases[] = {
      {"records of every kind",
       "date 2026 1 2\nname Alpha\nrecord 4 method=3 value=0x4241 sum=@414243 name=Alpha\n"
       "record 1 length=2 first=0x4241\nrecord 0 raw=0011\n",
       true, ""},
      {"unknown directive", "frobnicate 1\n", false, "line 1: unknown directive frobnicate"},
      {"unknown field", "record 4 colour=3\n", false,
       "line 1: unknown field colour for record type 4"},
      {"unknown name", "record 4 name=Nobody\n", false, "line 1: no names line Nobody"},
      {"bad type", "record 9\n", false, "line 1: bad record type"},
      {"missing module", "module 4 /nonexistent/m.o\n", false,
       "line 1: cannot read /nonexistent/m.o"},
      {"bad number", "record 4 method=x\n", false, "line 1: bad number: x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes base;
    std::string error;
    EXPECT_EQ(BuildBaseFromDescription(c.text, ".", &base, &error), c.want_ok);
    EXPECT_EQ(error, c.want_error);
  }
}

TEST(BaseWriterTest, RecordFieldsFromADescription) {
  Bytes base;
  std::string error;
  ASSERT_TRUE(BuildBaseFromDescription(
      "name X\nname Alpha\nrecord 4 method=3 value=0x4241 submask=0x81 sum=@414243 len2=4 "
      "offset2=0x5400 name=Alpha c6=0xBEEF\n",
      ".", &base, &error));
  std::uint32_t table = BaseGet32(base.data() + 64 + kHeaderTableOffset);
  // The records block has the first table entry although the names come first in the description.
  BaseBlockEntry records = ParseBlockEntry(base.data() + table);
  ASSERT_EQ(records.stored_size, 34u);
  const std::uint8_t* r = base.data() + records.offset;
  EXPECT_EQ(r[0], 3);
  EXPECT_EQ(BaseGet16(r + 3), 0x4241);
  EXPECT_EQ(r[5], 0x81);
  // @414243 stands for the checksum of the bytes 0x41 0x42 0x43, which are "ABC".
  EXPECT_EQ(BaseGet32(r + 6), BaseCheckSum("ABC", 3));
  EXPECT_EQ(r[10], 4);
  EXPECT_EQ(BaseGet16(r + 11), 0x5400);
  EXPECT_EQ(BaseGet16(r + 17), 0xFFFF);  // no module unless named
  EXPECT_EQ(BaseGet32(r + 19), 2u);      // "Alpha" after "X\n"
  EXPECT_EQ(BaseGet16(r + 32), 0xBEEF);
}

// The encoder and the description parser place each field by their own tables; both must give the
// same bytes, and the engine's sizes and name offsets.
TEST(BaseWriterTest, EncodedRecordsMatchTheDescriptionFields) {
  // Nearly all the bytes differ from each other, so a swapped, shifted or byte-reversed field
  // shows up in the comparison. The name is 2 because "Alpha" follows "X" and its line end.
  const RecordFields fields = {.method = 0x11,
                               .offset = 0x2233,
                               .value = 0x4455,
                               .sub_type_mask = 0x66,
                               .sum = 0x778899AA,
                               .length2 = 0xBB,
                               .offset2 = 0xCCDD,
                               .sum2 = 0x01020304,
                               .module = 0x0506,
                               .name = 2};
  const std::string common =
      "method=0x11 offset=0x2233 value=0x4455 sum=0x778899AA len2=0xBB offset2=0xCCDD "
      "sum2=0x01020304 module=0x0506 name=Alpha";
  for (int type = 3; type <= 7; ++type) {
    SCOPED_TRACE(type);
    const Bytes got = EncodeRecord(type, fields);
    ASSERT_EQ(got.size(), kRecordSizes[type]);
    EXPECT_EQ(BaseGet32(got.data() + kRecordNameOffsets[type]), 2u);
    Bytes base;
    std::string error;
    // Type 3 is described without a submask although `fields` still carries 0x66, so a match needs
    // the encoder to give the same bytes as a text that does not mention it.
    const std::string submask = type == 3 ? "" : " submask=0x66";
    ASSERT_TRUE(BuildBaseFromDescription(
        "name X\nname Alpha\nrecord " + std::to_string(type) + " " + common + submask + "\n", ".",
        &base, &error))
        << error;
    const std::uint32_t table = BaseGet32(base.data() + 64 + kHeaderTableOffset);
    const BaseBlockEntry records = ParseBlockEntry(base.data() + table);
    // The sizes must agree before `want` is cut out, because its range is measured with the
    // encoded record's size.
    ASSERT_EQ(records.stored_size, got.size());
    const Bytes want(base.begin() + records.offset, base.begin() + records.offset + got.size());
    EXPECT_EQ(got, want);
  }
}

}  // namespace
