// The second hash of a check must start from chaining words of our choosing, which only the
// low-level SHA-1 interface allows.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include "signature/sha1.h"

#include <openssl/sha.h>

#include <cstring>

#include "signature/signature_codes.h"

namespace {

// The header keeps the library's context as raw bytes, so a library whose context outgrows them
// must stop the build instead of overwriting memory.
static_assert(sizeof(SHA_CTX) <= sizeof(Sha1Context::impl), "SHA_CTX does not fit");

SHA_CTX* Impl(Sha1Context* ctx) { return reinterpret_cast<SHA_CTX*>(ctx->impl); }

}  // namespace

void Sha1Init(Sha1Context* ctx) {
  std::memset(ctx, 0, sizeof(*ctx));
  SHA1_Init(Impl(ctx));
}

void Sha1Update(Sha1Context* ctx, const void* bytes, size_t count) {
  if (count > 0) SHA1_Update(Impl(ctx), bytes, count);
}

void Sha1Final(Sha1Context* ctx) {
  uint8_t digest[SHA_DIGEST_LENGTH];
  SHA1_Final(digest, Impl(ctx));
  for (int w = 0; w < 5; ++w) {
    const uint8_t* b = digest + 4 * w;
    // The library's digest is big-endian per word: bytes 01 02 03 04 become the word 0x01020304
    // and the output bytes 04 03 02 01.
    ctx->words[w] = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
    for (int i = 0; i < 4; ++i) ctx->output[4 * w + i] = b[3 - i];
  }
}

void Sha1InitFrom(Sha1Context* ctx, const Sha1Context& from) {
  // Copied first because Sha1Init clears the whole context, which would lose the words if both
  // arguments were the same object.
  uint32_t words[5];
  std::memcpy(words, from.words, sizeof(words));
  Sha1Init(ctx);
  SHA_CTX* c = Impl(ctx);
  // Only the chaining words are replaced; the length count stays at zero, so the final padding
  // counts just the bytes fed afterwards.
  c->h0 = words[0];
  c->h1 = words[1];
  c->h2 = words[2];
  c->h3 = words[3];
  c->h4 = words[4];
}

void HashUpdateChunked(Sha1Context* ctx, const void* bytes, size_t count) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  while (count > 0) {
    size_t piece = count < kHashPieceSize ? count : kHashPieceSize;
    Sha1Update(ctx, p, piece);
    p += piece;
    count -= piece;
  }
}

int HashBuffer(Sha1Context* ctx, const void* bytes, int count) {
  // A negative count would turn into a huge size_t below.
  if (ctx == nullptr || bytes == nullptr || count < 0) return kSigBadArguments;
  Sha1Init(ctx);
  HashUpdateChunked(ctx, bytes, static_cast<size_t>(count));
  Sha1Final(ctx);
  return 0;
}
