// Object processing: the one scanning routine behind EngineProcessObject. Files are opened, their
// entry points walked and matched, packed files unpacked and archives extracted into temporary
// files that are scanned as nested objects; sectors and memory are handed to sector_object.h.
#pragma once

#include <cstdint>

struct FileScan;
struct ScanEngine;
struct ScanObject;

// The text of the suspicion given to an object whose unpacking or extraction went out of bounds.
inline constexpr const char kMailBombName[] = "Mail Bomb";

// Processes one object (the body of EngineProcessObject). Returns the stop flag, or 1 for an
// unknown object type.
std::int32_t ProcessObject(ScanEngine* engine, ScanObject* object);

// Runs the unpackers over the current object; 1 when one produced and scanned an image.
int UnpackObject(ScanEngine* engine, ScanObject* object, FileScan* scan);
// Runs the extractors; 1 when one handled the object.
int ExtractObject(ScanEngine* engine, ScanObject* object, FileScan* scan);
