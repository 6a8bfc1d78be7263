// The decoders of the sample base modules, built for the host: each runs over bytes in memory.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Inflates the raw deflate stream `in` into `out` (at most `out_limit` bytes). Returns the
// decoder's result (0 ok, 1 short input, 2 bad data, 3 output past its limit); `*out_size`
// holds the bytes produced.
int VxHostInflate(const uint8_t* in, uint32_t in_size, uint8_t* out, uint32_t out_limit,
                  uint32_t* out_size);

// Checks the VXPK header of `file` and unpacks its stream into `out` (at most `out_limit`
// bytes). Returns -1 when the header is not a valid VXPK header for a file of that size,
// else the decoder's result (0 ok, 1 short input, 2 bad data, 3 output); `*out_size` holds
// the bytes produced.
int VxHostUnpack(const uint8_t* file, uint32_t file_size, uint8_t* out, uint32_t out_limit,
                 uint32_t* out_size);

#ifdef __cplusplus
}
#endif
