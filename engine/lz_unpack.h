// The block decompressor of base files: an LZ77 bit-stream decoder (16-bit control words read
// least significant bit first, literals, short and long back-references, an end marker).
#pragma once

#include <cstddef>
#include <cstdint>

// Called once for every sixth control word loaded.
using LzProgressFn = void (*)();

// Expands the `source_size` bytes at `source` into `destination` (room for `destination_size`
// bytes). Returns the number of bytes written, or -1 when the stream is damaged: it runs past its
// input, would write past `destination_size`, or refers back before the start of the output.
[[nodiscard]] std::int64_t LzUnpack(const std::uint8_t* source, std::size_t source_size,
                                    std::uint8_t* destination, std::size_t destination_size,
                                    LzProgressFn progress);
