// The engine instance ScanEngine, the base-load progress block, the message codes and the C-level
// entry points through which a host drives the one engine of its process.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/host_message.h"
#include "engine/scan_object.h"
#include "engine/work_area.h"
#include "support/pointer_array.h"

struct BaseFile;
struct WholeFileIndex;

// The interface version returned by EngineVersion.
constexpr std::int32_t kEngineVersion = 0x30000;

// Codes of the host message function. Each message carries one 32-bit argument and returns a signed
// 32-bit answer; the comment names the argument.
enum EngineMessageCode : std::int32_t {
  kMsgPrintf = 257,        // text printed by base code (at most 511 characters)
  kMsgProgress = 258,      // 0, or the ScanObject when sent by __Rotate
  kMsgStepDone = 259,      // 0, or the ScanObject
  kMsgQuestion = 260,      // sent by the programs' start-ups only, never by the engine
  kMsgAskCure = 263,       // ScanObject; answer 0 leave, 1 disinfect, 2 delete
  kMsgLoadProgress = 264,  // BaseLoadProgress
  kMsgSourceFile = 265,    // file name of a module's .file symbol
  kMsgCannotCure = 266,    // ScanObject; answer 2 deletes
  kMsgSectorImage = 267,   // 16 MBR, else boot sector; answer: image pointer or 0
  kMsgBeforeObject = 268,  // display name; answer 17 skips
  kMsgVirusName = 272,     // a loaded virus name in list mode
  kMsgObjectDone = 512,    // ScanObject
  kMsgVirusFound = 514,
  kMsgDisinfected = 515,
  kMsgWarningFound = 516,
  kMsgSuspicionFound = 517,
  kMsgPacked = 518,
  kMsgArchive = 519,
  kMsgDeleted = 520,
  kMsgCannotHandle = 521,
  kMsgCureFailed = 522,
  kMsgObjectBegins = 523,
  kMsgCannotOpen = 1024,        // path of a base or set file
  kMsgBaseCorrupted = 1026,     // path
  kMsgKernelMissing = 1027,     // procedure name
  kMsgLinkFailed = 1029,        // BaseLoadProgress
  kMsgSymbolRedefined = 1030,   // symbol name
  kMsgSymbolUnresolved = 1031,  // symbol name
  kMsgBadRelocation = 1032,     // symbol name
  kMsgCheckSignature = 2048,    // path; answer a SignatureResult, 0 verified
  kMsgBaseSignatureFailed = 2049,
  kMsgSetSignatureFailed = 2050,
  kMsgRetryBaseOpen = 2054,
  kMsgRetrySetOpen = 2055,
  kMsgEntryExamined = 4113,  // EngineWorkArea
  kMsgUnpackedObject = 4114,
  kMsgExtractedEntry = 4115,
};

// Signature answers of message 2048 that count as "cannot open".
constexpr std::int32_t kSignatureCannotOpen1 = -1007;
constexpr std::int32_t kSignatureCannotOpen2 = -1011;

struct BaseDate {
  std::uint16_t year;
  std::uint8_t month;
  std::uint8_t day;
};

// Progress and statistics of one base load, passed with messages 264 and 1029.
struct BaseLoadProgress {
  std::uint32_t current_size;
  std::uint32_t current_done;
  std::uint32_t all_done;
  std::uint32_t names;
  std::uint32_t records;
  const char* current_path;
  const char* set_file_path;
  std::uint32_t records_per_type[8];
  std::uint32_t bases_with_header;
  BaseDate newest_date;
  BaseDate current_date;
};
static_assert(offsetof(BaseLoadProgress, current_path) == 20);
static_assert(offsetof(BaseLoadProgress, records_per_type) == 28);
static_assert(offsetof(BaseLoadProgress, newest_date) == 64);
static_assert(sizeof(BaseLoadProgress) == 72);

// The kernel procedures that the bases define; all are cdecl and return a 32-bit integer.
using DoStdJumpFn = std::int32_t (*)(std::uint8_t* buffer, std::uint8_t a, std::uint16_t b,
                                     std::uint16_t c, std::uint16_t d);
using IsProgramFn = std::int32_t (*)(void* work_area, char* ext);
using GetFirstEntryFn = std::int32_t (*)();
using GetNextEntryFn = std::int32_t (*)();
using CureStdFileFn = std::int32_t (*)(std::uint8_t method, std::uint16_t v1, std::uint16_t v2,
                                       std::uint16_t v3, std::uint16_t v4, std::uint16_t v5);
using CureStdSectorFn = std::int32_t (*)(std::uint8_t method, std::uint16_t v1, std::uint16_t v2,
                                         std::uint8_t v3);
using GetArchOffsFn = std::int32_t (*)();

// The seven kernel slots, in slot order.
struct KernelProcedures {
  DoStdJumpFn do_std_jump;          // _DoStdJump
  IsProgramFn is_program;           // _IsProgram
  GetFirstEntryFn get_first_entry;  // _GetFirstEntry
  GetNextEntryFn get_next_entry;    // _GetNextEntry
  CureStdFileFn cure_std_file;      // _CureStdFile
  CureStdSectorFn cure_std_sector;  // _CureStdSector
  GetArchOffsFn get_arch_offs;      // _GetArchOffs: null when the bases lack it
};

constexpr int kKernelSlotCount = 7;
// The public names of the kernel procedures, in slot order.
inline constexpr const char* kKernelProcedureNames[kKernelSlotCount] = {
    "_DoStdJump",   "_IsProgram",     "_GetFirstEntry", "_GetNextEntry",
    "_CureStdFile", "_CureStdSector", "_GetArchOffs"};

constexpr int kRecordBucketCount = 4096;
// The output buffer of EngineFullName holds this many bytes.
constexpr std::size_t kFullVirusNameSize = 503;

// The one engine instance of a process.
struct ScanEngine {
  PointerArray* base_list;       // BaseFile*, in set-file order
  std::int32_t built;            // 1 when construction obtained all its lists
  PointerArray* exclude_masks;   // folded name masks (char*)
  PointerArray* user_masks;      // folded name masks (char*)
  volatile std::int32_t stop;    // non-zero asks every loop to end; set from signal handlers
  PointerArray* record_buckets;  // kRecordBucketCount arrays of whole-file records, or null
  BaseFile* current_base;        // the base whose records are being matched
  char* set_file_path;           // the path of the last load ("" until then)
  KernelProcedures kernel;
  PointerArray symbols;  // the global symbol table (EngineSymbol*)
  EngineWorkArea work_area;
  // Engine state of our own after the fixed fields: the whole-file records of the buckets grouped
  // by value (built on first use after the buckets change), or null.
  WholeFileIndex* whole_file_index;
};

// The engine of the process and its work area; both null while no engine exists.
extern ScanEngine* g_scan_engine;
extern EngineWorkArea* g_work_area;
// The process-wide progress block of base loading (zeroed at the start of each load).
extern BaseLoadProgress g_base_load_progress;
// Set by EngineSetListNames: base loading sends each virus name as message 272.
extern std::int32_t g_list_names;

// Puts `address` into kernel slot `slot` (0 to 6). A null address puts the stub into slots 0 to 5
// and null into slot 6.
void SetKernelProcedure(ScanEngine* engine, int slot, void* address);
// Puts the stub into all seven slots (a new instance).
void ResetKernelProcedures(ScanEngine* engine);
// True when slot `slot` holds the stub.
bool KernelSlotHoldsStub(const ScanEngine* engine, int slot);

// Replaces the engine's recorded set-file path by a copy of `path` (null: ""); false when short of
// memory (the old path stays).
[[nodiscard]] bool EngineSetSetFilePath(ScanEngine* engine, const char* path);

// The C-level entry points. Every one but EngineInit, EngineVersion, EngineAlloc, EngineFree and
// EngineSetListNames returns 0 at once when no engine exists.
extern "C" {
// The interface version, kEngineVersion.
std::int32_t EngineVersion();
// Destroys an existing engine, builds a new one and publishes it. Returns 1, or 0 when it could not
// be built.
[[nodiscard]] std::int32_t EngineInit();
// Destroys the engine (bases, symbols, buckets, masks, page cache). Returns 1.
std::int32_t EngineDone();
// Loads the bases that the set file at `set_file_path` names, replacing loaded ones (null: unload
// only, result 1). 0 without an engine; the codes that tell a complete load from a failed one are
// listed with the loader.
std::int32_t EngineLoadBases(const char* set_file_path);
// Scans (and as the mode and the host say, cures or deletes) one object. Returns the stop flag, or
// 1 for an unknown object type.
std::int32_t EngineProcessObject(ScanObject* object);
// Opens the file named by `object`, reads its header and walks to the first entry whose sub-type
// shares a bit with `sub_type_mask`. Returns 0, or 1 with result bit 0x10000 when it cannot be
// opened.
std::int32_t EngineFindEntry(ScanObject* object, std::uint8_t sub_type_mask);
// Stores the stop flag; returns `value`.
std::int32_t EngineSetStop(std::int32_t value);
// Writes the full dotted name of `virus_name` into `out` (at least kFullVirusNameSize bytes);
// returns `out`.
char* EngineFullName(char* out, const char* virus_name);
// Appends a folded copy of `mask` to the user-mask list; null or "" empties it. Returns the count.
std::int32_t EngineSetUserMasks(const char* mask);
// The same for the exclude-mask list.
std::int32_t EngineSetExcludeMasks(const char* mask);
// A block of at least `byte_count` bytes from HostAlloc; null on failure.
void* EngineAlloc(std::uint32_t byte_count);
// Frees a block of EngineAlloc; null is allowed.
void EngineFree(void* block);
// Sets the list-mode flag of base loading.
void EngineSetListNames(std::int32_t flag);
}

// A second engine for replacing the bases: a host builds it, loads the new bases into it with
// LoadBaseSet and publishes it only when that load succeeded, so a failed reload keeps the bases
// in use.
// Builds an engine that is not the engine of the process; null when it cannot be built.
[[nodiscard]] ScanEngine* EngineCreateUnpublished();
// Makes `engine` the engine of the process (with its work area); the name-mask lists of the engine
// it replaces move over to it. Returns the replaced engine (null when there was none), which the
// caller destroys with EngineDestroyUnpublished.
[[nodiscard]] ScanEngine* EnginePublish(ScanEngine* engine);
// Destroys an engine that is not published (null: nothing).
void EngineDestroyUnpublished(ScanEngine* engine);
