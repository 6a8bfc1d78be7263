// The five file calls through which the signature and data-tree library reads files.
// Each program supplies them, bound by name at link time: it links one of two object libraries,
// the POSIX adapters (signature/file_calls) or the engine host layer's file services
// (engine/file_calls) in the scanning programs. A program without them does not link; one with
// both does not link either.
#pragma once

#include <cstdint>

// A file handle; kNoFile stands for no file.
using FileHandle = int32_t;
constexpr FileHandle kNoFile = -1;

// Access codes: read, write; anything else means read and write.
constexpr uint32_t kFileAccessRead = 0x80000000u;
constexpr uint32_t kFileAccessWrite = 0x40000000u;

// Disposition codes.
constexpr uint32_t kFileCreateNew = 1;
constexpr uint32_t kFileCreateAlways = 2;
constexpr uint32_t kFileOpenExisting = 3;
constexpr uint32_t kFileOpenAlways = 4;
constexpr uint32_t kFileTruncateExisting = 5;

// Opens `name`; share mode, security, attributes and template are accepted and ignored.
// Returns a handle, or kNoFile when the file cannot be opened.
FileHandle FileOpen(const char* name, uint32_t access, uint32_t share_mode, void* security,
                    uint32_t disposition, uint32_t attributes, FileHandle template_file);
// Reads up to `count` bytes. Returns 1 with *done = bytes read (0 at the end of the file),
// 0 on failure with *done = 0, 0 for kNoFile (*done untouched).
int FileRead(FileHandle handle, void* buffer, uint32_t count, uint32_t* done, void* reserved);
// Writes `count` bytes; results as FileRead.
int FileWrite(FileHandle handle, const void* buffer, uint32_t count, uint32_t* done,
              void* reserved);
// Returns 1 when closed; 0 for kNoFile or a failed close.
int FileClose(FileHandle handle);
// Returns the low 32 bits of the size (the high part into *high when asked for);
// 0 for kNoFile or when the size cannot be had.
uint32_t FileSize(FileHandle handle, uint32_t* high);

// The program's table of file calls, in the order open, close, read, write, size.
struct FileCallTable {
  FileHandle (*open)(const char*, uint32_t, uint32_t, void*, uint32_t, uint32_t, FileHandle);
  int (*close)(FileHandle);
  int (*read)(FileHandle, void*, uint32_t, uint32_t*, void*);
  int (*write)(FileHandle, const void*, uint32_t, uint32_t*, void*);
  uint32_t (*size)(FileHandle, uint32_t*);
};

// The program's table of file calls, filled by RegisterFileCalls.
FileCallTable& ProgramFileCalls();

// Records the five calls the program linked in its table of file calls, at start-up; returns 1.
int RegisterFileCalls();
