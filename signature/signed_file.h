// Signed files: the signature lines appended at a file's end and the check of them.
//
// A signature line is 64 bytes: CR LF ";" blank, the first 22 characters of the signing key's
// name, 36 radix-64 characters (27 bytes: s in the first 18, e in the last 9, little-endian),
// then the bytes AD AD. The signature block is the longest run of complete lines, back to back,
// that ends exactly at the end of the file; the signed data is everything before it. Every line
// signs the same data. A block of more than kMaxSignatureLines lines makes the file unsigned.
#pragma once

#include <cstddef>
#include <cstdint>

#include "signature/key_record.h"
#include "signature/signature_codes.h"

constexpr int kSignatureLineSize = 64;
constexpr int kSignatureTextLength = 36;
constexpr int kMaxSignatureLines = 20;
constexpr uint8_t kSignatureMarker[4] = {0x0D, 0x0A, 0x3B, 0x20};
constexpr uint8_t kSignatureTrailer[2] = {0xAD, 0xAD};
constexpr int kSignatureChunkSize = 8192;

struct SignatureLine {
  char name[kKeyLineNameLength];
  char text[kSignatureTextLength];
};

// Reads the next chunk of a file into `buffer` (at most `size` bytes). Returns the bytes read
// (0 at the end), or -1 when reading fails.
using SignatureReader = int (*)(intptr_t handle, uint8_t* buffer, int size);

// Takes one line from `bytes` (`size` bytes available). Returns true when they begin with a
// complete line (marker and trailer in place).
[[nodiscard]] bool ParseSignatureLine(const uint8_t* bytes, size_t size, SignatureLine* line);

// Counts the lines of the signature block at the end of `data`, stopping after max_lines + 1.
// When the count is at most max_lines, lines[0..count) receive them in file order.
[[nodiscard]] int FindSignatureBlock(const uint8_t* data, size_t size, SignatureLine* lines,
                                     int max_lines);

// Checks the signature of a data stream. With a reader, the data is read chunk by chunk into
// `buffer` (`buffer_size` bytes) until the reader returns 0; without one, `buffer` holds the whole
// data. *signed_length (when not null) receives the length of the signed data. The keys tried
// are the built-in key when `mode` is non-zero, then `keys[0..key_count)`. Without `require_all`
// one verifying key suffices; with it every key must verify.
// Returns 0, -1001 (a line for a key does not verify), -1002 or -1004 (a key record is malformed
// and no key verified), -1003, -1006 (no key to try, a null key, a null buffer), -1014 (no line
// names a key tried), -1015 (the reader failed or returned more than asked), -1016 (a buffer of 64
// bytes or fewer).
[[nodiscard]] int CheckSignatureStream(SignatureReader reader, intptr_t handle, uint8_t* buffer,
                                       int buffer_size, uint64_t* signed_length, int mode,
                                       const KeyBlock* keys, int key_count, int require_all);

// Checks the signature of `size` bytes already in memory (they are only read). Returns
// CheckSignatureStream's codes; -1016 for 64 bytes or fewer, -1006 for null data or more than
// INT_MAX bytes.
[[nodiscard]] int CheckBufferSignature(const uint8_t* data, size_t size, int mode,
                                       const KeyBlock* keys, int key_count, int require_all);

// SignatureReader over FileRead.
[[nodiscard]] int SignatureFileReader(intptr_t handle, uint8_t* buffer, int size);

// Checks the signature of the file `path`, read through FileOpen/FileRead/FileClose in chunks of
// 8192 bytes. Returns CheckSignatureStream's codes, or -1007 when the file cannot be opened.
[[nodiscard]] int CheckFileSignature(const char* path, int mode, const KeyBlock* keys,
                                     int key_count, int require_all);
