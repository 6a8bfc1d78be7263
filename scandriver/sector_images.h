// The host's standard sectors, handed to the engine for message 267: a master boot record with an
// empty partition table and a FAT16 boot sector, 512 bytes each, ending with 55 AA.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t kSectorImageSize = 512;

// Each call refreshes the bytes, so what a caller changed in them does not last.
std::uint8_t* HostMbrImage();
std::uint8_t* HostBootSectorImage();
