/* The kernel module of the sample bases: the seven kernel procedures that the engine looks up
   after every load. Freestanding: it reaches the engine only through the exported names.

   Entry points (the sub-type says which one the work area describes):
     0x01  the start of a file; _Page_A holds its first 1,024 bytes
     0x02  the target of a near jump (E9) at the start of a file, as in a .COM program
     0x04  the entry point (CS:IP) of a DOS executable (MZ)
     0x40  the boot sector of a partition; _Page_A holds it
     0x80  the master boot record of a disk; _Page_A holds it */
#include "base_api.h"

#define SUB_FILE_START 0x01
#define SUB_NEAR_JUMP 0x02
#define SUB_DOS_ENTRY 0x04
#define SUB_BOOT_SECTOR 0x40
#define SUB_MBR 0x80

#define SECTOR_SIZE 512

static int SameText(const char* a, const char* b) {
  while (*a != 0 && (*a | 0x20) == *b) {
    ++a;
    ++b;
  }
  return *a == 0 && *b == 0;
}

/* Reads up to 1,024 bytes of the object at `offset` into _Page_A; the rest stays zero. */
static void LoadPageA(u32 offset) {
  VxZero(Page_A, sizeof Page_A);
  if (offset >= File_Length) return;
  if (_Seek(Area_Owner, offset) != offset) return;
  u32 want = File_Length - offset;
  if (want > sizeof Page_A) want = sizeof Page_A;
  (void)_Read(Area_Owner, Page_A, want);
}

/* The file offset of the current object's near-jump target, or 0 when it has none. */
static u32 NearJumpTarget(void) {
  if (File_Length < 4 || Header[0] != 0xE9) return 0;
  u32 target = (3u + VxGet16(Header + 1)) & 0xFFFFu;
  return target >= 3 && target < File_Length ? target : 0;
}

/* The file offset of a DOS executable's entry point, or 0. */
static u32 DosEntry(void) {
  if (File_Length < 0x1C) return 0;
  if (!((Header[0] == 'M' && Header[1] == 'Z') || (Header[0] == 'Z' && Header[1] == 'M'))) return 0;
  u32 header_size = (u32)VxGet16(Header + 8) * 16u;
  u32 entry = header_size + (u32)VxGet16(Header + 0x16) * 16u + VxGet16(Header + 0x14);
  return entry < File_Length ? entry : 0;
}

/* Sector `number` of the current device: through the BIOS form for a master boot record (which
   needs the disk's geometry), by absolute number for a boot sector. */
static int SectorIo(int write, u32 number, void* buffer) {
  if (Object_Type == VX_OBJECT_MBR) {
    u32 sectors = Disk_Max_CX & 0x3Fu;
    u32 heads = (u32)Disk_Max_DH + 1u;
    if (sectors == 0) return 0;
    u32 cylinder = number / (sectors * heads);
    u32 head = (number / sectors) % heads;
    u32 sector = number % sectors + 1u;
    if (cylinder > 1023) return 0;
    u16 cx = (u16)(((cylinder & 0xFFu) << 8) | ((cylinder >> 2) & 0xC0u) | sector);
    return write ? _Write_13(Area_Owner, Disk, cx, (int)head, 1, buffer)
                 : _Read_13(Area_Owner, Disk, cx, (int)head, 1, buffer);
  }
  return write ? _Write_26(Area_Owner, Drive, number, 1, buffer)
               : _Read_25(Area_Owner, Drive, number, 1, buffer);
}

int DoStdJump(u8* buffer, u8 a, u16 b, u16 c, u16 d) {
  (void)buffer;
  (void)b;
  (void)c;
  (void)d;
  return a == 0xFF ? 1 : 0;
}

/* Bit 0: a program in the strict sense; any non-zero low half: worth scanning as a program. */
int IsProgram(const u8* area, const char* ext) {
  if (area[0] == 'M' && area[1] == 'Z') return 3;
  if (area[0] == 'Z' && area[1] == 'M') return 3;
  if (area[0] == 0x7F && area[1] == 'E' && area[2] == 'L' && area[3] == 'F') return 3;
  if (ext != 0 && (SameText(ext, ".com") || SameText(ext, ".exe") || SameText(ext, ".sys"))) {
    return 1;
  }
  if (ext != 0 && SameText(ext, ".txt")) return 2;
  return 0;
}

int GetFirstEntry(void) {
  if (Object_Type == VX_OBJECT_MBR || Object_Type == VX_OBJECT_BOOT) {
    Sub_Type = Object_Type == VX_OBJECT_MBR ? SUB_MBR : SUB_BOOT_SECTOR;
    VxZero(Page_A, sizeof Page_A);
    if (Object_Type == VX_OBJECT_MBR) return _Read_13(Area_Owner, Disk, 0x0001, 0, 1, Page_A) != 0;
    return _Read_25(Area_Owner, Drive, 0, 1, Page_A) != 0;
  }
  if (Object_Type != VX_OBJECT_FILE) return 0;
  Sub_Type = SUB_FILE_START;
  LoadPageA(0);
  return 1;
}

/* After the file start: the near-jump target, or the DOS entry point; one of them at most. */
int GetNextEntry(void) {
  if (Object_Type != VX_OBJECT_FILE || Sub_Type != SUB_FILE_START) return 0;
  u32 entry = NearJumpTarget();
  if (entry != 0) {
    Sub_Type = SUB_NEAR_JUMP;
    LoadPageA(entry);
    return 1;
  }
  entry = DosEntry();
  if (entry != 0) {
    Sub_Type = SUB_DOS_ENTRY;
    LoadPageA(entry);
    return 1;
  }
  return 0;
}

/* Method 0: cannot be cured (ask to delete). Method 1: a body appended at the near-jump target
   keeps the program's first `count` (v2) bytes at `saved` (v1) bytes into itself: put them
   back and cut the body off. */
int CureStdFile(u8 method, u16 saved, u16 count, u16 v3, u16 v4, u16 v5) {
  (void)v3;
  (void)v4;
  (void)v5;
  if (method == 0) return VX_ASK_DELETE;
  if (method != 1 || count == 0 || count > sizeof Page_E) return 0;
  u32 body = NearJumpTarget();
  if (body == 0 || count > body || body + saved + count > File_Length) return 0;
  if (_Seek(Area_Owner, body + saved) != body + saved) return 0;
  if (_Read(Area_Owner, Page_E, count) != count) return 0;
  (void)_Seek(Area_Owner, 0);
  if (_Write(Area_Owner, Page_E, count) != count) return 0;
  if (_Ch_Size(Area_Owner, body) == 0) return 0;
  return VX_CURED;
}

/* Method 1: the original sector was kept at the sector whose number the infected sector holds
   at offset v1; write it back. Method 2: overwrite with the standard sector, keeping the
   partition table of a master boot record or the parameter block of a boot sector. */
int CureStdSector(u8 method, u16 v1, u16 v2, u8 v3) {
  (void)v2;
  (void)v3;
  u8* sector = Page_E;
  if (method == 1) {
    if ((u32)v1 + 2 > SECTOR_SIZE) return 0;
    u32 saved = VxGet16(Page_A + v1);
    if (saved == 0) return 0;
    if (!SectorIo(0, saved, sector)) return 0;
    if (sector[510] != 0x55 || sector[511] != 0xAA) return 0;
  } else if (method == 2) {
    const u8* image = (const u8*)Get_Sector_Image(Object_Type == VX_OBJECT_MBR ? 16 : 0);
    if (image == 0) return 0;
    VxCopy(sector, image, SECTOR_SIZE);
    if (Object_Type == VX_OBJECT_MBR) {
      VxCopy(sector + 0x1B8, Page_A + 0x1B8, 0x1FE - 0x1B8);
    } else {
      VxCopy(sector + 3, Page_A + 3, 0x3E - 3);
    }
  } else {
    return 0;
  }
  if (!SectorIo(1, 0, sector)) return 0;
  VxCopy(Page_A, sector, SECTOR_SIZE);
  return VX_CURED;
}

/* A zip archive after other data (a self-extracting stub, a byte or more of anything): its end
   record is looked for from the end of the file, and the archive is taken to start at the local
   header of its first directory entry, the directory's stored offsets adjusted by the data in
   front. 0 when there is none (the engine then asks no more for this object). */
#define ZIP_END_SIZE 22u
#define ZIP_LONGEST_COMMENT 65535u
#define TAIL_PIECE 4096u

static int ReadObjectAt(u32 offset, void* buffer, u32 count) {
  if (offset > File_Length || count > File_Length - offset) return 0;
  return _Seek(Area_Owner, offset) == offset && _Read(Area_Owner, buffer, count) == count;
}

static int IsSignature(const u8* p, u8 third, u8 fourth) {
  return p[0] == 'P' && p[1] == 'K' && p[2] == third && p[3] == fourth;
}

/* The offset of the last end record in the file's tail, or 0xFFFFFFFF. The tail is read backwards
   in pieces that overlap by three bytes; within a piece a position is skipped by four at once
   unless its last byte is one of the signature's, so that a file that holds no zip costs little. */
static u8 piece[TAIL_PIECE]; /* not on the stack: a frame this large would need a stack probe */

static u32 FindZipEnd(void) {
  if (File_Length < ZIP_END_SIZE) return 0xFFFFFFFFu;
  const u32 reach = ZIP_END_SIZE + ZIP_LONGEST_COMMENT;
  u32 lowest = File_Length > reach ? File_Length - reach : 0;
  u32 end = File_Length - ZIP_END_SIZE + 4; /* an end record starts at least 22 bytes before the end */
  while (end - lowest >= 4) {
    u32 start = end - lowest > sizeof piece ? end - sizeof piece : lowest;
    if (!ReadObjectAt(start, piece, end - start)) return 0xFFFFFFFFu;
    u32 at = end - start - 4;
    for (;;) {
      u8 last = piece[at + 3];
      if (last == 6 && IsSignature(piece + at, 5, 6)) return start + at;
      if (last != 'P' && last != 'K' && last != 5 && last != 6 && at >= 4) {
        at -= 4;
      } else if (at > 0) {
        --at;
      } else {
        break;
      }
    }
    if (start == lowest) break;
    end = start + 3;
  }
  return 0xFFFFFFFFu;
}

/* 1 when a local header starts within the first 1,024 bytes of the file (in _Page_A at the file's
   start). */
static int LocalHeaderNearStart(void) {
  u32 count = File_Length < sizeof Page_A ? File_Length : sizeof Page_A;
  for (u32 at = 0; at + 4 <= count; ++at) {
    if (IsSignature(Page_A + at, 3, 4)) return 1;
  }
  return 0;
}

/* The tail is read only for a file that may hold such an archive: a program's stub (a
   self-extracting archive), or a local header near the start, so that scanning files that hold no
   zip costs nothing more. */
int GetArchOffs(void) {
  if (Object_Type != VX_OBJECT_FILE || IsSignature(Header, 3, 4)) return 0;
  const int stub = (Header[0] == 'M' && Header[1] == 'Z') || (Header[0] == 'Z' && Header[1] == 'M');
  if (!stub && (Sub_Type != SUB_FILE_START || !LocalHeaderNearStart())) return 0;
  u32 end_at = FindZipEnd();
  u8 record[46];
  if (end_at == 0xFFFFFFFFu || !ReadObjectAt(end_at, record, ZIP_END_SIZE)) return 0;
  u32 size = VxGet32(record + 12);
  u32 offset = VxGet32(record + 16);
  if (size > end_at || VxGet16(record + 10) == 0) return 0;
  u32 directory = end_at - size;
  if (directory < offset) return 0;
  u32 shift = directory - offset;
  if (!ReadObjectAt(directory, record, sizeof record) || !IsSignature(record, 1, 2)) return 0;
  u32 local = VxGet32(record + 42) + shift;
  u8 local_header[4];
  if (local < shift || local == 0 || !ReadObjectAt(local, local_header, 4) ||
      !IsSignature(local_header, 3, 4)) {
    return 0;
  }
  return local < 0x7FFFFFFFu ? (int)local : 0;
}
