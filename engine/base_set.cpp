/*
 * Unloads the engine's current bases and loads the ones a set file names. The set file and then
 * each base are read whole into memory, shown to the host for a signature answer, and parsed from
 * those same bytes. Kernel procedures are looked up after the last base, because they are found in
 * the engine's symbol table. One failed base does not end the load; it only lowers the final
 * result. The image under check is file-wide state that is set just while the host answers.
 */
#include "engine/base_set.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "engine/base_checksum.h"
#include "engine/base_file.h"
#include "engine/cached_file.h"
#include "engine/engine.h"
#include "engine/host_file.h"
#include "engine/record_match.h"
#include "engine/symbol_table.h"

namespace {

constexpr std::uint32_t kPathBufferSize = 512;
constexpr std::uint32_t kMaxSetFileSize = 1u << 20;

// Borrows the caller's path and data without owning them, so it must not outlive the message it is
// set for.
EngineFileImage g_image_under_check{};
bool g_image_valid = false;

// Reads `path` whole, asking the host (`retry_code`) whether to try again while it cannot be
// opened.
bool ReadWithRetry(const char* path, std::uint32_t max_size, std::int32_t retry_code,
                   HostFileImage* image) {
  for (;;) {
    std::int32_t result = HostReadWholeFile(path, max_size, image);
    if (result == kHostReadOk) return true;
    // Only a failed open is worth asking about; any other read failure returns at once.
    if (result != kHostReadCannotOpen || HostMessage(retry_code, path) == 0) return false;
  }
}

// Message 2048 for `path`, with the bytes that were read of it at hand for the host.
std::int32_t AskSignature(const char* path, const HostFileImage& image) {
  g_image_under_check = EngineFileImage{path, image.data, image.size};
  // A file that could not be read is still put to the host, but EngineImageUnderCheck then returns
  // null.
  g_image_valid = image.data != nullptr;
  std::int32_t answer = HostMessage(kMsgCheckSignature, path);
  g_image_valid = false;
  g_image_under_check = EngineFileImage{};
  return answer;
}

bool CannotOpen(std::int32_t answer) {
  return answer == kSignatureCannotOpen1 || answer == kSignatureCannotOpen2;
}

// The full paths of the bases that the set file names, in order.
bool ListBases(const HostFileImage& image, char* buffer, std::uint32_t folder_length,
               PointerArray* paths) {
  CachedFile* file = CachedFileOpenImage(image.data, image.size);
  if (file == CachedNoFile()) return false;
  bool ok = true;
  // Each line is read in directly behind the folder, so `buffer` always holds a full path. With
  // "/b/set.txt" the folder length is 3, and the line "x.dat" turns the buffer into "/b/x.dat".
  // The set file's own name is overwritten.
  char* line = buffer + folder_length;
  // The result counts consumed bytes, not characters, so a blank line gives at least 1 and does
  // not end the loop.
  while (ReadSetFileLine(line, kPathBufferSize - folder_length, file) > 0) {
    if (line[0] == '\0' || line[0] == ';' || line[0] == ' ') continue;
    // A base the set names again (in any case of letters) is loaded once: loaded twice, its
    // records would be counted twice.
    bool named_before = false;
    for (std::int32_t i = 0; i < paths->Count() && !named_before; ++i) {
      named_before = strcasecmp(static_cast<const char*>(paths->Get(i)), buffer) == 0;
    }
    if (named_before) continue;
    char* copy = strdup(buffer);
    // The array takes ownership of the copy only when Add succeeds. Paths added before a failure
    // stay in the array, and the caller still loads them.
    if (copy == nullptr || paths->Add(copy) < 0) {
      std::free(copy);
      ok = false;
      break;
    }
  }
  CachedFileClose(file);
  return ok;
}

void FreePaths(PointerArray* paths) {
  for (std::int32_t i = 0; i < paths->Count(); ++i) std::free(paths->Get(i));
  paths->Clear();
}

// Loads one listed base. Returns false when the host decided to stop the load; `*used` tells
// whether the base was taken.
bool LoadListedBase(ScanEngine* engine, const char* listed, char* buffer, bool* used) {
  *used = false;
  // strncpy writes no terminator when the source fills the space, hence the explicit zero in the
  // last byte.
  std::strncpy(buffer, listed, kPathBufferSize - 1);
  buffer[kPathBufferSize - 1] = '\0';
  HostFileImage image{};
  // The result is not tested: the host is asked either way, and its answer picks the branch below.
  ReadWithRetry(buffer, kMaxBaseFileSize, kMsgRetryBaseOpen, &image);
  HostMessage(kMsgProgress, 0);
  std::int32_t answer = AskSignature(buffer, image);
  bool go_on = true;
  if (CannotOpen(answer)) {
    HostMessage(kMsgCannotOpen, buffer);
  } else if (answer == 0) {
    BaseFile* base = NewBaseFile(engine);
    // The order matters: a base joins the list only once it is built and loaded. From then on the
    // list owns it and UnloadBases destroys it; after a failure at any step it is destroyed here.
    if (base != nullptr && base->built == 1 &&
        LoadBaseFile(base, buffer, image.data, image.size, engine) > 0 &&
        engine->base_list->Add(base) >= 0) {
      *used = true;
    } else {
      DestroyBaseFile(base);
    }
  } else {
    // A zero reply skips this base and continues with the next; any other reply stops the load.
    go_on = HostMessage(kMsgBaseSignatureFailed, buffer) == 0;
  }
  HostFreeFileImage(&image);
  return go_on;
}

// Fills the kernel slots from the global symbol table. Returns false when one of the six
// required procedures is missing.
bool FindKernelProcedures(ScanEngine* engine) {
  bool complete = true;
  for (int slot = 0; slot < kKernelSlotCount; ++slot) {
    void* address = FindSymbol(&engine->symbols, kKernelProcedureNames[slot], false);
    SetKernelProcedure(engine, slot, address);
    // The last slot is optional. The loop runs on after a miss, so every missing required
    // procedure is reported.
    if (address == nullptr && slot < kKernelSlotCount - 1) {
      HostMessage(kMsgKernelMissing, kKernelProcedureNames[slot]);
      complete = false;
    }
  }
  return complete;
}

}  // namespace

// The pointer refers to shared storage that is reset once the message is answered, so a host must
// not keep it.
const EngineFileImage* EngineImageUnderCheck() {
  return g_image_valid ? &g_image_under_check : nullptr;
}

void UnloadBases(ScanEngine* engine) {
  if (engine == nullptr) return;
  // The buckets point into the tables that are about to go.
  ClearRecordBuckets(engine);
  if (engine->base_list != nullptr) {
    PointerArray& bases = *engine->base_list;
    for (std::int32_t i = bases.Count() - 1; i >= 0; --i) {
      auto* base = static_cast<BaseFile*>(bases.Get(i));
      HostMessage(kMsgProgress, 0);
      if (base != nullptr) base->bucketed = 0;
      DestroyBaseFile(base);
    }
    bases.Clear();
  }
  engine->current_base = nullptr;
  for (int slot = 0; slot < kKernelSlotCount; ++slot) SetKernelProcedure(engine, slot, nullptr);
  HostMessage(kMsgStepDone, 0);
}

std::uint32_t ReadSetFileLine(char* buffer, std::uint32_t buffer_size, CachedFile* file) {
  if (buffer == nullptr || buffer_size == 0) return 0;
  std::uint32_t consumed = 0;
  std::uint32_t length = 0;
  buffer[0] = '\0';
  for (;;) {
    char c = 0;
    std::uint32_t got = 0;
    // At the end of the file the read succeeds with zero bytes, so both results are tested.
    if (CachedFileRead(file, &c, 1, &got, nullptr) == 0 || got == 0) break;
    ++consumed;
    if (c == '\n' || c == '\r' || c == '\0') {
      // "\r\n" and "\n\r" end one line.
      char next = 0;
      if (CachedFileRead(file, &next, 1, &got, nullptr) != 0 && got == 1) {
        // Two equal line ends are also taken together: "a\n\nb" gives "a" with 3 bytes consumed,
        // then "b".
        if (next == '\r' || next == '\n') {
          ++consumed;
        } else {
          // The byte belongs to the next line, so the position steps back by one.
          CachedFileSeek(file, -1, nullptr, 1);
        }
      }
      break;
    }
    // With a buffer of 4, "abcdef\n" comes out as "abc", "def" and then an empty line.
    buffer[length++] = c;
    // A line longer than the buffer goes on in the next call.
    if (length + 1 >= buffer_size) break;
  }
  buffer[length] = '\0';
  return consumed;
}

std::int32_t LoadBaseSet(ScanEngine* engine, const char* set_file_path) {
  if (engine == nullptr) return 0;
  // Clears a stop left from earlier work; one raised during this load is seen before the next
  // base.
  engine->stop = 0;
  ClearRecordBuckets(engine);
  std::memset(&g_base_load_progress, 0, sizeof(g_base_load_progress));
  g_base_load_progress.current_path = "";
  g_base_load_progress.set_file_path = set_file_path;
  UnloadBases(engine);
  if (set_file_path == nullptr) return kBasesLoaded;
  if (!EngineSetSetFilePath(engine, set_file_path)) return kBasesNotLoaded;
  // The progress record now refers to the engine's path instead of the caller's argument.
  g_base_load_progress.set_file_path = engine->set_file_path;

  char* full_path = static_cast<char*>(std::calloc(1, kPathBufferSize));
  char* base_path = static_cast<char*>(std::calloc(1, kPathBufferSize));
  PointerArray paths;
  bool complete = true;
  if (full_path == nullptr || base_path == nullptr) {
    complete = false;
  } else {
    char* file_part = nullptr;
    std::uint32_t copied = HostFullPathName(set_file_path, kPathBufferSize, full_path, &file_part);
    HostMessage(kMsgProgress, 0);
    HostFileImage image{};
    if (copied > 0 && file_part != nullptr) {
      ReadWithRetry(full_path, kMaxSetFileSize, kMsgRetrySetOpen, &image);
    }
    std::int32_t answer = AskSignature(full_path, image);
    bool load = true;
    if (CannotOpen(answer)) {
      HostMessage(kMsgCannotOpen, set_file_path);
      // When the host replies 0 to the failed signature, control still falls to the data test
      // below.
      load = false;
    } else if (answer != 0 && HostMessage(kMsgSetSignatureFailed, full_path) != 0) {
      load = false;
    } else if (image.data == nullptr) {
      // The host vouched for a file that could not be read.
      HostMessage(kMsgCannotOpen, set_file_path);
      load = false;
    }
    if (load) {
      // `file_part` is not null here: data exists only if the read ran, and that required a file
      // part.
      auto folder_length = static_cast<std::uint32_t>(file_part - full_path);
      complete = ListBases(image, full_path, folder_length, &paths);
    } else {
      complete = false;
    }
    // The listed paths are separate copies, so the set file's bytes can go before any base loads.
    HostFreeFileImage(&image);

    bool go_on = true;
    for (std::int32_t i = 0; i < paths.Count(); ++i) {
      if (!go_on || engine->stop != 0) {
        complete = false;
        break;
      }
      bool used = false;
      go_on = LoadListedBase(engine, static_cast<const char*>(paths.Get(i)), base_path, &used);
      if (!used) complete = false;
    }
    FreePaths(&paths);
  }

  if (!FindKernelProcedures(engine)) complete = false;
  std::int32_t bases = engine->base_list != nullptr ? engine->base_list->Count() : 0;
  for (std::int32_t i = 0; i < bases; ++i) {
    if (static_cast<BaseFile*>(engine->base_list->Get(i))->failed_modules > 0) complete = false;
  }
  HostMessage(kMsgStepDone, 0);
  std::free(full_path);
  std::free(base_path);
  // Having no base outranks being incomplete: of three listed bases, two used give
  // kBasesIncomplete and none used gives kBasesNotLoaded.
  if (bases == 0) return kBasesNotLoaded;
  return complete ? kBasesLoaded : kBasesIncomplete;
}

extern "C" std::int32_t EngineLoadBases(const char* set_file_path) {
  // Zero is none of the three load results, so a caller can tell that no engine exists.
  if (g_scan_engine == nullptr) return 0;
  return LoadBaseSet(g_scan_engine, set_file_path);
}
