// FileOpen, FileRead, FileWrite, FileClose and FileSize (signature/file_calls.h) over the engine's
// host-layer file services: the handle is the host file handle, the access and disposition codes
// are passed on as they are, so the signature library also sees the engine's memory files.
#include <cstdint>

#include "engine/host_file.h"
#include "signature/file_calls.h"

namespace {

// Handles and host file pointers are both 32 bits wide; HostNoFile() is kNoFile.
static_assert(sizeof(FileHandle) == sizeof(HostFileHandle));

HostFileHandle ToHost(FileHandle handle) {
  return reinterpret_cast<HostFileHandle>(static_cast<std::intptr_t>(handle));
}

FileHandle FromHost(HostFileHandle handle) {
  if (!HostFileValid(handle)) return kNoFile;
  return static_cast<FileHandle>(reinterpret_cast<std::intptr_t>(handle));
}

}  // namespace

FileHandle FileOpen(const char* name, uint32_t access, uint32_t share_mode, void* security,
                    uint32_t disposition, uint32_t attributes, FileHandle /*template_file*/) {
  return FromHost(
      HostFileOpen(name, access, share_mode, security, disposition, attributes, nullptr));
}

int FileRead(FileHandle handle, void* buffer, uint32_t count, uint32_t* done, void* reserved) {
  if (handle == kNoFile) return 0;
  uint32_t got = 0;
  std::int32_t ok = HostFileRead(ToHost(handle), buffer, count, &got, reserved);
  if (done != nullptr) *done = ok != 0 ? got : 0;
  return ok != 0 ? 1 : 0;
}

int FileWrite(FileHandle handle, const void* buffer, uint32_t count, uint32_t* done,
              void* reserved) {
  if (handle == kNoFile) return 0;
  uint32_t put = 0;
  std::int32_t ok = HostFileWrite(ToHost(handle), buffer, count, &put, reserved);
  if (done != nullptr) *done = ok != 0 ? put : 0;
  return ok != 0 ? 1 : 0;
}

int FileClose(FileHandle handle) {
  if (handle == kNoFile) return 0;
  return HostFileClose(ToHost(handle)) != 0 ? 1 : 0;
}

uint32_t FileSize(FileHandle handle, uint32_t* high) {
  if (high != nullptr) *high = 0;
  if (handle == kNoFile) return 0;
  return HostFileSize(ToHost(handle), high);
}
