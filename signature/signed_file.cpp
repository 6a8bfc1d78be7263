/*
 * Checks a signature carried as fixed-size lines at the end of the data, in one pass and without
 * knowing the length beforehand. The stream check passes incoming bytes through a held-back window
 * into the data hash, so the possible signature lines are still unhashed when the data ends. It
 * then counts the lines at the end of the window, hashes what precedes them and finishes the hash.
 * Finally each key is parsed, matched to a line by name and verified against that one hash.
 * Hashing must be finished before the keys are tried, since every key gets a copy of the result.
 */
#include "signature/signed_file.h"

#include <climits>
#include <cstring>

#include "signature/radix64.h"
#include "signature/signature_constants.h"
#include "signature/verify.h"

namespace {

// The bytes held back from the data hash until the end of the data is known: enough for one
// line more than the check keeps, so an over-long block can be told apart.
constexpr size_t kHeldBackBytes = (kMaxSignatureLines + 1) * kSignatureLineSize;

// Holds the newest bytes, oldest first, none of them hashed yet; `length` never exceeds the
// window.
struct HeldBack {
  uint8_t bytes[kHeldBackBytes];
  size_t length = 0;
};

// Adds `n` new bytes: whatever falls out of the held-back window goes into the data hash.
void Feed(Sha1Context* hash, HeldBack* held, const uint8_t* data, size_t n) {
  size_t combined = held->length + n;
  if (combined <= kHeldBackBytes) {
    std::memcpy(held->bytes + held->length, data, n);
    held->length = combined;
    return;
  }
  // The oldest bytes leave first: held ones, then the start of the new data. With 10 bytes of room
  // and 30 new ones, 20 held bytes are hashed and the window is full again. If the new data alone
  // exceeds the window, everything held goes and only the tail of the new data is kept.
  size_t excess = combined - kHeldBackBytes;
  size_t from_held = excess < held->length ? excess : held->length;
  size_t from_data = excess - from_held;
  HashUpdateChunked(hash, held->bytes, from_held);
  HashUpdateChunked(hash, data, from_data);
  std::memmove(held->bytes, held->bytes + from_held, held->length - from_held);
  held->length -= from_held;
  std::memcpy(held->bytes + held->length, data + from_data, n - from_data);
  held->length += n - from_data;
}

// Verifies one key's line: decodes the signature and runs the check.
int VerifyLine(VerifierState* state, const SignatureLine& line) {
  uint8_t sig[kSignatureSBytes + kSignatureEBytes];
  // A character outside the alphabet ends decoding early, so the short result counts as a mismatch
  // and no partly filled signature is verified.
  if (Radix64Decode(line.text, kSignatureTextLength, sig, sizeof(sig)) != sizeof(sig)) {
    return kSigMismatch;
  }
  std::memcpy(state->s, sig, kSignatureSBytes);
  std::memcpy(state->e, sig + kSignatureSBytes, kSignatureEBytes);
  return VerifySignature(state);
}

int CheckKeys(const Sha1Context& data_hash, const SignatureLine* lines, int line_count, int mode,
              const KeyBlock* keys, int key_count, int require_all) {
  VerifierState state;
  // With a nonzero mode the built-in key is tried first as index 0, which shifts the caller's
  // table by one: keys[0] is then k = 1.
  int tried = (mode != 0 ? 1 : 0) + (keys != nullptr ? key_count : 0);
  bool any_line = false;
  int malformed = 0;
  for (int k = 0; k < tried; ++k) {
    KeyBlock key;
    if (mode != 0 && k == 0) {
      key = KeyBlock{kBuiltinKeyRecord, static_cast<uint32_t>(kBuiltinKeyRecordSize)};
    } else {
      key = keys[k - (mode != 0 ? 1 : 0)];
    }
    if (key.data == nullptr) return kSigBadArguments;
    // Cleared for each key so that nothing from the previous key or its signature carries over.
    std::memset(&state, 0, sizeof(state));
    int rc = ParseKeyRecord(&state, key.data, key.size, nullptr);
    if (rc != 0) {
      // One malformed key does not hide the keys after it.
      if (require_all) return rc;
      if (malformed == 0) malformed = rc;
      continue;
    }
    const SignatureLine* line = nullptr;
    for (int i = 0; i < line_count && line == nullptr; ++i) {
      // Only the first 22 characters of the key's name are compared, and the first matching line
      // wins; a later line with the same name is not tried.
      if (std::memcmp(lines[i].name, state.key_name, kKeyLineNameLength) == 0) line = &lines[i];
    }
    if (line == nullptr) {
      if (require_all) return kSigNoKeyLine;
      continue;
    }
    any_line = true;
    state.data_hash = data_hash;
    rc = VerifyLine(&state, *line);
    // Running out of memory says nothing about the signature, so it ends the check instead of
    // counting as a mismatch.
    if (rc == kSigOutOfMemory) return rc;
    if (rc == 0) {
      if (!require_all) return 0;
    } else if (require_all) {
      return kSigNotVerified;
    }
  }
  // Getting here with require_all means each key tried has verified, as every other outcome
  // returned inside the loop.
  if (require_all) return 0;
  // A line that failed to verify outranks a malformed key, and a malformed key outranks a missing
  // line.
  if (any_line) return kSigNotVerified;
  if (malformed != 0) return malformed;
  return kSigNoKeyLine;
}

}  // namespace

// The layout is the marker at 0 to 3, the name at 4 to 25, the signature text at 26 to 61 and the
// trailer at 62 and 63.
bool ParseSignatureLine(const uint8_t* bytes, size_t size, SignatureLine* line) {
  if (bytes == nullptr || size < static_cast<size_t>(kSignatureLineSize)) return false;
  if (std::memcmp(bytes, kSignatureMarker, 4) != 0) return false;
  if (std::memcmp(bytes + 62, kSignatureTrailer, 2) != 0) return false;
  if (line != nullptr) {
    std::memcpy(line->name, bytes + 4, kKeyLineNameLength);
    std::memcpy(line->text, bytes + 4 + kKeyLineNameLength, kSignatureTextLength);
  }
  return true;
}

// Counts lines backwards from the end and goes one past `max_lines`, so a result of max_lines + 1
// means too many; `lines` is then left untouched. Otherwise it is filled in file order.
int FindSignatureBlock(const uint8_t* data, size_t size, SignatureLine* lines, int max_lines) {
  if (data == nullptr || max_lines < 0) return 0;
  int count = 0;
  while (count <= max_lines && size >= static_cast<size_t>(count + 1) * kSignatureLineSize &&
         ParseSignatureLine(data + size - static_cast<size_t>(count + 1) * kSignatureLineSize,
                            kSignatureLineSize, nullptr)) {
    ++count;
  }
  if (count <= max_lines && lines != nullptr) {
    const uint8_t* first = data + size - static_cast<size_t>(count) * kSignatureLineSize;
    for (int i = 0; i < count; ++i) {
      (void)ParseSignatureLine(first + static_cast<size_t>(i) * kSignatureLineSize,
                               kSignatureLineSize, &lines[i]);
    }
  }
  return count;
}

int CheckSignatureStream(SignatureReader reader, intptr_t handle, uint8_t* buffer, int buffer_size,
                         uint64_t* signed_length, int mode, const KeyBlock* keys, int key_count,
                         int require_all) {
  if (buffer_size <= kSignatureLineSize) return kSigBufferTooSmall;
  if (buffer == nullptr) return kSigBadArguments;
  // A given table needs at least one key even when the built-in key is also tried; without a table
  // the mode must be nonzero.
  if (keys != nullptr ? key_count <= 0 : mode == 0) return kSigBadArguments;

  Sha1Context data_hash;
  Sha1Init(&data_hash);
  HeldBack held;
  uint64_t total = 0;
  if (reader != nullptr) {
    for (;;) {
      int n = reader(handle, buffer, buffer_size);
      if (n < 0 || n > buffer_size) return kSigReadFailed;
      if (n == 0) break;
      total += static_cast<uint64_t>(n);
      Feed(&data_hash, &held, buffer, static_cast<size_t>(n));
    }
  } else {
    total = static_cast<uint64_t>(buffer_size);
    Feed(&data_hash, &held, buffer, static_cast<size_t>(buffer_size));
  }

  SignatureLine lines[kMaxSignatureLines];
  int count = FindSignatureBlock(held.bytes, held.length, lines, kMaxSignatureLines);
  // A block longer than the check keeps is not a signature: the file counts as unsigned.
  if (count > kMaxSignatureLines) count = 0;
  size_t block = static_cast<size_t>(count) * kSignatureLineSize;
  HashUpdateChunked(&data_hash, held.bytes, held.length - block);
  Sha1Final(&data_hash);
  // Cannot wrap, because the lines counted lie within the bytes read: 1000 bytes ending in two
  // lines of 64 give 872.
  if (signed_length != nullptr) *signed_length = total - block;
  return CheckKeys(data_hash, lines, count, mode, keys, key_count, require_all);
}

int CheckBufferSignature(const uint8_t* data, size_t size, int mode, const KeyBlock* keys,
                         int key_count, int require_all) {
  // The stream check takes its size as an int, so a larger buffer is refused before the cast.
  if (data == nullptr || size > static_cast<size_t>(INT_MAX)) return kSigBadArguments;
  // Without a reader the stream check only reads the buffer.
  return CheckSignatureStream(nullptr, 0, const_cast<uint8_t*>(data), static_cast<int>(size),
                              nullptr, mode, keys, key_count, require_all);
}
