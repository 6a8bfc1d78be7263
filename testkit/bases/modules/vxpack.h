/* The test kit's own packed-file format "VXPK" and its decoder.

   Header (16 bytes, little-endian):
     0  "VXPK"
     4  version, 1
     5  key: every literal byte is stored XORed with it (never 0)
     6  two bytes, 0
     8  unpacked size
     12 packed size: the bytes of the stream after the header
   Stream: a control byte whose bits, least significant first, each announce one item: 1 a
   literal byte, 0 a back reference of two bytes b0 b1: distance ((b1 AND 0xF0) x 16 + b0) + 1
   (1 to 4,096), length (b1 AND 0x0F) + 3 (3 to 18). The stream ends when the unpacked size is
   reached. */
#ifndef VX_VXPACK_H
#define VX_VXPACK_H

#include "stream_io.h"

#define VX_PACK_HEADER_SIZE 16u
#define VX_PACK_VERSION 1u
#define VX_PACK_MAX_DISTANCE 4096u
#define VX_PACK_MIN_MATCH 3u
#define VX_PACK_MAX_MATCH 18u

/* Results of VxUnpack. */
#define VX_UNPACK_OK 0
#define VX_UNPACK_SHORT_INPUT 1
#define VX_UNPACK_BAD_DATA 2
#define VX_UNPACK_OUTPUT 3

typedef struct VxPackHeader {
  u32 key;
  u32 unpacked_size;
  u32 packed_size;
} VxPackHeader;

/* 1 when the 16 bytes at `bytes` begin a VXPK header of version 1 (the sizes not checked). */
static inline int VxIsPackHeader(const u8* bytes) {
  return bytes[0] == 'V' && bytes[1] == 'X' && bytes[2] == 'P' && bytes[3] == 'K' &&
         bytes[4] == VX_PACK_VERSION && bytes[5] != 0 && bytes[6] == 0 && bytes[7] == 0;
}

/* 1 when the 16 bytes at `bytes` are a VXPK header of version 1 whose packed size fits in a
   file of `file_length` bytes; the fields are then in `header`. */
static inline int VxReadPackHeader(const u8* bytes, u32 file_length, VxPackHeader* header) {
  if (bytes[0] != 'V' || bytes[1] != 'X' || bytes[2] != 'P' || bytes[3] != 'K') return 0;
  if (bytes[4] != VX_PACK_VERSION || bytes[5] == 0 || bytes[6] != 0 || bytes[7] != 0) return 0;
  header->key = bytes[5];
  header->unpacked_size =
      (u32)bytes[8] | ((u32)bytes[9] << 8) | ((u32)bytes[10] << 16) | ((u32)bytes[11] << 24);
  header->packed_size =
      (u32)bytes[12] | ((u32)bytes[13] << 8) | ((u32)bytes[14] << 16) | ((u32)bytes[15] << 24);
  if (file_length < VX_PACK_HEADER_SIZE) return 0;
  return header->packed_size <= file_length - VX_PACK_HEADER_SIZE;
}

/* Decodes the stream of `in` (positioned after the header) into `out`, which must be limited
   to the unpacked size. Returns a VX_UNPACK_ result; the output is written out on success. */
static int VxUnpack(const VxPackHeader* header, VxInput* in, VxOutput* out) {
  while (out->total < header->unpacked_size) {
    int control = VxGetByte(in);
    if (control < 0) return VX_UNPACK_SHORT_INPUT;
    for (int bit = 0; bit < 8 && out->total < header->unpacked_size; ++bit) {
      if ((control >> bit) & 1) {
        int byte = VxGetByte(in);
        if (byte < 0) return VX_UNPACK_SHORT_INPUT;
        VxPutByte(out, (u8)((u32)byte ^ header->key));
        if (out->failed) return VX_UNPACK_OUTPUT;
        continue;
      }
      int b0 = VxGetByte(in);
      int b1 = VxGetByte(in);
      if (b0 < 0 || b1 < 0) return VX_UNPACK_SHORT_INPUT;
      u32 distance = (((u32)b1 & 0xF0u) << 4 | (u32)b0) + 1u;
      u32 length = ((u32)b1 & 0x0Fu) + VX_PACK_MIN_MATCH;
      if (distance > out->total) return VX_UNPACK_BAD_DATA;
      if (length > header->unpacked_size - out->total) return VX_UNPACK_BAD_DATA;
      if (!VxCopyBack(out, distance, length)) return VX_UNPACK_OUTPUT;
    }
  }
  return VxOutputFinish(out) ? VX_UNPACK_OK : VX_UNPACK_OUTPUT;
}

#endif
