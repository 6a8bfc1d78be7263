// Base records and matching: the record tests, the prefix checksum tables, the matchers per record
// type, the jump walk, the exemption check and the whole-file pass over the record buckets.
#pragma once

#include <cstdint>

struct EngineWorkArea;
struct ScanEngine;
struct ScanObject;

constexpr std::uint16_t kNoModule = 0xFFFF;
constexpr int kPrefixTableSize = 257;
// Jump records compare at most this many bytes.
constexpr std::uint8_t kMaxJumpPattern = 64;

// Fills `table` (257 entries): entry k is the checksum of the first k of the 256 `bytes`.
void BuildPrefixTable(const std::uint8_t* bytes, std::uint32_t* table);

// Rebuilds the three prefix tables (of _Header, _Page_A and _Page_B) from the work area.
void BuildPrefixTables(const EngineWorkArea* work_area);

// The prefix table for work-area offset 0, 1024 or 2048; null for any other offset.
const std::uint32_t* PrefixTableAt(std::uint32_t offset);

// Appends a type-4 record to bucket (value AND 0xFFF) when it is a whole-file record. Returns 1
// when it was bucketed, else 0 (also without buckets).
int AddToBuckets(ScanEngine* engine, const std::uint8_t* record);

// Empties all record buckets (the records belong to the bases).
void ClearRecordBuckets(ScanEngine* engine);

// The first matching record of `type` (2 to 7) over all bases in list order, making each base the
// current base before its records are tried; null when none matches. Other types set bit 0x40 in
// _RFlags and find nothing. Types 3 and 4 set the virus name, or a warning, of the work area's
// ScanObject; type 5 finds suspicion records.
const std::uint8_t* MatchRecords(ScanEngine* engine, int type);

// The heuristic records; 1 when a suspicion record matched (name set, bit 0x4 in _RFlags).
int RunHeuristics(ScanEngine* engine);

// The jump walk over the type-1 records of all bases against `buffer`: the first non-zero answer,
// else 0.
std::int32_t RunJumpRecords(ScanEngine* engine, std::uint8_t* buffer);

// 1 when an exemption record (type 5 with a second length) declares the object clean (bits 0x4 and
// 0x8 of _RFlags are then cleared), else 0.
int CheckExemptions(ScanEngine* engine);

// The redundant pass: every position of the object against the bucketed records. Returns 1 after a
// match (virus name set, messages 514 and 263), else 0 (also when stopped).
int WholeFileScan(ScanEngine* engine, ScanObject* object);

// The name pointer held in a record's name field (after loading).
const char* RecordName(const std::uint8_t* record, int type);
