// The identity of a check unit: the SHA-256 of its bytes, so that bytes handed in twice (by both
// readings of a message, or by a batch and its follow-up) are checked once.
#pragma once

#include <array>
#include <string_view>

using UnitDigest = std::array<unsigned char, 32>;

// The SHA-256 of `data`.
UnitDigest DigestOfUnit(std::string_view data);
