// Loading a base set: the set file, its base files in order, the kernel procedures.
#pragma once

#include <cstdint>

struct CachedFile;
struct ScanEngine;

// Results of LoadBaseSet (and EngineLoadBases).
constexpr std::int32_t kBasesLoaded = 1;       // every base loaded and linked, kernel complete;
                                               // also the result for a null path (unload only)
constexpr std::int32_t kBasesNotLoaded = -1;   // no base loaded (set file missing or refused,
                                               // every base missing or damaged, stopped early)
constexpr std::int32_t kBasesIncomplete = -2;  // some bases loaded, but a listed base was not
                                               // used, a module did not link, or a kernel
                                               // procedure is missing

// Bases are read into memory whole; a larger base file is refused as damaged.
constexpr std::uint32_t kMaxBaseFileSize = 256u << 20;

// Unloads every base, then loads the bases that the set file names (null: unload only). Returns
// one of the results above.
std::int32_t LoadBaseSet(ScanEngine* engine, const char* set_file_path);

// Destroys every base (last first), puts the stub into kernel slots 1 to 6 and clears slot 7.
void UnloadBases(ScanEngine* engine);

// Reads one set-file line (ended by '\n', '\r' or a zero byte; one following '\r' or '\n' is
// consumed too) into `buffer`, at most `buffer_size` - 1 characters (a longer line is continued by
// the next call). Returns the number of bytes consumed, 0 at the end of the file.
std::uint32_t ReadSetFileLine(char* buffer, std::uint32_t buffer_size, CachedFile* file);

// The bytes that the loader read of the file named by message 2048, valid while the host answers
// that message (null otherwise). A host checks the signature of these bytes, which are the bytes
// the loader then parses, instead of opening the file a second time.
struct EngineFileImage {
  const char* path;
  const std::uint8_t* data;
  std::uint32_t size;
};
const EngineFileImage* EngineImageUnderCheck();
