/*
 * Opens, reopens and closes the disk file behind a scan object, and holds the path to the same
 * regular file throughout. A recording open stores device and inode in the FileScan, and a later
 * open must find the same pair. The handle in use sits in the engine's work area, while a handle
 * that came with the object is passed through and not closed here.
 */
#include "engine/object_file.h"

#include <sys/stat.h>

#include "engine/cached_file.h"
#include "engine/engine.h"
#include "engine/host_file.h"

ExpectedFile& TopLevelFileExpected() {
  static ExpectedFile expected;
  return expected;
}

bool ValidHandle(CachedFile* file) { return file != nullptr && file != CachedNoFile(); }

CachedFile* OpenObjectPath(const char* path, bool writable, FileScan* scan, bool record,
                           bool* not_regular) {
  *not_regular = false;
  std::uint32_t mode = HostFileMode(path);
  // A mode of 0 gives no type to judge, so the open below decides.
  if (mode != 0 && !S_ISREG(mode)) {
    *not_regular = true;
    return CachedNoFile();
  }
  CachedFile* file = CachedFileOpen(path, writable ? kHostAccessReadWrite : kHostAccessRead, 0,
                                    nullptr, kHostOpenExisting, 0, nullptr);
  if (!ValidHandle(file)) return CachedNoFile();
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t opened_mode = 0;
  bool on_disk = HostFileIdentity(file->host, &device, &inode, &opened_mode);
  // The type is tested again on the open handle, because the path may have come to name something
  // else between the mode query and the open.
  if (on_disk && !S_ISREG(opened_mode)) {
    CachedFileClose(file);
    *not_regular = true;
    return CachedNoFile();
  }
  const ExpectedFile& expected = TopLevelFileExpected();
  if (record && expected.known &&
      (!on_disk || device != expected.device || inode != expected.inode)) {
    CachedFileClose(file);
    return CachedNoFile();
  }
  if (record) {
    scan->opened_by_path = true;
    scan->has_identity = on_disk;
    scan->device = device;
    scan->inode = inode;
  } else if (on_disk != scan->has_identity ||
             (on_disk && (device != scan->device || inode != scan->inode))) {
    CachedFileClose(file);
    return CachedNoFile();
  }
  return file;
}

const char* ObjectPath(const ScanObject* object) {
  return object->temporary_path != nullptr ? object->temporary_path : object->name;
}

bool CloseObjectFile(ScanEngine* engine, ScanObject* object) {
  EngineWorkArea& area = engine->work_area;
  bool closed = true;
  if (object->open_handle == nullptr && ValidHandle(area.object_handle) &&
      area.object_handle != object->open_handle) {
    closed = CachedFileClose(area.object_handle) == 1;
  }
  // The handle is dropped even when the close failed, so that no later step uses it.
  if (object->open_handle == nullptr) area.object_handle = nullptr;
  return closed;
}

bool ReopenObjectFile(ScanEngine* engine, ScanObject* object, FileScan* scan, bool writable) {
  EngineWorkArea& area = engine->work_area;
  if (object->open_handle != nullptr) {
    area.object_handle = object->open_handle;
    return true;
  }
  // The old handle goes first, as the assignment below would lose it.
  CloseObjectFile(engine, object);
  bool not_regular = false;
  CachedFile* file = OpenObjectPath(ObjectPath(object), writable, scan, false, &not_regular);
  area.object_handle = ValidHandle(file) ? file : nullptr;
  return ValidHandle(file);
}
