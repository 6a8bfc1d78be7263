// Tree files read through FileCalls.
#include "signature/tree_file.h"

#include <cstring>

#include "signature/file_calls.h"

namespace {

// The context is the address of the caller's handle, so that variable must stay alive and open
// while the tree loads. A successful read of 0 bytes is passed on as the end.
int ReadFromFile(void* context, uint8_t* buffer, int size) {
  uint32_t done = 0;
  if (FileRead(*static_cast<FileHandle*>(context), buffer, static_cast<uint32_t>(size), &done,
               nullptr) == 0) {
    return -1;
  }
  return static_cast<int>(done);
}

// The open file's size; false for a file the loader cannot take (over 4 GB or unknown).
bool SizeOf(FileHandle handle, uint64_t* size) {
  uint32_t high = 0;
  uint32_t low = FileSize(handle, &high);
  if (high != 0) return false;
  *size = low;
  return true;
}

}  // namespace

// The file is opened only once the arguments and allocators are known to be usable, and it is
// closed whether or not the load succeeds.
int LoadTreeFile(const char* path, TreeNode** root) {
  if (root == nullptr || !TreeAllocatorsSet()) return 0;
  FileHandle handle = FileOpen(path, kFileAccessRead, 1, nullptr, kFileOpenExisting, 0, kNoFile);
  if (handle == kNoFile) return 0;
  uint64_t size = 0;
  int ok = 0;
  if (SizeOf(handle, &size)) {
    TreeSource source{ReadFromFile, &handle, size};
    ok = LoadTreeFromSource(source, root);
  }
  (void)FileClose(handle);
  return ok;
}

// On a wrong magic the result is 0, but *header has already been filled. *text is set only on
// success; the caller then owns the bytes.
int ReadTreeFileHeader(const char* path, TreeFileHeader* header, char** text) {
  if (header == nullptr || !TreeAllocatorsSet()) return 0;
  if (text != nullptr) *text = nullptr;
  FileHandle handle = FileOpen(path, kFileAccessRead, 1, nullptr, kFileOpenExisting, 0, kNoFile);
  if (handle == kNoFile) return 0;
  uint8_t head[6];
  uint32_t done = 0;
  int ok = 0;
  if (FileRead(handle, head, sizeof(head), &done, nullptr) != 0 && done == sizeof(head)) {
    header->magic = uint32_t{head[0]} | (uint32_t{head[1]} << 8) | (uint32_t{head[2]} << 16) |
                    (uint32_t{head[3]} << 24);
    header->header_length = static_cast<uint16_t>(head[4] | (head[5] << 8));
    if (header->magic == kTreeFileMagic) {
      auto* bytes = static_cast<char*>(TreeBufferAllocate(size_t{header->header_length} + 1));
      // A read can succeed with fewer bytes than asked, so the count is compared too. This catches
      // a header length that runs past the end of the file.
      if (bytes != nullptr && FileRead(handle, bytes, header->header_length, &done, nullptr) != 0 &&
          done == header->header_length) {
        bytes[header->header_length] = 0;
        ok = 1;
        if (text != nullptr) {
          *text = bytes;
          // Ownership has moved to the caller, so the release below must not see the pointer.
          bytes = nullptr;
        }
      }
      TreeBufferRelease(bytes);
    }
  }
  (void)FileClose(handle);
  return ok;
}
