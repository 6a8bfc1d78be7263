/*
 * Checks a signature by computing X = g^s * y^e mod p from the key's numbers, hashing it with the
 * names on top of the data hash, and comparing the first bytes with e. VerifySignature runs these
 * steps on a state that the caller has filled with the key, the data hash and the signature.
 * DeriveKeyNumbers goes the other way and makes the three numbers that ComputeCheckValue takes.
 * The big number work is done by OpenSSL within a BnFrame, which releases its numbers on every
 * return path.
 */
#include "signature/verify.h"

#include <openssl/bn.h>

#include <cstring>

#include "signature/signature_codes.h"
#include "signature/signature_constants.h"

namespace {

// A BN_CTX frame: numbers taken from it live until the frame ends.
class BnFrame {
 public:
  // A failed allocation is not reported here: ctx_ stays null and Get then returns null, which is
  // what callers test.
  BnFrame() : ctx_(BN_CTX_new()) {
    if (ctx_ != nullptr) BN_CTX_start(ctx_);
  }
  ~BnFrame() {
    if (ctx_ != nullptr) {
      BN_CTX_end(ctx_);
      BN_CTX_free(ctx_);
    }
  }
  // A copy would end and free the same context twice.
  BnFrame(const BnFrame&) = delete;
  BnFrame& operator=(const BnFrame&) = delete;

  BN_CTX* ctx() const { return ctx_; }
  // A new number of the frame, or null (once one fails, every later one fails too).
  BIGNUM* Get() { return ctx_ == nullptr ? nullptr : BN_CTX_get(ctx_); }

 private:
  BN_CTX* ctx_;
};

// R^-1 mod p for the Montgomery radix R = 2^512.
bool InverseRadix(BnFrame& f, const BIGNUM* p, BIGNUM* out) {
  // This number is taken after the caller's own null test, so it needs a test of its own.
  BIGNUM* r = f.Get();
  if (r == nullptr) return false;
  BN_zero(r);
  return BN_set_bit(r, 512) == 1 && BN_mod(r, r, p, f.ctx()) == 1 &&
         BN_mod_inverse(out, r, p, f.ctx()) != nullptr;
}

bool ToBytes(const BIGNUM* n, uint8_t* out, int size) {
  // The result is padded with zeros to the full size, and a number that does not fit gives -1, so
  // the comparison fails.
  return BN_bn2lebinpad(n, out, size) == size;
}

}  // namespace

int ComputeCheckValue(const uint8_t s[kSignatureSBytes], const uint8_t e[kSignatureEBytes],
                      const uint8_t n1[64], const uint8_t n2[64], const uint8_t n3[64],
                      uint8_t out[64]) {
  BnFrame f;
  BIGNUM* p = f.Get();
  BIGNUM* g = f.Get();
  BIGNUM* r_inv = f.Get();
  BIGNUM* acc = f.Get();
  BIGNUM* exponent = f.Get();
  BIGNUM* y = f.Get();
  BIGNUM* t = f.Get();
  // Testing the last number covers the earlier ones, since a failed Get makes the later ones fail
  // too.
  if (t == nullptr) return kSigOutOfMemory;
  BN_CTX* ctx = f.ctx();
  if (BN_lebin2bn(kGroupModulus, kGroupModulusBytes, p) == nullptr ||
      BN_lebin2bn(kGroupBase, kGroupModulusBytes, g) == nullptr || !InverseRadix(f, p, r_inv) ||
      BN_lebin2bn(s, kSignatureSBytes, exponent) == nullptr ||
      BN_mod_exp(acc, g, exponent, p, ctx) != 1) {
    return kSigOutOfMemory;
  }
  // e is taken in three 24-bit chunks; the key's three numbers are y, y^(2^24) and y^(2^48).
  const uint8_t* numbers[3] = {n1, n2, n3};
  // Multiplying by R^-1 takes the number out of Montgomery form. For example, e = 1 + 2^24 has the
  // chunks 1, 1 and 0, so acc becomes g^s * y * y^(2^24), which is g^s * y^e.
  for (int k = 0; k < 3; ++k) {
    if (BN_lebin2bn(numbers[k], kKeyNumberBytes, y) == nullptr ||
        BN_mod_mul(y, y, r_inv, p, ctx) != 1 || BN_lebin2bn(e + 3 * k, 3, exponent) == nullptr ||
        BN_mod_exp(t, y, exponent, p, ctx) != 1 || BN_mod_mul(acc, acc, t, p, ctx) != 1) {
      return kSigOutOfMemory;
    }
  }
  return ToBytes(acc, out, 64) ? 0 : kSigOutOfMemory;
}

void ComputeChallenge(VerifierState* state, const uint8_t x[64], uint8_t e_out[kSignatureEBytes]) {
  // The block is 20 + 128 + 64 = 212 bytes; the terminators of both names stay out of it.
  std::memcpy(state->hash_input, state->issuer_name, 20);
  std::memcpy(state->hash_input + 20, state->key_name, 128);
  std::memcpy(state->hash_input + 148, x, 64);
  Sha1Context second;
  Sha1InitFrom(&second, state->data_hash);
  Sha1Update(&second, state->hash_input, kHashInputBytes);
  Sha1Final(&second);
  std::memcpy(e_out, second.output, kSignatureEBytes);
}

int VerifySignature(VerifierState* state) {
  // Three numbers are needed to cover the 72 bits of e; a fourth is not used.
  if (state->number_count < 3) return kSigMismatch;
  uint8_t x[64];
  int rc = ComputeCheckValue(state->s, state->e, state->numbers[0], state->numbers[1],
                             state->numbers[2], x);
  if (rc != 0) return rc;
  uint8_t e[kSignatureEBytes];
  ComputeChallenge(state, x, e);
  return std::memcmp(e, state->e, kSignatureEBytes) == 0 ? 0 : kSigMismatch;
}

int DeriveKeyNumbers(const uint8_t y_bytes[64], uint8_t n1[64], uint8_t n2[64], uint8_t n3[64]) {
  BnFrame f;
  BIGNUM* p = f.Get();
  BIGNUM* y = f.Get();
  BIGNUM* r = f.Get();
  BIGNUM* power = f.Get();
  BIGNUM* t = f.Get();
  if (t == nullptr) return kSigOutOfMemory;
  BN_CTX* ctx = f.ctx();
  if (BN_lebin2bn(kGroupModulus, kGroupModulusBytes, p) == nullptr ||
      BN_lebin2bn(y_bytes, 64, y) == nullptr) {
    return kSigOutOfMemory;
  }
  if (BN_cmp(y, p) >= 0) return kSigBadArguments;
  BN_zero(r);
  if (BN_set_bit(r, 512) != 1 || BN_mod(r, r, p, ctx) != 1) return kSigOutOfMemory;
  uint8_t* outs[3] = {n1, n2, n3};
  for (int k = 0; k < 3; ++k) {
    // The exponent is a single bit: 1, 2^24 and 2^48 for k = 0, 1 and 2. The factor R then puts
    // the power into Montgomery form.
    BN_zero(power);
    if (BN_set_bit(power, 24 * k) != 1 || BN_mod_exp(t, y, power, p, ctx) != 1 ||
        BN_mod_mul(t, t, r, p, ctx) != 1 || !ToBytes(t, outs[k], 64)) {
      return kSigOutOfMemory;
    }
  }
  return 0;
}
