// The record encoder of the test kit: the bytes of a base record with a first test (types 3 to 7),
// from named fields, for the tests, the fuzz targets and the benchmark base.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/record_match.h"

using Bytes = std::vector<std::uint8_t>;

// The fields of a record with a first test. Types 4 to 7 share their offsets; a sector record
// (type 3) has no sub-type mask, so the fields after it lie one byte lower.
struct RecordFields {
  std::uint8_t method = 0;            // length of the first test
  std::uint16_t offset = 0;           // where the first test starts
  std::uint16_t value = 0;            // the first two bytes there
  std::uint8_t sub_type_mask = 0xFF;  // types 4 to 7 only
  std::uint32_t sum = 0;              // checksum of the first test
  std::uint8_t length2 = 0;           // length of the second test
  std::uint16_t offset2 = 0;          // where the second test starts
  std::uint32_t sum2 = 0;             // checksum of the second test
  std::uint16_t module = kNoModule;   // index of the record type's module that decides
  std::uint32_t name = 0;             // offset of the name in the names text
};

// The record of `type` (3 to 7): 34 bytes for types 3 and 4, 23 for types 5 to 7; the bytes past
// the named fields are zero.
Bytes EncodeRecord(int type, const RecordFields& fields);
