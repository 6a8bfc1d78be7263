/* The sample extractor: ZIP archives (stored and deflated entries), found through the end
   record and the central directory, so that data before the archive (a self-extracting stub)
   and entries written with data descriptors are handled. Asked whether it recognises the object
   (_P_N 0) it finds the end record; asked to extract (_P_N 1) it writes the next entry to the
   current object and names it in _Zip_Name (answer 0), or answers 2 when no entry is left.

   The engine calls the extractor once per entry and scans each entry (perhaps an archive again)
   between the calls, so the position in the central directory is kept per archive, keyed by the
   archive's P handle. */
#include "base_api.h"
#include "inflate.h"

#define END_RECORD_SIZE 22u
#define CENTRAL_HEADER_SIZE 46u
#define LOCAL_HEADER_SIZE 30u
#define ZIP64_LOCATOR_SIZE 20u
#define MAX_TAIL 32768u
#define MAX_ARCHIVES 64u
#define FLAG_ENCRYPTED 0x0001u
#define METHOD_STORED 0u
#define METHOD_DEFLATED 8u

typedef struct Archive {
  const void* key; /* the P handle while this archive is extracted */
  u32 next_entry;  /* offset of the next central directory header */
  u32 entries_left;
  u32 directory_end;
  u32 shift;       /* bytes before the archive: added to every stored offset */
  u32 passed_over; /* entries of a kind this extractor does not handle */
} Archive;

static Archive g_archives[MAX_ARCHIVES];
static u32 g_archive_count;
static VxInput g_input;
static VxOutput g_output;
static VxInflateState g_inflate;

/* The work area starts at _Header; the P handle lies beyond the named fields. */
static const void* PHandle(void) {
  const u8* area = Header;
  __asm__("" : "+r"(area)); /* the compiler must not take the bounds of _Header for the area's */
  return *(void* const*)(area + VX_P_HANDLE_OFFSET);
}

static void ForgetArchive(const void* key) {
  u32 kept = 0;
  for (u32 i = 0; i < g_archive_count; ++i) {
    if (g_archives[i].key != key) g_archives[kept++] = g_archives[i];
  }
  g_archive_count = kept;
}

static Archive* FindArchive(const void* key) {
  for (u32 i = g_archive_count; i > 0; --i) {
    if (g_archives[i - 1].key == key) return &g_archives[i - 1];
  }
  return 0;
}

/* A new entry on top; the oldest is given up when the table is full. */
static Archive* AddArchive(const void* key) {
  if (g_archive_count == MAX_ARCHIVES) {
    for (u32 i = 1; i < MAX_ARCHIVES; ++i) g_archives[i - 1] = g_archives[i];
    --g_archive_count;
  }
  Archive* archive = &g_archives[g_archive_count++];
  VxZero(archive, sizeof *archive);
  archive->key = key;
  return archive;
}

/* Reads exactly `count` bytes at `offset` of the P file. */
static int ReadAt(u32 offset, void* buffer, u32 count) {
  if (offset > File_Length || count > File_Length - offset) return 0;
  if (_P_Seek(Area_Owner, (int)offset, 0) != offset) return 0;
  u8* to = (u8*)buffer;
  while (count != 0) {
    u32 piece = count > 0x8000u ? 0x8000u : count;
    if (_P_Read(Area_Owner, to, (u16)piece) != piece) return 0;
    to += piece;
    count -= piece;
  }
  return 1;
}

/* Finds the end record in the last 32 KB and fills `archive` from it. */
static int ReadEndRecord(Archive* archive) {
  u32 tail = File_Length < MAX_TAIL ? File_Length : MAX_TAIL;
  if (tail < END_RECORD_SIZE) return 0;
  u32 tail_start = File_Length - tail;
  if (!ReadAt(tail_start, Page_C, tail)) return 0;
  for (u32 at = tail - END_RECORD_SIZE + 1; at-- > 0;) {
    const u8* end = Page_C + at;
    if (end[0] != 'P' || end[1] != 'K' || end[2] != 5 || end[3] != 6) continue;
    if (at + END_RECORD_SIZE + VxGet16(end + 20) > tail) continue;
    u32 entries = VxGet16(end + 10);
    u32 size = VxGet32(end + 12);
    u32 offset = VxGet32(end + 16);
    /* Split and ZIP64 archives are not handled. All ones in a field mark ZIP64 only when its
       locator lies before the end record: a plain archive may hold exactly 65,535 entries. */
    if (VxGet16(end + 4) != 0 || VxGet16(end + 6) != 0 || VxGet16(end + 8) != entries) return 0;
    if (at >= ZIP64_LOCATOR_SIZE) {
      const u8* locator = end - ZIP64_LOCATOR_SIZE;
      if (locator[0] == 'P' && locator[1] == 'K' && locator[2] == 6 && locator[3] == 7) return 0;
    }
    u32 end_offset = tail_start + at;
    if (size > end_offset || end_offset - size < offset) return 0;
    archive->next_entry = end_offset - size;
    archive->directory_end = end_offset;
    archive->shift = end_offset - size - offset;
    archive->entries_left = entries;
    archive->passed_over = 0;
    return 1;
  }
  return 0;
}

static u32 ReadArchive(void* context, u8* buffer, u32 count) {
  (void)context;
  return _P_Read(Area_Owner, buffer, (u16)count);
}

static u32 WriteEntry(void* context, const u8* data, u32 count) {
  (void)context;
  return _Write(Area_Owner, data, count);
}

/* Writes the `stored` bytes at `offset` as an entry of `size` bytes made with `method`.
   Returns VX_DONE, VX_DISK_FULL, VX_NO_MORE (a write refused by the unpack budget) or
   VX_NOT_MINE with the corrupted bit (damaged data). */
static int WriteEntryData(u32 offset, u32 stored, u32 size, u32 method) {
  if (method == METHOD_STORED && stored != size) {
    RFlags |= VX_RF_CORRUPTED;
    return VX_NOT_MINE;
  }
  if (_P_Seek(Area_Owner, (int)offset, 0) != offset) {
    RFlags |= VX_RF_CORRUPTED;
    return VX_NOT_MINE;
  }
  VxInputStart(&g_input, ReadArchive, 0, stored);
  VxOutputStart(&g_output, WriteEntry, 0, size);
  int result = VX_INFLATE_OK;
  if (method == METHOD_STORED) {
    while (g_output.total < size && !g_output.failed) {
      int byte = VxGetByte(&g_input);
      if (byte < 0) break;
      VxPutByte(&g_output, (u8)byte);
    }
    result = g_output.total == size && VxOutputFinish(&g_output) ? VX_INFLATE_OK
             : g_output.failed                                   ? VX_INFLATE_OUTPUT
                                                                 : VX_INFLATE_SHORT_INPUT;
  } else {
    result = VxInflate(&g_inflate, &g_input, &g_output);
    if (result == VX_INFLATE_OK && g_output.total != size) result = VX_INFLATE_BAD_DATA;
  }
  if (result == VX_INFLATE_OK) return VX_DONE;
  if (RFlags & VX_RF_DISK_FULL) return VX_DISK_FULL;
  /* More output than the entry declares is damage; a write refused otherwise is the budget's
     doing, which has stopped the scan. */
  if (result == VX_INFLATE_OUTPUT && g_output.total >= size) {
    RFlags |= VX_RF_CORRUPTED;
    return VX_NOT_MINE;
  }
  if (result == VX_INFLATE_OUTPUT) return VX_NO_MORE;
  RFlags |= VX_RF_CORRUPTED;
  return VX_NOT_MINE;
}

/* Extracts the next entry of `archive` that is to be scanned. */
static int NextEntry(Archive* archive) {
  u8 header[CENTRAL_HEADER_SIZE];
  while (archive->entries_left != 0) {
    const u32 at = archive->next_entry;
    if (archive->directory_end - at < CENTRAL_HEADER_SIZE || !ReadAt(at, header, sizeof header) ||
        header[0] != 'P' || header[1] != 'K' || header[2] != 1 || header[3] != 2) {
      RFlags |= VX_RF_CORRUPTED;
      return VX_NOT_MINE;
    }
    const u32 flags = VxGet16(header + 8);
    const u32 method = VxGet16(header + 10);
    const u32 stored = VxGet32(header + 20);
    const u32 size = VxGet32(header + 24);
    const u32 name_length = VxGet16(header + 28);
    const u32 record_length =
        CENTRAL_HEADER_SIZE + name_length + VxGet16(header + 30) + VxGet16(header + 32);
    const u32 local = VxGet32(header + 42);
    if (archive->directory_end - at < record_length) {
      RFlags |= VX_RF_CORRUPTED;
      return VX_NOT_MINE;
    }
    archive->next_entry = at + record_length;
    --archive->entries_left;

    const u32 kept = name_length < sizeof Zip_Name ? name_length : sizeof Zip_Name - 1;
    if (!ReadAt(at + CENTRAL_HEADER_SIZE, Zip_Name, kept)) {
      RFlags |= VX_RF_CORRUPTED;
      return VX_NOT_MINE;
    }
    Zip_Name[kept] = 0;
    /* A folder holds no data; a member named like one that does is scanned all the same. */
    if (kept == 0 || (Zip_Name[kept - 1] == '/' && stored == 0 && size == 0)) continue;
    if (stored == 0xFFFFFFFFu || size == 0xFFFFFFFFu || local == 0xFFFFFFFFu ||
        (method != METHOD_STORED && method != METHOD_DEFLATED)) {
      ++archive->passed_over;
      continue;
    }
    if (!_CheckExt(Area_Owner)) continue;
    if (flags & FLAG_ENCRYPTED) {
      RFlags |= VX_RF_PASSWORD;
      return VX_DONE;
    }
    u8 local_header[LOCAL_HEADER_SIZE];
    const u32 local_at = local + archive->shift;
    if (local_at < local || !ReadAt(local_at, local_header, sizeof local_header) ||
        local_header[0] != 'P' || local_header[1] != 'K' || local_header[2] != 3 ||
        local_header[3] != 4) {
      RFlags |= VX_RF_CORRUPTED;
      return VX_NOT_MINE;
    }
    const u32 data =
        local_at + LOCAL_HEADER_SIZE + VxGet16(local_header + 26) + VxGet16(local_header + 28);
    if (data > File_Length || stored > File_Length - data) {
      RFlags |= VX_RF_CORRUPTED;
      return VX_NOT_MINE;
    }
    return WriteEntryData(data, stored, size, method);
  }
  return archive->passed_over != 0 ? VX_NOT_MINE : VX_NO_MORE;
}

int decode(void) {
  const void* key = PHandle();
  if (P_N == 0) {
    /* A local header at the start is enough: an archive without its directory is extracted
       only to be reported as damaged, never passed as clean. */
    if (Header[0] != 'P' || Header[1] != 'K' || Header[2] != 3 || Header[3] != 4)
      return VX_NOT_MINE;
    /* An extraction of this object starts afresh. */
    ForgetArchive(key);
    return VX_DONE;
  }
  Archive* archive = FindArchive(key);
  if (archive == 0) {
    archive = AddArchive(key);
    if (!ReadEndRecord(archive)) {
      ForgetArchive(key);
      RFlags |= VX_RF_CORRUPTED;
      return VX_NOT_MINE;
    }
  }
  int answer = NextEntry(archive);
  if (answer != VX_DONE) ForgetArchive(key);
  return answer;
}
