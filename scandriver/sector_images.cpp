#include "scandriver/sector_images.h"

#include <cstring>

namespace {

void Put(std::uint8_t* image, std::size_t offset, const char* text, std::size_t length) {
  std::memcpy(image + offset, text, length);
}

void Signature(std::uint8_t* image) {
  image[510] = 0x55;
  image[511] = 0xAA;
}

}  // namespace

std::uint8_t* HostMbrImage() {
  alignas(16) static std::uint8_t image[kSectorImageSize];
  std::memset(image, 0, sizeof image);
  // cli; xor ax,ax; mov ss,ax; mov sp,7C00h; sti; then a jump to the loader's messages' code.
  const std::uint8_t code[] = {0xFA, 0x33, 0xC0, 0x8E, 0xD0, 0xBC, 0x00, 0x7C, 0xFB, 0xEB, 0xFE};
  std::memcpy(image, code, sizeof code);
  static const char kMessages[] =
      "Invalid Partition Table\0Error Loading Operating System\0Missing Operating System";
  Put(image, 0x8B, kMessages, sizeof kMessages);
  // The partition table (446 to 509) stays empty.
  Signature(image);
  return image;
}

std::uint8_t* HostBootSectorImage() {
  alignas(16) static std::uint8_t image[kSectorImageSize];
  std::memset(image, 0, sizeof image);
  const std::uint8_t jump[] = {0xEB, 0x3C, 0x90};
  std::memcpy(image, jump, sizeof jump);
  Put(image, 3, "MSDOS5.0", 8);
  // BIOS parameter block of a small FAT16 volume.
  image[11] = 0x00;  // 512 bytes per sector
  image[12] = 0x02;
  image[13] = 4;     // sectors per cluster
  image[14] = 1;     // reserved sectors
  image[16] = 2;     // FATs
  image[17] = 0x00;  // 512 root entries
  image[18] = 0x02;
  image[19] = 0x00;  // 40960 sectors
  image[20] = 0xA0;
  image[21] = 0xF8;  // fixed disk
  image[22] = 40;    // sectors per FAT
  image[24] = 63;    // sectors per track
  image[26] = 16;    // heads
  image[36] = 0x80;  // drive number
  image[38] = 0x29;  // extended boot signature
  Put(image, 43, "NO NAME    FAT16   ", 19);
  const std::uint8_t code[] = {0xFA, 0x33, 0xC0, 0x8E, 0xD0, 0xBC, 0x00, 0x7C, 0xFB, 0xEB, 0xFE};
  std::memcpy(image + 62, code, sizeof code);
  static const char kMessages[] =
      "\r\nNon-System disk or disk error\r\nReplace and press any key when ready\r\n";
  Put(image, 0x180, kMessages, sizeof kMessages);
  Put(image, 0x1E0, "IO      SYSMSDOS   SYS", 22);
  Signature(image);
  return image;
}
