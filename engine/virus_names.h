// Virus names (full dotted names from a names text) and the engine's name-mask lists.
#pragma once

#include <cstdint>

class PointerArray;
struct ScanEngine;

// Writes the full dotted name of the names-text line at `name` into `out` (kFullVirusNameSize
// bytes); null gives "". Returns `out`.
char* MakeFullVirusName(ScanEngine* engine, char* out, const char* name);

// Appends a folded copy of a non-empty `mask` to `list`; null or "" frees every mask of the list.
// Returns the list's count (0 for a null list or when the copy cannot be made and the list is
// empty).
std::int32_t SetMaskList(ScanEngine* engine, const char* mask, PointerArray* list);

// 1 when the current object (the work area's ScanObject) is to be scanned by its mode and the
// engine's mask lists: excluded names give 0; in file-mask mode 3 the user masks decide.
std::int32_t MatchObjectMasks(ScanEngine* engine, const char* name);

// 1 when a mask of `list` matches: the folded full object name begins with the mask, or
// WildcardMatch(folded `name`, mask) is 1. 0 for an empty or missing list.
std::int32_t MatchMaskList(ScanEngine* engine, const char* name, const PointerArray* list);

// 1 when `name` matches the shell-style `pattern` (*, ?, [set], [!set], \ escapes), else 0.
std::int32_t WildcardMatch(const char* name, const char* pattern);
