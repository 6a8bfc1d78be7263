/* The sample unpacker: files packed in the test kit's "VXPK" format (see vxpack.h). Asked
   whether it recognises the object (_P_N 0) it checks the header; asked to unpack (_P_N 1) it
   reads the packed file through the P handle and writes the image to the current object. */
#include "base_api.h"
#include "vxpack.h"

static VxInput g_input;
static VxOutput g_output;

static u32 ReadPacked(void* context, u8* buffer, u32 count) {
  (void)context;
  return _P_Read(Area_Owner, buffer, (u16)count);
}

static u32 WriteImage(void* context, const u8* data, u32 count) {
  (void)context;
  u32 written = 0;
  while (written < count) {
    u32 piece = count - written;
    if (piece > 0x8000u) piece = 0x8000u;
    u32 done = _Write(Area_Owner, data + written, piece);
    if (done != piece) return written + done;
    written += piece;
  }
  return written;
}

int decode(void) {
  VxPackHeader header;
  if (File_Length < VX_PACK_HEADER_SIZE || !VxIsPackHeader(Header)) return VX_NOT_MINE;
  if (P_N == 0) return VX_DONE;
  /* A packed file cut short, or one whose stream would pass its end, is damaged: told, never
     passed over as a plain file. */
  if (!VxReadPackHeader(Header, File_Length, &header)) {
    RFlags |= VX_RF_CORRUPTED;
    return VX_NOT_MINE;
  }

  if (_P_Seek(Area_Owner, VX_PACK_HEADER_SIZE, 0) != VX_PACK_HEADER_SIZE) return VX_NOT_MINE;
  VxInputStart(&g_input, ReadPacked, 0, header.packed_size);
  VxOutputStart(&g_output, WriteImage, 0, header.unpacked_size);
  int result = VxUnpack(&header, &g_input, &g_output);
  if (result == VX_UNPACK_OK) return VX_DONE;
  if (RFlags & VX_RF_DISK_FULL) return VX_DISK_FULL;
  /* A damaged stream: the object is reported corrupted; an exhausted budget has already
     stopped the scan. */
  if (result != VX_UNPACK_OUTPUT) RFlags |= VX_RF_CORRUPTED;
  return VX_NOT_MINE;
}
