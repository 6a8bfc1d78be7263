// The record types of the bases, the offsets of their fields, and the decoded form of the tests a
// record carries (first test, second checksum, module).
#pragma once

#include <cstdint>

#include "engine/base_format.h"

enum RecordType : int {
  kJumpRecord = 1,
  kMemoryRecord = 2,
  kSectorRecord = 3,
  kFileRecord = 4,
  kAnalyserRecord = 5,  // suspicion records, and exemption records when they have a second length
  kUnpackerRecord = 6,
  kExtractorRecord = 7,
};

// Every record type with a first test starts with these three fields.
constexpr std::uint32_t kRecordMethod = 0;
constexpr std::uint32_t kRecordOffset = 1;
constexpr std::uint32_t kRecordValue = 3;

// Where the remaining test fields lie: sector records have no sub-type mask, so theirs sit one byte
// earlier than in the file, analyser, unpacker and extractor records.
struct RecordTestLayout {
  std::uint32_t sub_type_mask;  // 0: the record has none (it applies to every sub-type)
  std::uint32_t check_sum;
  std::uint32_t length2;
  std::uint32_t offset2;
  std::uint32_t check_sum2;
  std::uint32_t module;
};
constexpr RecordTestLayout kSectorTestLayout = {0, 5, 9, 10, 12, 16};
constexpr RecordTestLayout kPatternTestLayout = {5, 6, 10, 11, 13, 17};

constexpr const RecordTestLayout& TestLayoutOf(int type) {
  return type == kSectorRecord ? kSectorTestLayout : kPatternTestLayout;
}

// The cure fields of sector records: two alternatives of six bytes (sub-type mask with the method
// in its low four bits, two 16-bit values, a byte).
constexpr std::uint32_t kSectorCureA = 22;
constexpr std::uint32_t kSectorCureB = 28;
constexpr std::uint32_t kSectorCureMask = 0;
constexpr std::uint32_t kSectorCureValue1 = 1;
constexpr std::uint32_t kSectorCureValue2 = 3;
constexpr std::uint32_t kSectorCureByte = 5;

// The six arguments of _CureStdFile in a file record: a byte, then five 16-bit values one after
// the other.
constexpr std::uint32_t kFileCureMethod = 23;
constexpr std::uint32_t kFileCureValues = 24;

// Jump records.
constexpr std::uint32_t kJumpLength = 0;
constexpr std::uint32_t kJumpMaskLow = 1;
constexpr std::uint32_t kJumpMaskHigh = 5;
constexpr std::uint32_t kJumpFirstValue = 9;
constexpr std::uint32_t kJumpCheckSum = 11;
constexpr std::uint32_t kJumpModule = 15;
constexpr std::uint32_t kJumpArgumentA = 17;
constexpr std::uint32_t kJumpArgumentB = 18;
constexpr std::uint32_t kJumpArgumentC = 20;
constexpr std::uint32_t kJumpArgumentD = 22;

// The test fields of one record, decoded once (packed so that many fit a cache line).
struct RecordTest {
  std::uint32_t check_sum;
  std::uint32_t check_sum2;
  std::uint16_t offset;
  std::uint16_t value;
  std::uint16_t offset2;
  std::uint16_t module;
  std::uint8_t method;
  std::uint8_t sub_type_mask;
  std::uint8_t length2;
};

// The test fields of a record of `type` (3 to 7); sector records get the mask 0xFF.
inline RecordTest DecodeRecordTest(const std::uint8_t* r, int type) {
  const RecordTestLayout& l = TestLayoutOf(type);
  RecordTest t;
  t.method = r[kRecordMethod];
  t.offset = BaseGet16(r + kRecordOffset);
  t.value = BaseGet16(r + kRecordValue);
  t.sub_type_mask = l.sub_type_mask != 0 ? r[l.sub_type_mask] : 0xFF;
  t.check_sum = BaseGet32(r + l.check_sum);
  t.length2 = r[l.length2];
  t.offset2 = BaseGet16(r + l.offset2);
  t.check_sum2 = BaseGet32(r + l.check_sum2);
  t.module = BaseGet16(r + l.module);
  return t;
}

// The module index of a record of `type` (1 to 7).
inline std::uint16_t RecordModuleIndex(const std::uint8_t* r, int type) {
  return BaseGet16(r + (type == kJumpRecord ? kJumpModule : TestLayoutOf(type).module));
}
