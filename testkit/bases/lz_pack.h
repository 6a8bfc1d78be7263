// The packer whose output the engine's block decompressor (LzUnpack) reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Compresses `size` bytes into the bit stream: literals, short references (distance 1 to 256,
// length 2 to 5), long references (distance 1 to 8192, length 3 to 256) and the end marker.
std::vector<std::uint8_t> LzPack(const std::uint8_t* data, std::size_t size);
