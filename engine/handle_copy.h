// Copies of an engine file: over another open engine file, or over a named file (a packed file
// written over with its cured image).
#pragma once

#include <cstdint>

struct CachedFile;

// The file a copy may write over: with `known` set it must still be this device and inode.
struct ExpectedFile {
  bool known = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// Writes the whole of `from` over `to` from its start, in 4,096-byte pieces; `to` keeps any
// bytes past the copied length. Returns true, or false when a read or a write fails or falls
// short.
[[nodiscard]] bool CopyHandleToHandle(CachedFile* from, CachedFile* to);

// Writes the whole contents of `from` over the file `path` from its start, in 4,096-byte pieces:
// the file is opened for writing, created (mode 0600) when missing and never truncated, so bytes
// past the copied length stay. With `expected` the file must exist and be a regular file, and
// when `expected->known` still that device and inode: a file put in the scanned file's place is
// left alone. Returns 1, or 0 when `from` is not a valid handle, the file cannot be opened or is
// not the expected one, or a read, a write or the final write-back fails.
[[nodiscard]] int CopyHandleToFile(CachedFile* from, const char* path,
                                   const ExpectedFile* expected = nullptr);
