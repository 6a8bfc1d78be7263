// SHA-1 as the signature check uses it, over libcrypto's implementation.
#pragma once

#include <cstddef>
#include <cstdint>

struct Sha1Context {
  // After Sha1Final: the digest with each of the five chaining words written least significant
  // byte first (the standard digest with the four bytes of every word reversed).
  uint8_t output[20];
  // After Sha1Final: the five final chaining words.
  uint32_t words[5];
  alignas(8) unsigned char impl[128];
};

void Sha1Init(Sha1Context* ctx);
void Sha1Update(Sha1Context* ctx, const void* bytes, size_t count);
void Sha1Final(Sha1Context* ctx);

// Starts `ctx` from the five final chaining words of the finished hash `from`, so a second hash
// depends on the whole first digest.
void Sha1InitFrom(Sha1Context* ctx, const Sha1Context& from);

// Feeds `count` bytes in pieces of at most kHashPieceSize bytes.
constexpr size_t kHashPieceSize = 0x7000;
void HashUpdateChunked(Sha1Context* ctx, const void* bytes, size_t count);

// Hashes a whole buffer and finishes the hash. Returns 0, or -1006 for a null argument or a
// negative count.
[[nodiscard]] int HashBuffer(Sha1Context* ctx, const void* bytes, int count);
