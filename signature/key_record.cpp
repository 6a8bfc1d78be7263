/*
 * Recognizes, checks and unpacks key records into a VerifierState, and hands out the built-in
 * record. A record is either binary or a four-character prefix followed by NUL-terminated radix-64
 * text, which is decoded on the stack and then takes the same binary path. Every check comes
 * before the first write to the state, so a rejected record leaves it unchanged, and a null state
 * means validation only.
 */
#include "signature/key_record.h"

#include <cstring>

#include "signature/radix64.h"
#include "signature/signature_codes.h"
#include "signature/signature_constants.h"

namespace {

int16_t ReadI16(const uint8_t* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }
// Little-endian: 01 02 00 00 gives 513. Widening to unsigned first keeps a high top byte from
// shifting into an int's sign bit.
int32_t ReadI32(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) |
                              (uint32_t{p[3]} << 24));
}

int ParseBinaryRecord(VerifierState* state, const uint8_t* rec, size_t size, int* out_total) {
  if (size < static_cast<size_t>(kKeyRecordHeaderLength)) return kSigBadKeyRecord;
  int total = ReadI16(rec + 4);
  if (total < kKeyRecordMinLength || total > kKeyRecordMaxLength) return kSigBadKeyRecord;
  // The record must lie inside the block it came in.
  if (static_cast<size_t>(total) > size) return kSigBadKeyRecord;
  // Set before the remaining checks, so a caller can receive a length together with an error. For
  // text records it is the decoded length.
  if (out_total != nullptr) *out_total = total;
  // The sum skips its own four bytes and stops at total, so bytes after the record do not affect
  // it.
  if (ByteSum(rec + 4, static_cast<size_t>(total - 4)) != static_cast<uint32_t>(ReadI32(rec))) {
    return kSigBadKeyRecord;
  }
  if (ReadI32(rec + 6) > 1) return kSigKeyVersion;
  int name_length = ReadI16(rec + 10);
  if (name_length < kKeyNameMinLength || name_length > kKeyNameMaxLength) return kSigBadKeyRecord;
  // The name and the numbers the check needs (the last may be short) must fit the total length.
  int remaining = total - kKeyRecordHeaderLength - name_length;
  // Strictly more than all but the last needed number, so that last one has at least one byte.
  if (remaining <= (kKeyNumbersNeeded - 1) * kKeyNumberBytes) return kSigBadKeyRecord;
  if (state == nullptr) return 0;

  std::memset(state->issuer_name, 0, sizeof(state->issuer_name));
  std::memcpy(state->issuer_name, kIssuerName, kIssuerNameLength);
  std::memset(state->key_name, 0, sizeof(state->key_name));
  std::memcpy(state->key_name, rec + kKeyRecordHeaderLength, static_cast<size_t>(name_length));
  // Clearing first leaves a short final number padded with zeros at its end.
  std::memset(state->numbers, 0, sizeof(state->numbers));
  state->number_count = 0;
  const uint8_t* p = rec + kKeyRecordHeaderLength + name_length;
  while (remaining > 0 && state->number_count < kKeyMaxNumbers) {
    int piece = remaining < kKeyNumberBytes ? remaining : kKeyNumberBytes;
    std::memcpy(state->numbers[state->number_count++], p, static_cast<size_t>(piece));
    p += piece;
    remaining -= piece;
  }
  return 0;
}

}  // namespace

int KeyRecordKind(const void* record, size_t size) {
  if (record == nullptr) return kSigBadArguments;
  if (size < 4) return 0;
  if (std::memcmp(record, "0001", 4) == 0) return 1;
  if (std::memcmp(record, "0002", 4) == 0) return 2;
  return 0;
}

uint32_t ByteSum(const void* bytes, size_t count) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  uint32_t sum = 0;
  for (size_t i = 0; i < count; ++i) sum += p[i];
  return sum;
}

int ParseKeyRecord(VerifierState* state, const void* record, size_t size, int* out_total) {
  if (record == nullptr) return kSigBadArguments;
  const auto* rec = static_cast<const uint8_t*>(record);
  if (KeyRecordKind(record, size) == 0) return ParseBinaryRecord(state, rec, size, out_total);

  // Text form: the radix-64 text runs from after the prefix to a NUL that must lie in the block.
  const char* text = reinterpret_cast<const char*>(rec + 4);
  // A nonzero kind implies at least four bytes, so size - 4 cannot wrap.
  const void* nul = std::memchr(text, 0, size - 4);
  if (nul == nullptr) return kSigBadKeyRecord;
  size_t length = static_cast<size_t>(static_cast<const char*>(nul) - text);
  // Bounds the decoded size before decoding, counting each leftover character as a byte: 10
  // characters give 2 + 6 = 8.
  if ((length % 4) + (length / 4) * 3 > static_cast<size_t>(kKeyRecordMaxLength)) {
    return kSigBadKeyRecord;
  }
  uint8_t decoded[kKeyRecordMaxLength];
  size_t n = Radix64Decode(text, length, decoded, sizeof(decoded));
  return ParseBinaryRecord(state, decoded, n, out_total);
}

// The length is stored before the buffer is looked at, so a null buffer serves as a size query and
// a too-small one still learns the size needed.
int CopyBuiltinKey(void* buffer, int size, int* out_length) {
  if (out_length == nullptr) return kSigBadArguments;
  *out_length = static_cast<int>(kBuiltinKeyRecordSize);
  if (buffer == nullptr) return 0;
  if (size < static_cast<int>(kBuiltinKeyRecordSize)) return kSigBufferTooSmall;
  std::memcpy(buffer, kBuiltinKeyRecord, kBuiltinKeyRecordSize);
  return 0;
}
