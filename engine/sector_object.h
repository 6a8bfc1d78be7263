// Processing of sector objects (master boot records, boot sectors) and of the memory object. The
// file branch of EngineProcessObject hands these object types over; the work area is already set
// up (area_owner, scan_object, object_type, disk, drive) and message 523 has been sent.
#pragma once

#include <cstdint>

struct ScanEngine;
struct ScanObject;

// Scans (and as the mode and the host say, cures) the boot sector or master boot record named by
// `object` (object_type kObjectBootSector or kObjectMasterBootRecord). ORs result bits into
// object->result and sends the result messages; does not send 512. Returns the stop flag.
std::int32_t ProcessSectorObject(ScanEngine* engine, ScanObject* object);

// The same for the memory object (object_type kObjectMemory).
std::int32_t ProcessMemoryObject(ScanEngine* engine, ScanObject* object);
