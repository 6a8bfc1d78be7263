// The services that base code calls by name: reading and writing the current object, the P and V
// files of unpackers and extractors, disk sectors, the save stack, memory blocks, standard sector
// images, the memory image and progress. Also the process-wide state they share with object
// processing: the unpack budget, the free-space check and the allocation list.
#pragma once

#include <cstdint>

struct ScanEngine;
struct ScanObject;

// Limits of unpacking and extraction.
constexpr std::int32_t kUnpackBudgetMultiplier = 256;
constexpr std::int32_t kUnpackBudgetMinimum = 10240000;
constexpr std::uint16_t kMaxNesting = 32;
// The free-space check asks the file system after this many bytes written, and refuses writes
// when the temporary folder's file system has at most kMinFreeKilobytes left.
constexpr std::uint32_t kFreeSpaceCheckInterval = 1048576;
constexpr std::uint64_t kMinFreeKilobytes = 2047;

// The unpack budget: bytes that unpackers and extractors may still produce for the current
// top-level object; 0 none kept, negative exhausted.
std::int32_t UnpackBudget();
void SetUnpackBudget(std::int32_t budget);
// The budget of a top-level object of `length` bytes: 256 x length, at least 10,240,000, at most
// the largest signed 32-bit count (so that no file, however long, goes without a budget).
std::int32_t BudgetForLength(std::uint32_t length);
// Charges `count` bytes to the budget. Returns false (and sets the engine's stop flag) when the
// budget is now exhausted.
bool ChargeBudget(ScanEngine* engine, std::uint32_t count);

// The temporary folder of the current object (set by SetTempFolder at the start of each object).
const char* EngineTempFolder();
void SetTempFolder(const char* folder);

// The disk-full flag of the free-space check; cleared at the start of every object.
bool DiskFull();
void ClearDiskFull();
// The free space of the file system that holds `folder`, in kilobytes; false when unknown.
using FreeSpaceProbe = bool (*)(const char* folder, std::uint64_t* free_kilobytes);
// Replaces the probe (null: the statvfs() probe). For tests.
void SetFreeSpaceProbe(FreeSpaceProbe probe);
// The check before each write of `count` bytes; false (disk-full flag and bit 0x4000 of _RFlags
// set) when the write is to be refused.
bool FreeSpaceCheck(ScanEngine* engine, std::uint32_t count);

// Frees every block that _New handed out and the list itself (end of a top-level object).
void FreeAllocationList();
// Frees the save stack of the work area.
void FreeSaveStack(ScanEngine* engine);

// The display name of an archive entry: `container`, '/', `entry` as it is; a long container
// name is cut after 488 minus the entry's length characters with " ... " at the cut. `out` holds
// `size` (at least 512) bytes.
void MakeEntryDisplayName(const char* container, const char* entry, char* out, std::uint32_t size);

// The engine's standard sector images (512 bytes each, ending 55 AA).
const std::uint8_t* EngineBootSectorImage();
const std::uint8_t* EngineMbrImage();

#define ENGINE_SERVICE extern "C" __attribute__((force_align_arg_pointer, cdecl))

// _Printf: formats into a 512-byte process-wide buffer (at most 511 characters) and sends it as
// message 257. Returns the length of the text sent.
ENGINE_SERVICE std::int32_t ServicePrintf(const char* format, ...);
// _Check_Sum: the checksum of the bases over `count` bytes at `data` (0 for null).
ENGINE_SERVICE std::uint32_t ServiceCheckSum(const void* data, std::uint32_t count);
ENGINE_SERVICE std::int32_t ServiceDoJump(ScanEngine* engine, std::uint8_t* buffer);
ENGINE_SERVICE std::uint32_t ServiceRead(ScanEngine* engine, void* buffer, std::uint32_t count);
ENGINE_SERVICE std::uint32_t ServiceWrite(ScanEngine* engine, const void* data,
                                          std::uint32_t count);
ENGINE_SERVICE std::uint32_t ServiceSeek(ScanEngine* engine, std::uint32_t position);
ENGINE_SERVICE std::uint32_t ServiceLSeek(ScanEngine* engine, std::int32_t distance,
                                          std::int32_t method);
ENGINE_SERVICE std::int32_t ServiceChSize(ScanEngine* engine, std::uint32_t size);
ENGINE_SERVICE std::int32_t ServiceRead13(ScanEngine* engine, std::uint8_t drive, std::uint16_t cx,
                                          std::uint8_t head, std::uint16_t count, void* buffer);
ENGINE_SERVICE std::int32_t ServiceWrite13(ScanEngine* engine, std::uint8_t drive, std::uint16_t cx,
                                           std::uint8_t head, std::uint16_t count, void* buffer);
ENGINE_SERVICE std::int32_t ServiceRead25(ScanEngine* engine, std::uint8_t drive,
                                          std::uint32_t first, std::uint16_t count, void* buffer);
ENGINE_SERVICE std::int32_t ServiceWrite26(ScanEngine* engine, std::uint8_t drive,
                                           std::uint32_t first, std::uint16_t count, void* buffer);
ENGINE_SERVICE std::int32_t ServiceCopyPFile(ScanEngine* engine);
ENGINE_SERVICE std::uint32_t ServicePRead(ScanEngine* engine, void* buffer, std::uint16_t count);
ENGINE_SERVICE std::uint32_t ServicePSeek(ScanEngine* engine, std::int32_t distance,
                                          std::int32_t method);
ENGINE_SERVICE std::uint32_t ServiceVRead(ScanEngine* engine, void* buffer, std::uint16_t count);
ENGINE_SERVICE std::uint32_t ServiceVWrite(ScanEngine* engine, const void* data,
                                           std::uint16_t count);
ENGINE_SERVICE std::uint32_t ServiceVSeek(ScanEngine* engine, std::int32_t distance,
                                          std::int32_t method);
ENGINE_SERVICE std::uint32_t ServiceSSave(ScanEngine* engine, const void* data,
                                          std::uint32_t length);
ENGINE_SERVICE std::uint32_t ServiceSLoad(ScanEngine* engine, void* buffer);
ENGINE_SERVICE std::int32_t ServiceCheckExt(ScanEngine* engine);
ENGINE_SERVICE std::int32_t ServiceRotate(ScanEngine* engine, std::int32_t flag);
ENGINE_SERVICE std::int32_t ServiceNextVolume(ScanEngine* engine);
ENGINE_SERVICE void* ServiceNew(std::uint32_t size);
ENGINE_SERVICE void ServiceDelete(void* block);
ENGINE_SERVICE const void* ServiceGetSectorImage(std::int32_t kind);
ENGINE_SERVICE std::uint32_t ServicePeek(std::uint16_t segment, std::uint16_t offset);
ENGINE_SERVICE std::uint32_t ServicePoke(std::uint16_t segment, std::uint16_t offset,
                                         std::uint32_t value, std::uint32_t count);
ENGINE_SERVICE std::int32_t ServiceSavePages(ScanEngine* engine);
