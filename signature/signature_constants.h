// Constants of the signature scheme and the built-in public key record.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kGroupModulusBytes = 64;
constexpr int kGroupOrderBytes = 18;
constexpr int kIssuerNameLength = 20;

extern const uint8_t kGroupModulus[kGroupModulusBytes];
extern const uint8_t kGroupOrder[kGroupOrderBytes];
extern const uint8_t kGroupBase[kGroupModulusBytes];
extern const char kIssuerName[kIssuerNameLength + 1];
extern const char kRadix64Alphabet[65];

// The public key record built into the program (a build setting; see signature/CMakeLists.txt).
extern const uint8_t kBuiltinKeyRecord[];
extern const size_t kBuiltinKeyRecordSize;
