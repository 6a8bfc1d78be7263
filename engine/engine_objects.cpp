// The entry points of object processing: EngineProcessObject and EngineFindEntry.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "engine/cached_file.h"
#include "engine/engine.h"
#include "engine/engine_services.h"
#include "engine/host_file.h"
#include "engine/object_process.h"

extern "C" {

std::int32_t EngineProcessObject(ScanObject* object) {
  if (g_scan_engine == nullptr || object == nullptr) return 0;
  return ProcessObject(g_scan_engine, object);
}

// Opens the object, reads its header and walks its entries until one has a sub type in the mask.
// Returns 1 when the object cannot be opened or read; 0 covers everything else, a missing engine
// included, so the caller learns what was found from the work area.
std::int32_t EngineFindEntry(ScanObject* object, std::uint8_t sub_type_mask) {
  ScanEngine* engine = g_scan_engine;
  if (engine == nullptr || object == nullptr) return 0;
  EngineWorkArea& area = engine->work_area;
  // Must come before the memset, which wipes the save_stack pointer and would leak the saved
  // blocks.
  FreeSaveStack(engine);
  std::memset(&area, 0, sizeof area);
  area.scan_object = object;
  area.area_owner = engine;
  area.disk = object->disk;
  area.drive = object->drive;
  area.object_type = object->object_type;
  object->name[sizeof object->name - 1] = '\0';
  char* file_part = nullptr;
  std::uint32_t mode = HostFileMode(object->name);
  CachedFile* file = CachedNoFile();
  // Only a regular file is opened (a FIFO or a device never blocks the caller).
  if (HostFullPathName(object->name, kFullNameSize, area.full_name, &file_part) != 0 &&
      (mode == 0 || S_ISREG(mode))) {
    file = CachedFileOpen(object->name, kHostAccessRead, 0, nullptr, kHostOpenExisting, 0, nullptr);
  }
  std::uint32_t opened_mode = 0;
  // The type is asked again of the opened file, since the path may have come to name something
  // else after the first check.
  if (file != CachedNoFile() && HostFileIdentity(file->host, nullptr, nullptr, &opened_mode) &&
      !S_ISREG(opened_mode)) {
    CachedFileClose(file);
    file = CachedNoFile();
  }
  if (file == CachedNoFile()) {
    object->result |= ScanResultFlags::kCannotOpen;
    return 1;
  }
  area.name = file_part != nullptr ? file_part : area.full_name;
  // For "a.tar.gz" the extension is ".gz"; without a dot it points at the terminating zero, so it
  // is never null.
  char* dot = std::strrchr(area.name, '.');
  area.ext = dot != nullptr ? dot : area.name + std::strlen(area.name);
  area.object_handle = file;
  std::uint32_t length = CachedFileSize(file);
  area.file_length = length != kCachedFileFailed ? length : 0;
  std::uint32_t got = 0;
  if (CachedFileRead(file, area.header, 64, &got, nullptr) == 0) {
    CachedFileClose(file);
    area.object_handle = nullptr;
    object->result |= ScanResultFlags::kCannotOpen;
    return 1;
  }
  // 255 shares a bit with every nonzero mask, so the search ends at once unless the kernel has
  // stored another sub type.
  area.sub_type = 255;
  if (engine->kernel.get_first_entry() != 0 && sub_type_mask != 0) {
    while ((area.sub_type & sub_type_mask) == 0 && engine->stop == 0 &&
           engine->kernel.get_next_entry() != 0) {
    }
  }
  CachedFileClose(file);
  area.object_handle = nullptr;
  return 0;
}

}  // extern "C"
