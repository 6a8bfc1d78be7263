// Curing and deletion: the action on an infected object, cures through base code, deletion of
// files and the cure of an archive as a whole.
#pragma once

#include <cstdint>

struct FileScan;
struct ObjectModule;
struct ScanEngine;
struct ScanObject;

// Actions on an infected object.
constexpr std::int32_t kActionLeave = 0;
constexpr std::int32_t kActionDisinfect = 1;
constexpr std::int32_t kActionDelete = 2;

// Cure answers of base code.
constexpr std::int32_t kCureCured = 3;
constexpr std::int32_t kCureStandard = 4;
constexpr std::int32_t kCureAskDelete = 5;
constexpr std::int32_t kCureNotCallable = 12;

// Sets bit 0x1 in _RFlags, ORs _RFlags into the result, sends message 514 and returns the action:
// from the mode (0x1000 leave, 0x2000 disinfect, 0x3000 delete) or, with no action bits, from the
// host's answer to message 263 (any answer but 1 and 2 leaves the object).
std::int32_t DecideAction(ScanEngine* engine, ScanObject* object);

// Cures the current file with the type-4 record that matched (module of the base that matched, or
// _CureStdFile). Returns 0 not cured, 1 cured, 2 delete.
int CureFileRecord(ScanEngine* engine, const std::uint8_t* record);
// Cures the current sector with the type-3 record that matched (module, or _CureStdSector by the
// alternative that fits _Sub_Type; bit 0x100 of _RFlags asks to overwrite). Returns 0 or 1.
int CureSectorRecord(ScanEngine* engine, const std::uint8_t* record);

// What the entry walk does next after a file detection.
enum class InfectedOutcome { kContinue, kRescan, kEndObject };
// Handles a type-4 detection of the current file: decides the action, cures or asks for deletion.
InfectedOutcome HandleInfectedFile(ScanEngine* engine, ScanObject* object, FileScan* scan,
                                   const std::uint8_t* record);

// Cures an archive as a whole through its extractor's cure entry, when an entry could not be
// disinfected. Returns false when it cannot be tried (the archive came with an open handle or the
// extractor has no cure entry).
bool CureArchive(ScanEngine* engine, ScanObject* object, FileScan* scan, ObjectModule* extractor);

// Deletes the file of a finished object whose result asks for deletion (bit 0x100): only at the
// top level and only the file that was scanned.
void DeleteObjectFile(ScanEngine* engine, ScanObject* object, const FileScan* scan);
