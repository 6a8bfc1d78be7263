// Fuzz target: signature blocks and the signature check, over a whole buffer and chunk by chunk.
#include <cstdint>
#include <cstring>
#include <vector>

#include "signature/signed_file.h"

namespace {

// A read position over the input for the stream check; `pos` never passes `size`, and `step` caps
// each read.
struct Chunks {
  const uint8_t* data;
  size_t size;
  size_t pos;
  size_t step;
};

int ReadChunk(intptr_t handle, uint8_t* buffer, int size) {
  auto* c = reinterpret_cast<Chunks*>(handle);
  // The piece is the smallest of what is left, the step and the buffer size. At the end it is 0,
  // which the stream check takes as the end of the data.
  size_t n = c->size - c->pos;
  if (n > c->step) n = c->step;
  if (n > static_cast<size_t>(size)) n = static_cast<size_t>(size);
  if (n > 0) std::memcpy(buffer, c->data + c->pos, n);
  c->pos += n;
  return static_cast<int>(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> copy(data, data + size);
  SignatureLine lines[kMaxSignatureLines];
  (void)FindSignatureBlock(copy.data(), copy.size(), lines, kMaxSignatureLines);
  if (size > static_cast<size_t>(kSignatureLineSize)) {
    (void)CheckSignatureStream(nullptr, 0, copy.data(), static_cast<int>(copy.size()), nullptr, 1,
                               nullptr, 0, 0);
  }
  // The input's first bytes double as a key record of the table.
  KeyBlock keys[2] = {{copy.data(), static_cast<uint32_t>(copy.size() < 400 ? copy.size() : 400)},
                      {copy.data(), static_cast<uint32_t>(copy.size())}};
  // The first byte picks a step from 1 to 97, for example 200 % 97 + 1 = 7. Such small reads split
  // signature lines across calls, and a step of at least 1 keeps an early 0 from ending the data.
  Chunks chunks{copy.data(), copy.size(), 0, size > 0 ? static_cast<size_t>(1 + copy[0] % 97) : 1u};
  uint8_t buffer[kSignatureChunkSize];
  uint64_t signed_length = 0;
  (void)CheckSignatureStream(ReadChunk, reinterpret_cast<intptr_t>(&chunks), buffer,
                             static_cast<int>(sizeof(buffer)), &signed_length, 1, keys, 2,
                             size % 2 == 0 ? 1 : 0);
  return 0;
}
