// The file of a file object: opening it by path (only the regular file that was scanned), opening
// it again for a cure, closing it, and the state one file object keeps while it is processed.
#pragma once

#include <cstdint>

#include "engine/handle_copy.h"

struct CachedFile;
struct ScanEngine;
struct ScanObject;

// The state of one file object while it is processed (not kept in the work area).
struct FileScan {
  std::uint32_t passes = 0;  // passes that reached the entry walk
  std::uint32_t entry = 0;   // index of the current entry point in this pass
  bool sector_records_tried = false;
  bool exempt = false;
  const std::uint8_t* first_unpacker = nullptr;
  std::int32_t archive_offset = -1;
  bool reported = false;
  std::uint32_t cures = 0;  // successful cures of this object
  // The file that was opened (top-level objects opened by name): cures and deletions act on it
  // only while the path still names the same file.
  bool opened_by_path = false;  // opened by the engine, not through a host's handle
  bool has_identity = false;    // a disk file whose device and inode are known
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// The file the host opened and checked before it hands a top-level object over by its path (known
// false: none). The engine's first open of the object must find that very file, so that a link
// or another file put in its place since is not read, cured or deleted instead; the object then
// cannot be opened.
ExpectedFile& TopLevelFileExpected();

// Successful cures after which a file that is still found infected counts as "disinfection failed".
constexpr std::uint32_t kMaxCurePasses = 3;

// True for a handle that names an open file.
bool ValidHandle(CachedFile* file);

// Opens `path` for the object. Only a regular file is taken. With `record` the opened file's
// identity is noted in `scan`; otherwise it must equal the noted one. `*not_regular` tells a
// refused file type from a failed open. CachedNoFile() when it cannot be opened.
CachedFile* OpenObjectPath(const char* path, bool writable, FileScan* scan, bool record,
                           bool* not_regular);

// Opens the object's file again: read-write (`writable`) or read-only, and only when the path still
// names the regular file that was scanned. The work area's object handle becomes the new handle.
// False when it cannot be opened (the handle is then CachedNoFile()).
bool ReopenObjectFile(ScanEngine* engine, ScanObject* object, FileScan* scan, bool writable);
// Closes the object's file unless it came with an open handle. False when its written pages or
// changed size could not be put into the file.
bool CloseObjectFile(ScanEngine* engine, ScanObject* object);
// The path that the engine opens for `object`: its temporary path when set, else its name.
const char* ObjectPath(const ScanObject* object);
