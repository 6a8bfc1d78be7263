// The file-reading half of the signature check, kept apart so that programs using only the
// stream check need no file calls.
#include <cstdlib>

#include "signature/file_calls.h"
#include "signature/signed_file.h"

int SignatureFileReader(intptr_t handle, uint8_t* buffer, int size) {
  if (size < 0) return -1;
  uint32_t done = 0;
  if (FileRead(static_cast<FileHandle>(handle), buffer, static_cast<uint32_t>(size), &done,
               nullptr) == 0) {
    return -1;
  }
  return static_cast<int>(done);
}

int CheckFileSignature(const char* path, int mode, const KeyBlock* keys, int key_count,
                       int require_all) {
  FileHandle handle = FileOpen(path, kFileAccessRead, 1, nullptr, kFileOpenExisting, 0, kNoFile);
  if (handle == kNoFile) return kSigCannotOpen;
  auto* buffer = static_cast<uint8_t*>(std::malloc(kSignatureChunkSize));
  if (buffer == nullptr) {
    (void)FileClose(handle);
    return kSigOutOfMemory;
  }
  int rc = CheckSignatureStream(SignatureFileReader, handle, buffer, kSignatureChunkSize, nullptr,
                                mode, keys, key_count, require_all);
  std::free(buffer);
  (void)FileClose(handle);
  return rc;
}
