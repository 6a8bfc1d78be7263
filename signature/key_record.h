// KeyRecord: a public key of the signature check, in binary form or as text.
//
// Binary form (little-endian): byte sum (4, over the bytes from offset 4 to the end), total
// length (2, 35 to 396), version (4, at most 1), name length L (2, 23 to 128), the name (L bytes;
// its first 22 characters are what signature lines carry), then the key's numbers: the rest of
// the record in pieces of 64 bytes (the last may be shorter), at most four taken, at least three
// needed. Text form: "0001" or "0002", the radix-64 text of a binary record, a NUL.
#pragma once

#include <cstddef>
#include <cstdint>

#include "signature/verify.h"

constexpr int kKeyRecordMinLength = 35;
constexpr int kKeyRecordMaxLength = 396;
constexpr int kKeyRecordHeaderLength = 12;
constexpr int kKeyNameMinLength = 23;
constexpr int kKeyNameMaxLength = 128;
constexpr int kKeyLineNameLength = 22;
constexpr int kKeyNumbersNeeded = 3;

// One key of a key table: a key record in binary or text form and the size of its block.
struct KeyBlock {
  const void* data;
  uint32_t size;
};

// 1 for a text record with the prefix "0001", 2 for "0002", 0 for a binary record, -1006 for null.
[[nodiscard]] int KeyRecordKind(const void* record, size_t size);

// The 32-bit sum of the unsigned bytes.
[[nodiscard]] uint32_t ByteSum(const void* bytes, size_t count);

// Checks a key record of `size` bytes and, with a state, fills its issuer name, key name and
// numbers. *out_total (when not null) receives the record's total length once found in range.
// Returns 0, or -1006 for a null record; -1002 for a malformed record (too short for its block,
// a text without a terminator or too long, total length out of range, byte sum wrong, name
// length out of range or past the total length, fewer than three numbers); -1004 for a version
// above 1.
[[nodiscard]] int ParseKeyRecord(VerifierState* state, const void* record, size_t size,
                                 int* out_total);

// Writes the built-in record's length to *out_length and, with a buffer, copies the record.
// Returns 0, or -1016 when `size` is below the record's length, -1006 for a null out_length.
[[nodiscard]] int CopyBuiltinKey(void* buffer, int size, int* out_length);
