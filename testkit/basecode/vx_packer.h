// The packer of the test kit's "VXPK" format (the sample unpacker module reads it back).
#pragma once

#include <cstdint>
#include <vector>

// The packed form of `data`: the 16-byte header and the stream, literals XORed with `key`
// (a key of 0 is taken as 0x5A). Data of 4 GB or more is not packed (empty result).
std::vector<std::uint8_t> VxPack(const std::vector<std::uint8_t>& data, std::uint8_t key);
