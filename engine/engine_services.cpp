/*
 * Implements the services that base code calls by name, together with the limits that keep a scan
 * from unpacking too much. A service that takes an engine first checks it against the engine of
 * the process, then works on a handle or buffer of its work area and reports trouble through
 * rflags and its result. Writes by ServiceWrite and ServiceVWrite pass through ChargedWrite, which
 * applies the stop flag, the budget and the free-space check in turn. The budget, the disk-full
 * flag, the temporary folder and the allocation list are globals of the process, so they are not
 * reset by clearing a work area.
 */
#include "engine/engine_services.h"

#include <sys/statvfs.h>

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/base_checksum.h"
#include "engine/cached_file.h"
#include "engine/engine.h"
#include "engine/host_disk.h"
#include "engine/host_file.h"
#include "engine/object_limits.h"
#include "engine/record_match.h"
#include "engine/symbol_table.h"
#include "engine/virus_names.h"
#include "support/text_helpers.h"

namespace {

// Bytes that may still be written: 0 means no limit, a positive value is what is left, and a
// negative value means the budget is spent.
std::int32_t g_budget = 0;
// Bytes counted since the last free-space probe that found room; it stops at 0xFFFFFFFF instead of
// wrapping.
std::uint32_t g_bytes_written = 0;
// Once set it stays set until ClearDiskFull, and ServiceRotate answers 1 all that time.
bool g_disk_full = false;
char g_temp_folder[kHostPathMax] = "";
// Blocks handed out by ServiceNew and not yet given back; null until the first one is asked for.
PointerArray* g_allocations = nullptr;
// Counts down from -1 and supplies the temporary entry index that ServiceSavePages shows to the
// host.
std::int32_t g_page_counter = -1;

// Computes the kilobytes open to ordinary users: 1000 free blocks of 4096 bytes give 4000. The
// output is left untouched when the answer is false.
bool StatvfsProbe(const char* folder, std::uint64_t* free_kilobytes) {
  struct statvfs st {};
  if (folder == nullptr || folder[0] == '\0' || statvfs(folder, &st) != 0) return false;
  *free_kilobytes = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize / 1024;
  return true;
}

FreeSpaceProbe g_probe = &StatvfsProbe;

// The engine a service was given, or null when it is not the engine of the process.
ScanEngine* Owner(ScanEngine* engine) {
  return engine != nullptr && engine == g_scan_engine ? engine : nullptr;
}

void IoError(ScanEngine* engine) { engine->work_area.rflags |= ScanResultFlags::kIoError; }

// A handle can be missing in two ways: null, as in a cleared work area, or the marker that a
// failed open returns.
bool ValidHandle(CachedFile* file) { return file != nullptr && file != CachedNoFile(); }

// Returns 0 both at the end of the file and on failure; only kIoError in rflags tells the two
// apart.
std::uint32_t ReadHandle(ScanEngine* engine, CachedFile* file, void* buffer, std::uint32_t count) {
  std::uint32_t got = 0;
  if (!ValidHandle(file) || (buffer == nullptr && count != 0) ||
      CachedFileRead(file, buffer, count, &got, nullptr) == 0) {
    IoError(engine);
    return 0;
  }
  return got;
}

// A write of base code: charged to the budget and passed through the free-space check.
std::uint32_t ChargedWrite(ScanEngine* engine, CachedFile* file, const void* data,
                           std::uint32_t count) {
  // A stopped scan (Ctrl-C, a stop signal, a spent budget) writes nothing more: an archive member
  // being unpacked ends at its next block instead of being written whole first.
  if (engine->stop != 0) return 0;
  // A refusal by the time, temporary-file or budget limits returns 0 without kIoError, unlike a
  // full disk or a failed write.
  if (!ObjectTimeLeft(engine) || !TempWriteAllowed(engine, file, count)) return 0;
  // The budget is charged before the write is tried, so the bytes count even when the write then
  // fails.
  if (!ChargeBudget(engine, count)) return 0;
  if (!FreeSpaceCheck(engine, count)) {
    IoError(engine);
    return 0;
  }
  std::uint32_t written = 0;
  if (!ValidHandle(file) || (data == nullptr && count != 0) ||
      CachedFileWrite(file, data, count, &written, nullptr) == 0) {
    IoError(engine);
    return 0;
  }
  // A short write is not flagged as an error here; the caller has to compare this count with the
  // one it asked for.
  return written;
}

// Returns the new position. As 0 is also a valid position, a failure can be recognised only by
// kIoError.
std::uint32_t SeekHandle(ScanEngine* engine, CachedFile* file, std::int32_t distance,
                         std::int32_t method) {
  if (!ValidHandle(file) || method < 0 || method > 2) {
    IoError(engine);
    return 0;
  }
  std::uint32_t position =
      CachedFileSeek(file, distance, nullptr, static_cast<std::uint32_t>(method));
  if (position == kCachedFileFailed) {
    IoError(engine);
    return 0;
  }
  return position;
}

// Tests only for a negative budget, because 0 stands for no limit. It also raises the stop flag
// again, in case the budget was spent by a charge made without an engine.
bool BudgetExhausted(ScanEngine* engine) {
  if (g_budget >= 0) return false;
  engine->stop = 1;
  return true;
}

// Builds a 512-byte sector image from its parts: code bytes, texts at offsets, 55 AA at the end.
struct ImageText {
  std::size_t offset;
  const char* text;
  std::size_t length;  // bytes copied (no terminator unless counted)
};

}  // namespace

// The standard images: a FAT16 boot sector and a master boot record of the usual forms.
namespace {
// A text of the image without its terminating zero.
template <std::size_t N>
constexpr ImageText Text(std::size_t offset, const char (&literal)[N]) {
  // The literal "FAT16   " is an array of 9 characters, of which 8 are copied. Taking the length
  // from the array and not from strlen also keeps zeros inside a text.
  return {offset, literal, N - 1};
}

struct SectorImage {
  std::uint8_t bytes[512];
  // Parts are laid over a zeroed sector in the order given, and the two end bytes are written
  // last. No bounds are checked, so every part has to end at or before offset 510.
  SectorImage(const std::uint8_t* code, std::size_t code_length, std::size_t code_offset,
              const ImageText* texts, std::size_t text_count)
      : bytes{} {
    std::memcpy(bytes + code_offset, code, code_length);
    for (std::size_t i = 0; i < text_count; ++i) {
      std::memcpy(bytes + texts[i].offset, texts[i].text, texts[i].length);
    }
    bytes[510] = 0x55;
    bytes[511] = 0xAA;
  }
};

const std::uint8_t kBootJump[] = {0xEB, 0x3C, 0x90};
// BIOS parameter block of a 32 MB FAT16 disk after the OEM name.
const std::uint8_t kBootParameters[] = {
    0x00, 0x02, 0x04, 0x01, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0xF8, 0x40, 0x00, 0x3F, 0x00, 0xFF,
    0x00, 0x3F, 0x00, 0x00, 0x00, 0xC1, 0xFF, 0x00, 0x00, 0x80, 0x00, 0x29, 0x78, 0x56, 0x34, 0x12};
// The boot program: clear interrupts, set up the stack, print the message and wait for a key.
const std::uint8_t kBootProgram[] = {
    0xFA, 0x33, 0xC9, 0x8E, 0xD1, 0xBC, 0xFC, 0x7B, 0x16, 0x07, 0xBD, 0x78, 0x00, 0xC5, 0x76, 0x00,
    0x1E, 0x56, 0x16, 0x55, 0xBF, 0x22, 0x05, 0x89, 0x7E, 0x00, 0x89, 0x4E, 0x02, 0xB1, 0x0B, 0xFC,
    0xF3, 0xA4, 0x06, 0x1F, 0xBD, 0x00, 0x7C, 0xC6, 0x45, 0xFE, 0x0F, 0xCD, 0x16, 0xCD, 0x19};
const std::uint8_t kMbrProgram[] = {
    0xFA, 0x33, 0xC0, 0x8E, 0xD0, 0xBC, 0x00, 0x7C, 0x8B, 0xF4, 0x50, 0x07, 0x50, 0x1F,
    0xFB, 0xFC, 0xBF, 0x00, 0x06, 0xB9, 0x00, 0x01, 0xF2, 0xA5, 0xEA, 0x1D, 0x06, 0x00,
    0x00, 0xBE, 0xBE, 0x07, 0xB3, 0x04, 0x80, 0x3C, 0x80, 0x74, 0x0E, 0x80, 0x3C, 0x00,
    0x75, 0x1C, 0x83, 0xC6, 0x10, 0xFE, 0xCB, 0x75, 0xEF, 0xCD, 0x18};

SectorImage MakeBootSector() {
  // 3 + 8 + 32 bytes make 43, or 0x2B, which is exactly where the first text below begins.
  // Changing the size of any part means moving the offsets that follow.
  std::uint8_t code[3 + 8 + sizeof kBootParameters] = {};
  std::memcpy(code, kBootJump, 3);
  std::memcpy(code + 3, "MSWIN4.0", 8);
  std::memcpy(code + 11, kBootParameters, sizeof kBootParameters);
  // The first three entries are contiguous: 0x2B plus 11 is 0x36, and 0x36 plus 8 is 0x3E. The
  // program is listed as a text with an explicit size because it is a byte table and not a
  // literal.
  const ImageText texts[] = {
      Text(0x2B, "NO NAME    "),
      Text(0x36, "FAT16   "),
      {0x3E, reinterpret_cast<const char*>(kBootProgram), sizeof kBootProgram},
      Text(0x180,
           "\r\nInvalid system disk\xFF\r\nDisk I/O error\xFF\r\n"
           "Replace the disk, and then press any key\r\n"),
      Text(0x1D8, "IO      SYSMSDOS   SYSWINBOOT SYS"),
  };
  return SectorImage(code, sizeof code, 0, texts, sizeof texts / sizeof texts[0]);
}

SectorImage MakeMbr() {
  // The three messages form one literal with zeros between them, and all of it is copied.
  const ImageText texts[] = {
      Text(0x8B,
           "Invalid partition table\0Error loading operating system\0"
           "Missing operating system"),
  };
  return SectorImage(kMbrProgram, sizeof kMbrProgram, 0, texts, sizeof texts / sizeof texts[0]);
}

// Both images are built once at start-up and live as long as the program, so pointers to their
// bytes can be handed out freely.
const SectorImage g_boot_sector = MakeBootSector();
const SectorImage g_mbr = MakeMbr();
}  // namespace

std::int32_t UnpackBudget() { return g_budget; }
// Setting 0 switches the limit off, while a negative value makes the budget count as already
// spent.
void SetUnpackBudget(std::int32_t budget) { g_budget = budget; }

// The product is formed in 64 bits so that a long file cannot wrap it. It is raised to the minimum
// first and then capped, so the result always fits a signed 32-bit value.
std::int32_t BudgetForLength(std::uint32_t length) {
  std::uint64_t budget = std::uint64_t{length} * kUnpackBudgetMultiplier;
  if (budget < kUnpackBudgetMinimum) budget = kUnpackBudgetMinimum;
  if (budget > 0x7FFFFFFFu) budget = 0x7FFFFFFFu;
  return static_cast<std::int32_t>(budget);
}

// With a budget of 100, a charge of 40 leaves 60 and returns true; a further charge of 60 sets -1,
// raises the stop flag and returns false. Using up the budget exactly has to count as spent,
// because a remainder of 0 would mean no limit.
bool ChargeBudget(ScanEngine* engine, std::uint32_t count) {
  if (g_budget == 0) return true;
  if (g_budget > 0) {
    if (count >= static_cast<std::uint32_t>(g_budget)) {
      g_budget = -1;
    } else {
      g_budget -= static_cast<std::int32_t>(count);
    }
  }
  if (g_budget < 0) {
    if (engine != nullptr) engine->stop = 1;
    return false;
  }
  return true;
}

const char* EngineTempFolder() { return g_temp_folder; }

// A null folder is stored as an empty one, and a path longer than the buffer is cut. StatvfsProbe
// cannot answer for an empty folder, so FreeSpaceCheck then lets writes pass.
void SetTempFolder(const char* folder) {
  if (folder == nullptr) folder = "";
  std::snprintf(g_temp_folder, sizeof g_temp_folder, "%s", folder);
}

bool DiskFull() { return g_disk_full; }
void ClearDiskFull() { g_disk_full = false; }

// Null brings back the default probe. The count restarts too, so the new probe is first asked
// after a whole interval of writes.
void SetFreeSpaceProbe(FreeSpaceProbe probe) {
  g_probe = probe != nullptr ? probe : &StatvfsProbe;
  g_bytes_written = 0;
}

// Asks the probe only once more than kFreeSpaceCheckInterval bytes have been counted, which spares
// a file system query per write. A probe that cannot answer is taken as enough room.
bool FreeSpaceCheck(ScanEngine* engine, std::uint32_t count) {
  // The test subtracts first so that the sum cannot wrap: at 0xFFFFFFF0 only 0xF more fit, so a
  // count of 0x20 gives 0xFFFFFFFF.
  g_bytes_written = count > 0xFFFFFFFFu - g_bytes_written ? 0xFFFFFFFFu : g_bytes_written + count;
  if (g_bytes_written <= kFreeSpaceCheckInterval) return true;
  // The temporary files live in the temporary folder: its file system is the one asked.
  std::uint64_t free_kilobytes = 0;
  if (g_probe(g_temp_folder, &free_kilobytes) && free_kilobytes <= kMinFreeKilobytes) {
    if (engine != nullptr) engine->work_area.rflags |= ScanResultFlags::kDiskFull;
    // The byte count is deliberately not restarted on this path, so the next check asks the probe
    // again at once.
    g_disk_full = true;
    return false;
  }
  g_bytes_written = 0;
  return true;
}

// Frees whatever base code took with ServiceNew and never deleted; pointers it still holds are
// invalid afterwards. The next ServiceNew starts a fresh list.
void FreeAllocationList() {
  if (g_allocations == nullptr) return;
  for (std::int32_t i = 0; i < g_allocations->Count(); ++i) EngineFree(g_allocations->Get(i));
  g_allocations->Clear();
  g_allocations->Destroy(1);
  g_allocations = nullptr;
}

// Drops all blocks saved by ServiceSSave and not loaded again. Calling it without a stack does
// nothing.
void FreeSaveStack(ScanEngine* engine) {
  PointerArray* stack = engine->work_area.save_stack;
  if (stack == nullptr) return;
  for (std::int32_t i = 0; i < stack->Count(); ++i) EngineFree(stack->Get(i));
  stack->Clear();
  stack->Destroy(1);
  engine->work_area.save_stack = nullptr;
}

// Joins the two names as "a.zip/b.txt", and shortens them when together they exceed 495
// characters. The container then loses its end and a very long entry loses its beginning, so the
// entry's own file name survives.
void MakeEntryDisplayName(const char* container, const char* entry, char* out, std::uint32_t size) {
  constexpr std::size_t kLongest = 495;
  constexpr std::size_t kKept = 488;
  // The entry's name is handed on as the archive holds it: the host escapes a whole object name
  // once when it shows it, as it does a top-level name.
  const char* escaped = entry != nullptr ? entry : "";
  std::size_t entry_length = std::strlen(escaped);
  if (container == nullptr) container = "";
  std::size_t container_length = std::strlen(container);
  // An entry name that leaves no room for the container keeps only its last characters.
  const char* entry_text = escaped;
  const char* entry_cut = "";
  // An entry of 500 characters keeps its last 480, starting at character 20, and is marked with
  // "...".
  if (entry_length > kKept) {
    entry_text = escaped + (entry_length - (kKept - 8));
    entry_length = kKept - 8;
    entry_cut = "...";
  }
  if (container_length + entry_length > kLongest) {
    // With a container of 450 and an entry of 100, 388 characters of the container stay; adding
    // the 6 of " ... /" gives 494 in all. A shortened entry of 480 leaves 488 - 480 - 3 = 5 for
    // the container.
    int keep = static_cast<int>(kKept - entry_length - std::strlen(entry_cut));
    if (keep < 0) keep = 0;
    std::snprintf(out, size, "%.*s ... /%s%s", keep, container, entry_cut, entry_text);
  } else {
    std::snprintf(out, size, "%s/%s%s", container, entry_cut, entry_text);
  }
}

namespace {

// One buffer for all messages: its text lasts only until the next ServicePrintf.
char g_printf_buffer[512];

}  // namespace

// Formats a message of base code and passes it to the host. Text that does not fit is cut at 511
// characters, and a formatting failure still sends a message, an empty one.
ENGINE_SERVICE std::int32_t ServicePrintf(const char* format, ...) {
  if (format == nullptr) return 0;
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(g_printf_buffer, sizeof g_printf_buffer, format, args);
  va_end(args);
  if (n < 0) {
    g_printf_buffer[0] = '\0';
    n = 0;
  }
  // Measured again because vsnprintf returns the length before cutting: a text of 600 characters
  // gives 600, but 511 are stored and reported.
  std::int32_t length = static_cast<std::int32_t>(std::strlen(g_printf_buffer));
  HostMessage(kMsgPrintf, g_printf_buffer);
  return length;
}

ENGINE_SERVICE std::uint32_t ServiceCheckSum(const void* data, std::uint32_t count) {
  return data == nullptr ? 0 : BaseCheckSum(data, count);
}

ENGINE_SERVICE std::int32_t ServiceDoJump(ScanEngine* engine, std::uint8_t* buffer) {
  engine = Owner(engine);
  if (engine == nullptr || buffer == nullptr) return 0;
  return RunJumpRecords(engine, buffer);
}

ENGINE_SERVICE std::uint32_t ServiceRead(ScanEngine* engine, void* buffer, std::uint32_t count) {
  engine = Owner(engine);
  if (engine == nullptr) return 0;
  // A spent budget only raises the stop flag here and the read still goes ahead, whereas
  // ServicePRead and ServiceVRead return 0.
  BudgetExhausted(engine);
  return ReadHandle(engine, engine->work_area.object_handle, buffer, count);
}

ENGINE_SERVICE std::uint32_t ServiceWrite(ScanEngine* engine, const void* data,
                                          std::uint32_t count) {
  engine = Owner(engine);
  if (engine == nullptr) return 0;
  return ChargedWrite(engine, engine->work_area.object_handle, data, count);
}

ENGINE_SERVICE std::uint32_t ServiceSeek(ScanEngine* engine, std::uint32_t position) {
  engine = Owner(engine);
  if (engine == nullptr) return 0;
  // A larger position would turn negative in the signed distance that SeekHandle takes.
  if (position > 0x7FFFFFFFu) {
    IoError(engine);
    return 0;
  }
  return SeekHandle(engine, engine->work_area.object_handle, static_cast<std::int32_t>(position),
                    0);
}

ENGINE_SERVICE std::uint32_t ServiceLSeek(ScanEngine* engine, std::int32_t distance,
                                          std::int32_t method) {
  engine = Owner(engine);
  if (engine == nullptr) return 0;
  return SeekHandle(engine, engine->work_area.object_handle, distance, method);
}

// The new end is set at the current position, so the seek must come first. The file is left
// positioned at its new end.
ENGINE_SERVICE std::int32_t ServiceChSize(ScanEngine* engine, std::uint32_t size) {
  engine = Owner(engine);
  if (engine == nullptr) return 0;
  CachedFile* file = engine->work_area.object_handle;
  if (!ValidHandle(file) || size > 0x7FFFFFFFu ||
      CachedFileSeek(file, static_cast<std::int32_t>(size), nullptr, 0) == kCachedFileFailed ||
      CachedFileSetEnd(file) == 0) {
    IoError(engine);
    return 0;
  }
  return 1;
}

namespace {
// Turns the outcome of a disk call into the 1 or 0 that base code gets and flags a failure; a null
// buffer reaches it as a failure too.
std::int32_t DiskResult(ScanEngine* engine, int ok) {
  if (ok == 0) IoError(engine);
  return ok != 0 ? 1 : 0;
}
}  // namespace

ENGINE_SERVICE std::int32_t ServiceRead13(ScanEngine* engine, std::uint8_t drive, std::uint16_t cx,
                                          std::uint8_t head, std::uint16_t count, void* buffer) {
  engine = Owner(engine);
  if (engine == nullptr) return 0;
  return DiskResult(engine,
                    buffer != nullptr && DiskIoChs(kDiskChsRead, drive, cx, head, count, buffer));
}

ENGINE_SERVICE std::int32_t ServiceWrite13(ScanEngine* engine, std::uint8_t drive, std::uint16_t cx,
                                           std::uint8_t head, std::uint16_t count, void* buffer) {
  engine = Owner(engine);
  if (engine == nullptr) return 0;
  return DiskResult(engine,
                    buffer != nullptr && DiskIoChs(kDiskChsWrite, drive, cx, head, count, buffer));
}

ENGINE_SERVICE std::int32_t ServiceRead25(ScanEngine* engine, std::uint8_t drive,
                                          std::uint32_t first, std::uint16_t count, void* buffer) {
  engine = Owner(engine);
  if (engine == nullptr) return 0;
  return DiskResult(
      engine, buffer != nullptr && DiskIoAbsolute(kDiskAbsoluteRead, drive, first, count, buffer));
}

ENGINE_SERVICE std::int32_t ServiceWrite26(ScanEngine* engine, std::uint8_t drive,
                                           std::uint32_t first, std::uint16_t count, void* buffer) {
  engine = Owner(engine);
  if (engine == nullptr) return 0;
  return DiskResult(
      engine, buffer != nullptr && DiskIoAbsolute(kDiskAbsoluteWrite, drive, first, count, buffer));
}

// Replaces the whole content of the object by that of the P file. Returns 0 on success and 1 on
// failure, the reverse of the seek and disk services; an engine that is not the current one also
// gives 0. The copy is not charged to the budget.
ENGINE_SERVICE std::int32_t ServiceCopyPFile(ScanEngine* engine) {
  engine = Owner(engine);
  if (engine == nullptr) return 0;
  EngineWorkArea& area = engine->work_area;
  CachedFile* from = area.p_handle;
  CachedFile* to = area.object_handle;
  if (!ValidHandle(from) || !ValidHandle(to) ||
      CachedFileSeek(from, 0, nullptr, 0) == kCachedFileFailed ||
      CachedFileSeek(to, 0, nullptr, 0) == kCachedFileFailed || CachedFileSetEnd(to) == 0) {
    IoError(engine);
    return 1;
  }
  std::uint8_t piece[4096];
  for (;;) {
    std::uint32_t got = 0;
    if (CachedFileRead(from, piece, sizeof piece, &got, nullptr) == 0) {
      IoError(engine);
      return 1;
    }
    // A successful read of 0 bytes is the end of the source.
    if (got == 0) break;
    std::uint32_t written = 0;
    // A short write counts as a failure here. The object was emptied beforehand, so it is then
    // left with only part of the content.
    if (CachedFileWrite(to, piece, got, &written, nullptr) == 0 || written != got) {
      IoError(engine);
      return 1;
    }
    // Reports progress only: its answer is not used, so a stop request does not interrupt a copy
    // under way.
    ServiceRotate(engine, 1);
  }
  ServiceRotate(engine, 0);
  return 0;
}

ENGINE_SERVICE std::uint32_t ServicePRead(ScanEngine* engine, void* buffer, std::uint16_t count) {
  engine = Owner(engine);
  if (engine == nullptr) return 0;
  if (BudgetExhausted(engine)) return 0;
  return ReadHandle(engine, engine->work_area.p_handle, buffer, count);
}

ENGINE_SERVICE std::uint32_t ServicePSeek(ScanEngine* engine, std::int32_t distance,
                                          std::int32_t method) {
  engine = Owner(engine);
  if (engine == nullptr) return 0;
  return SeekHandle(engine, engine->work_area.p_handle, distance, method);
}

ENGINE_SERVICE std::uint32_t ServiceVRead(ScanEngine* engine, void* buffer, std::uint16_t count) {
  engine = Owner(engine);
  if (engine == nullptr) return 0;
  if (BudgetExhausted(engine)) return 0;
  std::uint32_t got = ReadHandle(engine, engine->work_area.v_handle, buffer, count);
  // What is read back of the V file was charged when written: it is given back.
  if (g_budget > 0) {
    // After a write of 300 from a budget of 1000, reading the 300 back raises 700 to 1000 again.
    // The sum is made in 64 bits and capped; a budget that is off or spent is left as it is.
    std::int64_t budget = std::int64_t{g_budget} + got;
    g_budget = budget > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<std::int32_t>(budget);
  }
  return got;
}

ENGINE_SERVICE std::uint32_t ServiceVWrite(ScanEngine* engine, const void* data,
                                           std::uint16_t count) {
  engine = Owner(engine);
  if (engine == nullptr) return 0;
  return ChargedWrite(engine, engine->work_area.v_handle, data, count);
}

ENGINE_SERVICE std::uint32_t ServiceVSeek(ScanEngine* engine, std::int32_t distance,
                                          std::int32_t method) {
  engine = Owner(engine);
  if (engine == nullptr) return 0;
  return SeekHandle(engine, engine->work_area.v_handle, distance, method);
}

// Pushes a copy of the data on the save stack as a block of 4 length bytes followed by the data.
// The upper limit keeps length + 4 from overflowing. An empty save is pushed as well, though it
// returns 0 just as a failure does.
ENGINE_SERVICE std::uint32_t ServiceSSave(ScanEngine* engine, const void* data,
                                          std::uint32_t length) {
  engine = Owner(engine);
  if (engine == nullptr || (data == nullptr && length != 0) || length > 0x7FFFFFF0u) return 0;
  EngineWorkArea& area = engine->work_area;
  if (area.save_stack == nullptr) {
    area.save_stack = NewPointerArray();
    if (area.save_stack == nullptr) return 0;
  }
  auto* block = static_cast<std::uint8_t*>(EngineAlloc(length + 4));
  if (block == nullptr) return 0;
  std::memcpy(block, &length, 4);
  if (length != 0) std::memcpy(block + 4, data, length);
  // The stack owns the block only after a successful Add, so it is freed here otherwise.
  if (area.save_stack->Add(block) < 0) {
    EngineFree(block);
    return 0;
  }
  return length;
}

// Pops the block saved last, so loads must run in the reverse order of the saves. The caller's
// buffer has to hold the full saved length, as no size is passed; a null buffer discards the block
// but still returns its length.
ENGINE_SERVICE std::uint32_t ServiceSLoad(ScanEngine* engine, void* buffer) {
  engine = Owner(engine);
  if (engine == nullptr) return 0;
  PointerArray* stack = engine->work_area.save_stack;
  if (stack == nullptr || stack->Count() == 0) return 0;
  auto* block = static_cast<std::uint8_t*>(stack->Get(stack->Count() - 1));
  stack->Remove(stack->Count() - 1);
  std::uint32_t length = 0;
  std::memcpy(&length, block, 4);
  if (buffer != nullptr && length != 0) std::memcpy(buffer, block + 4, length);
  EngineFree(block);
  if (stack->Count() == 0) FreeSaveStack(engine);
  return length;
}

// Decides whether the archive entry named in zip_name is to be processed. Returns 1 to go on, and
// 0 when no mask matches its last path component or the host declines it.
ENGINE_SERVICE std::int32_t ServiceCheckExt(ScanEngine* engine) {
  engine = Owner(engine);
  if (engine == nullptr) return 0;
  EngineWorkArea& area = engine->work_area;
  area.zip_name[kZipNameSize - 1] = '\0';
  const char* entry = area.zip_name;
  const char* component = std::strrchr(entry, '/');
  // Backslashes count only in a name without a slash: "dir\y.exe" gives "y.exe", but "a/b\y.exe"
  // gives "b\y.exe".
  if (component == nullptr) component = std::strrchr(entry, '\\');
  component = component != nullptr ? component + 1 : entry;
  if (MatchObjectMasks(engine, component) == 0) return 0;
  char display[kScanObjectNameSize];
  const ScanObject* object = area.scan_object;
  MakeEntryDisplayName(object != nullptr ? object->name : "", entry, display, sizeof display);
  // Four bytes per character of the name: many tiny entries exhaust the budget too.
  ChargeBudget(engine, static_cast<std::uint32_t>(std::strlen(entry)) * 4);
  // 17 is the host's answer for skipping the entry; any other lets it through.
  return HostMessage(kMsgBeforeObject, display) == 17 ? 0 : 1;
}

// Returns 1 when the caller should stop, which includes being given the wrong engine. The flags
// are read after the message, so a stop raised while the host handles it takes effect at once.
ENGINE_SERVICE std::int32_t ServiceRotate(ScanEngine* engine, std::int32_t flag) {
  engine = Owner(engine);
  if (engine == nullptr) return 1;
  HostMessage(flag != 0 ? kMsgProgress : kMsgStepDone, engine->work_area.scan_object);
  return engine->stop != 0 || g_disk_full ? 1 : 0;
}

// Switches to the volume whose path is in full_name. The new file is opened and measured before
// anything is replaced, so a failure leaves the current volume in use.
ENGINE_SERVICE std::int32_t ServiceNextVolume(ScanEngine* engine) {
  engine = Owner(engine);
  if (engine == nullptr) return 0;
  EngineWorkArea& area = engine->work_area;
  ScanObject* object = area.scan_object;
  if (object == nullptr || object->archive_nesting > 0) return 0;
  area.full_name[kFullNameSize - 1] = '\0';
  // Only a regular file is taken as a volume (never a FIFO or a device).
  if ((HostFileMode(area.full_name) & 0xF000) != 0x8000) return 0;
  CachedFile* volume =
      CachedFileOpen(area.full_name, kHostAccessRead, 0, nullptr, kHostOpenExisting, 0, nullptr);
  if (volume == CachedNoFile()) return 0;
  std::uint32_t length = CachedFileSize(volume);
  if (length == kCachedFileFailed) {
    CachedFileClose(volume);
    return 0;
  }
  // The old volume is closed only when neither the object handle nor the object's own open handle
  // is the same file, as those would otherwise refer to a closed one.
  if (ValidHandle(area.p_handle) && area.p_handle != area.object_handle &&
      area.p_handle != object->open_handle) {
    CachedFileClose(area.p_handle);
  }
  area.p_handle = volume;
  area.file_length = length;
  // Names shown for later entries are built from object->name, so they follow the new volume.
  std::snprintf(object->name, sizeof object->name, "%s", area.full_name);
  return 1;
}

ENGINE_SERVICE void* ServiceNew(std::uint32_t size) {
  if (g_allocations == nullptr) {
    g_allocations = NewPointerArray();
    if (g_allocations == nullptr) return nullptr;
  }
  void* block = EngineAlloc(size);
  if (block == nullptr) return nullptr;
  // A block that cannot be listed is given back, because ServiceDelete and FreeAllocationList free
  // only what the list holds.
  if (g_allocations->Add(block) < 0) {
    EngineFree(block);
    return nullptr;
  }
  return block;
}

// Frees a block only if it is found in the list, and unlists it first. Any other pointer, null
// included, is reported and left alone.
ENGINE_SERVICE void ServiceDelete(void* block) {
  if (g_allocations != nullptr) {
    for (std::int32_t i = 0; i < g_allocations->Count(); ++i) {
      if (g_allocations->Get(i) == block) {
        g_allocations->Remove(i);
        EngineFree(block);
        return;
      }
    }
  }
  ServicePrintf("ERROR: delete wrong pointer (%08X)",
                static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(block)));
}

// The host is asked first, and the built-in images serve only when it answers 0. Just the low byte
// of the kind counts: 0x110 becomes 16 and selects the master boot record.
ENGINE_SERVICE const void* ServiceGetSectorImage(std::int32_t kind) {
  std::int32_t answer = HostMessage(kMsgSectorImage, kind & 0xFF);
  if (answer != 0) return reinterpret_cast<const void*>(static_cast<std::intptr_t>(answer));
  return (kind & 0xFF) == 16 ? g_mbr.bytes : g_boot_sector.bytes;
}

// No memory image exists on this host: reads answer 0 and writes change nothing.
ENGINE_SERVICE std::uint32_t ServicePeek(std::uint16_t, std::uint16_t) { return 0; }

ENGINE_SERVICE std::uint32_t ServicePoke(std::uint16_t, std::uint16_t, std::uint32_t,
                                         std::uint32_t) {
  return 0;
}

ENGINE_SERVICE std::int32_t ServiceSavePages(ScanEngine* engine) {
  engine = Owner(engine);
  if (engine == nullptr) return 0;
  ScanObject* object = engine->work_area.scan_object;
  if (object == nullptr) return HostMessage(kMsgEntryExamined, &engine->work_area);
  std::uint32_t saved = object->entry_index;
  // The host sees 0xFFFFFFFF on the first such call, 0xFFFFFFFE on the next and so on, which gives
  // successive calls different indexes.
  object->entry_index = static_cast<std::uint32_t>(g_page_counter--);
  std::int32_t answer = HostMessage(kMsgEntryExamined, &engine->work_area);
  // Put back so that the object's own numbering is not disturbed by the temporary index.
  object->entry_index = saved;
  return answer;
}

// Points to 512 bytes of static storage, which the caller must not free.
const std::uint8_t* EngineBootSectorImage() { return g_boot_sector.bytes; }
const std::uint8_t* EngineMbrImage() { return g_mbr.bytes; }
