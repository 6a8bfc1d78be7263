// The public-key check of one signature: a Schnorr-type signature over the fixed group of
// signature_constants.h. A signature (s, e) made with the key y verifies when the first 9 bytes
// of the hash of (issuer name, key name, g^s * y^e mod p), started from the file's data hash,
// equal e.
#pragma once

#include <cstdint>

#include "signature/sha1.h"

constexpr int kSignatureSBytes = 18;
constexpr int kSignatureEBytes = 9;
constexpr int kKeyNumberBytes = 64;
constexpr int kKeyMaxNumbers = 4;
constexpr int kHashInputBytes = 212;

// The working record of one check.
struct VerifierState {
  char issuer_name[22];                              // 20 characters, NUL-padded
  char key_name[129];                                // zero-padded to 128 bytes, then a terminator
  uint8_t numbers[kKeyMaxNumbers][kKeyNumberBytes];  // Montgomery forms of y, y^(2^24), y^(2^48)
  int number_count;
  Sha1Context data_hash;  // finished hash of the signed data
  uint8_t s[kSignatureSBytes];
  uint8_t e[kSignatureEBytes];
  uint8_t hash_input[kHashInputBytes];
};

// Computes X = g^s * y^e mod p from the three key numbers (Montgomery forms, R = 2^512) and
// writes it as 64 little-endian bytes. Returns 0, or -1003 when memory runs out.
[[nodiscard]] int ComputeCheckValue(const uint8_t s[kSignatureSBytes],
                                    const uint8_t e[kSignatureEBytes], const uint8_t n1[64],
                                    const uint8_t n2[64], const uint8_t n3[64], uint8_t out[64]);

// Fills the hash input block with the issuer name, the key name and `x`, hashes it starting
// from the state's finished data hash, and writes the first 9 bytes of the result to `e_out`.
void ComputeChallenge(VerifierState* state, const uint8_t x[64], uint8_t e_out[kSignatureEBytes]);

// Returns 0 when the state's signature (s, e) matches its key and data hash, -100 when it does
// not, -1003 when memory runs out.
[[nodiscard]] int VerifySignature(VerifierState* state);

// Derives the three key numbers of a key record from the public value y (64 bytes, little-endian,
// below p). Returns 0, -1003 when memory runs out, -1006 when y is not below p.
[[nodiscard]] int DeriveKeyNumbers(const uint8_t y[64], uint8_t n1[64], uint8_t n2[64],
                                   uint8_t n3[64]);
