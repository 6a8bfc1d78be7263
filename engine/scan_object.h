// ScanObject: the record by which a host hands one object to the engine, with its mode and result
// words.
#pragma once

#include <cstddef>
#include <cstdint>

struct CachedFile;

// Bits of ScanObject::mode.
namespace ScanModeFlags {
constexpr std::uint32_t kFileMaskMode = 0xF;  // 0 programs, 1 strict programs, 2 all, 3 user masks
constexpr std::uint32_t kFileMaskPrograms = 0;
constexpr std::uint32_t kFileMaskStrictPrograms = 1;
constexpr std::uint32_t kFileMaskAll = 2;
constexpr std::uint32_t kFileMaskUserMasks = 3;
constexpr std::uint32_t kUseExcludeMasks = 0x10;
constexpr std::uint32_t kOpenOnly = 0x100;
constexpr std::uint32_t kCureAction = 0xF000;  // 0: ask the host with message 263
constexpr std::uint32_t kCureReportOnly = 0x1000;
constexpr std::uint32_t kCureDisinfect = 0x2000;
constexpr std::uint32_t kCureDelete = 0x3000;
constexpr std::uint32_t kUnpack = 0x10000;
constexpr std::uint32_t kArchives = 0x20000;
constexpr std::uint32_t kCodeAnalyser = 0x40000;
constexpr std::uint32_t kRedundant = 0x80000;
constexpr std::uint32_t kReportWarnings = 0x100000;
constexpr std::uint32_t kMailBases = 0x400000;
constexpr std::uint32_t kPlainMail = 0x800000;
constexpr std::uint32_t kKeepArchiveDeletes = 0x4000000;
constexpr std::uint32_t kNoEmbedded = 0x8000000;
constexpr std::uint32_t kGoOnAfterDetection = 0x10000000;
constexpr std::uint32_t kWarningsPerEntry = 0x20000000;
constexpr std::uint32_t kSendWorkArea = 0x40000000;
}  // namespace ScanModeFlags

// Bits of ScanObject::result (and of the work area's _RFlags).
namespace ScanResultFlags {
constexpr std::uint32_t kInfected = 0x1;
constexpr std::uint32_t kDisinfected = 0x2;
constexpr std::uint32_t kSuspicious = 0x4;
constexpr std::uint32_t kWarning = 0x8;
constexpr std::uint32_t kDisinfectFailed = 0x10;
constexpr std::uint32_t kCorrupted = 0x20;
constexpr std::uint32_t kBadAnswer = 0x40;
constexpr std::uint32_t kNotScanned = 0x80;
constexpr std::uint32_t kDeleteRequested = 0x100;
constexpr std::uint32_t kDeleted = 0x200;
constexpr std::uint32_t kEncrypted = 0x400;
constexpr std::uint32_t kPasswordProtected = 0x800;
constexpr std::uint32_t kDiskFull = 0x4000;
constexpr std::uint32_t kIoError = 0x8000;
constexpr std::uint32_t kCannotOpen = 0x10000;
constexpr std::uint32_t kUnknownType = 0x200000;
constexpr std::uint32_t kOpenedOnly = 0x400000;
constexpr std::uint32_t kDeleteAgreed = 0x800000;
constexpr std::uint32_t kReported = 0x1000000;
// Not scanned whole: a limit of the engine cut the object short (ObjectCutShort says which), or
// an unpacker or extractor could not unpack a part of it. Never clean.
constexpr std::uint32_t kNotWhole = 0x2000000;
constexpr std::uint32_t kExtracting = 0x4000000;
}  // namespace ScanResultFlags

// Object types of ScanObject::object_type.
constexpr std::uint16_t kObjectFile = 0;
constexpr std::uint16_t kObjectMasterBootRecord = 17;
constexpr std::uint16_t kObjectBootSector = 18;
constexpr std::uint16_t kObjectMemory = 32;

constexpr std::size_t kScanObjectNameSize = 512;

struct ScanObject {
  std::uint8_t disk;  // BIOS drive number of a sector object
  std::uint8_t drive;
  std::uint16_t
      object_type;       // kObjectFile, kObjectMasterBootRecord, kObjectBootSector, kObjectMemory
  std::uint32_t mode;    // ScanModeFlags
  std::uint32_t result;  // ScanResultFlags; the host clears it, the engine ORs bits in
  char name[kScanObjectNameSize];
  const char* virus_name;  // a line of a base's names text
  const char* suspicion_name;
  const char* warning_name;
  std::int32_t write_enabled;  // the engine made the file writable to cure it
  std::uint32_t entry_index;
  std::uint32_t size;          // length as the host found it
  const char* temporary_path;  // when set, opened instead of name
  CachedFile* open_handle;     // when set, read through it; nothing is opened, closed or deleted
  std::uint16_t packer_nesting;
  std::uint16_t archive_nesting;
  std::uint32_t file_mode;  // st_mode at the start
};

static_assert(sizeof(void*) == 4, "the engine is built for i386 only");
static_assert(offsetof(ScanObject, mode) == 4);
static_assert(offsetof(ScanObject, result) == 8);
static_assert(offsetof(ScanObject, name) == 12);
static_assert(offsetof(ScanObject, virus_name) == 524);
static_assert(offsetof(ScanObject, write_enabled) == 536);
static_assert(offsetof(ScanObject, temporary_path) == 548);
static_assert(offsetof(ScanObject, open_handle) == 552);
static_assert(offsetof(ScanObject, packer_nesting) == 556);
static_assert(offsetof(ScanObject, file_mode) == 560);
static_assert(sizeof(ScanObject) == 564);
