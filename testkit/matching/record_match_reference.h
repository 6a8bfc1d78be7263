// The reference matcher of the tests: the plain form of record matching and of the whole-file
// pass, which reads every record field by field wherever it is tried. The differential tests and
// the fuzz target hold the engine's indexed matcher to its results.
#pragma once

#include <cstdint>

struct ScanEngine;
struct ScanObject;

// As MatchRecords: the first matching record of `type` over all bases, with the same flags, names
// and messages.
const std::uint8_t* ReferenceMatchRecords(ScanEngine* engine, int type);

// As CheckExemptions.
int ReferenceCheckExemptions(ScanEngine* engine);

// As WholeFileScan.
int ReferenceWholeFileScan(ScanEngine* engine, ScanObject* object);
