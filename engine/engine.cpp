/*
 * Builds, publishes and destroys the engine instance that the C entry points work on through
 * g_scan_engine. BuildEngine prepares an instance and records in its built field whether that
 * succeeded; EngineInit and EngineCreateUnpublished both discard one that is incomplete.
 * EngineInit removes the current engine before building, while EngineCreateUnpublished and
 * EnginePublish let a replacement be prepared beside it and then swapped in. Kernel slots start
 * out with stubs, so they can be called before bases supply the real procedures.
 */
#include "engine/engine.h"

#include <cstring>
#include <new>

#include "engine/base_set.h"
#include "engine/cached_file.h"
#include "engine/engine_exports.h"
#include "engine/host_memory.h"
#include "engine/record_index.h"
#include "engine/symbol_table.h"
#include "engine/virus_names.h"

// Null exactly when no engine is published. EngineInit, EngineDone and EnginePublish set it
// together with g_work_area, which points inside the same instance.
ScanEngine* g_scan_engine = nullptr;
EngineWorkArea* g_work_area = nullptr;
BaseLoadProgress g_base_load_progress = {};
std::int32_t g_list_names = 0;

namespace {

// The stub of the kernel slots: every kernel procedure the bases lack answers 0.
std::int32_t StubDoStdJump(std::uint8_t*, std::uint8_t, std::uint16_t, std::uint16_t,
                           std::uint16_t) {
  return 0;
}
std::int32_t StubIsProgram(void*, char*) { return 0; }
// Serves slots 2, 3 and 6, whose procedures take no arguments; slot 6 receives it only from
// ResetKernelProcedures.
std::int32_t StubNoArguments() { return 0; }
std::int32_t StubCureStdFile(std::uint8_t, std::uint16_t, std::uint16_t, std::uint16_t,
                             std::uint16_t, std::uint16_t) {
  return 0;
}
std::int32_t StubCureStdSector(std::uint8_t, std::uint16_t, std::uint16_t, std::uint8_t) {
  return 0;
}

template <typename Fn>
Fn AsProcedure(void* address) {
  return reinterpret_cast<Fn>(address);
}

// The list is emptied through SetMaskList with a null mask before the array itself is destroyed.
void FreeMaskList(ScanEngine* engine, PointerArray* list) {
  if (list == nullptr) return;
  (void)SetMaskList(engine, nullptr, list);
  list->Destroy(1);
}

void DestroyBuckets(ScanEngine* engine) {
  // The whole-file index is grouped from the records in these buckets, so it is told of the change
  // before they disappear.
  WholeFileIndexChanged(engine);
  if (engine->record_buckets == nullptr) return;
  for (int i = 0; i < kRecordBucketCount; ++i) {
    HostMessage(kMsgProgress, 0);
    // The arrays were constructed in place inside one block, so each destructor is called by hand
    // and the block is freed once afterwards.
    engine->record_buckets[i].~PointerArray();
  }
  EngineFree(engine->record_buckets);
  engine->record_buckets = nullptr;
}

// The bucket table: 4096 empty arrays in one block; null when the block cannot be had (the engine
// then works without whole-file matching).
PointerArray* CreateBuckets() {
  void* block = EngineAlloc(static_cast<std::uint32_t>(sizeof(PointerArray) * kRecordBucketCount));
  if (block == nullptr) return nullptr;
  auto* buckets = static_cast<PointerArray*>(block);
  for (int i = 0; i < kRecordBucketCount; ++i) {
    HostMessage(kMsgProgress, 0);
    new (&buckets[i]) PointerArray();
  }
  return buckets;
}

// Frees everything the instance holds and the instance itself.
void DestroyEngine(ScanEngine* engine) {
  // This also takes down an instance whose construction stopped short, so lists that were not
  // obtained may be null here. Bases are unloaded while the buckets and the rest of the engine
  // still exist, and base_list is destroyed only after UnloadBases is done with it.
  ClearSymbols(&engine->symbols);
  if (engine->base_list != nullptr) {
    UnloadBases(engine);
    engine->base_list->Destroy(1);
    engine->base_list = nullptr;
  }
  DestroyBuckets(engine);
  FreeMaskList(engine, engine->exclude_masks);
  FreeMaskList(engine, engine->user_masks);
  engine->exclude_masks = engine->user_masks = nullptr;
  EngineFree(engine->set_file_path);
  engine->set_file_path = nullptr;
  // The call takes no engine, so destroying an unpublished instance drops the page cache as well.
  FreePageCache();
  // The instance was made by placement new in a block of EngineAlloc, hence the explicit
  // destructor followed by EngineFree.
  engine->~ScanEngine();
  EngineFree(engine);
}

ScanEngine* BuildEngine() {
  void* block = EngineAlloc(sizeof(ScanEngine));
  if (block == nullptr) return nullptr;
  std::memset(block, 0, sizeof(ScanEngine));
  auto* engine = new (block) ScanEngine{};
  // Starts at 1 and drops to 0 on a failure below. The instance is returned even then, so the
  // caller must test built and pass a failed one to DestroyEngine; null means that the block
  // itself was not obtained. Missing buckets leave built at 1.
  engine->built = 1;
  engine->record_buckets = CreateBuckets();
  engine->exclude_masks = NewPointerArray();
  engine->user_masks = NewPointerArray();
  engine->base_list = NewPointerArray();
  if (engine->exclude_masks == nullptr || engine->user_masks == nullptr ||
      engine->base_list == nullptr) {
    engine->built = 0;
  }
  // An empty path is stored so that a built engine has a string here before its first load.
  if (!EngineSetSetFilePath(engine, "")) engine->built = 0;
  if (engine->built == 1 && !RegisterEngineExports(engine)) engine->built = 0;
  ResetKernelProcedures(engine);
  // The work area points back to its instance, which works for an unpublished engine too, where
  // g_scan_engine names another one or none.
  engine->work_area.area_owner = engine;
  return engine;
}

}  // namespace

void SetKernelProcedure(ScanEngine* engine, int slot, void* address) {
  KernelProcedures& k = engine->kernel;
  switch (slot) {
    case 0:
      k.do_std_jump = address != nullptr ? AsProcedure<DoStdJumpFn>(address) : &StubDoStdJump;
      break;
    case 1:
      k.is_program = address != nullptr ? AsProcedure<IsProgramFn>(address) : &StubIsProgram;
      break;
    case 2:
      k.get_first_entry =
          address != nullptr ? AsProcedure<GetFirstEntryFn>(address) : &StubNoArguments;
      break;
    case 3:
      k.get_next_entry =
          address != nullptr ? AsProcedure<GetNextEntryFn>(address) : &StubNoArguments;
      break;
    case 4:
      k.cure_std_file = address != nullptr ? AsProcedure<CureStdFileFn>(address) : &StubCureStdFile;
      break;
    case 5:
      k.cure_std_sector =
          address != nullptr ? AsProcedure<CureStdSectorFn>(address) : &StubCureStdSector;
      break;
    case 6:
      // No stub is substituted here: a null address stays null, which tells callers that the bases
      // lack this procedure. They must test slot 6 before calling it.
      k.get_arch_offs = AsProcedure<GetArchOffsFn>(address);
      break;
    default:
      break;
  }
}

void ResetKernelProcedures(ScanEngine* engine) {
  // The loop stops before slot 6 because SetKernelProcedure would store null there; the stub is
  // assigned directly instead.
  for (int slot = 0; slot < 6; ++slot) SetKernelProcedure(engine, slot, nullptr);
  engine->kernel.get_arch_offs = &StubNoArguments;
}

bool KernelSlotHoldsStub(const ScanEngine* engine, int slot) {
  const KernelProcedures& k = engine->kernel;
  switch (slot) {
    case 0:
      return k.do_std_jump == &StubDoStdJump;
    case 1:
      return k.is_program == &StubIsProgram;
    case 2:
      return k.get_first_entry == &StubNoArguments;
    case 3:
      return k.get_next_entry == &StubNoArguments;
    case 4:
      return k.cure_std_file == &StubCureStdFile;
    case 5:
      return k.cure_std_sector == &StubCureStdSector;
    case 6:
      // True for a new instance, but false once SetKernelProcedure has put null into the slot.
      return k.get_arch_offs == &StubNoArguments;
    default:
      return false;
  }
}

bool EngineSetSetFilePath(ScanEngine* engine, const char* path) {
  if (path == nullptr) path = "";
  std::size_t length = std::strlen(path);
  if (length >= 0xFFFFFFFEu) return false;
  auto* copy = static_cast<char*>(EngineAlloc(static_cast<std::uint32_t>(length)));
  if (copy == nullptr) return false;
  std::memcpy(copy, path, length + 1);
  // The old path is released only after the copy is made, so path may be the engine's own
  // set_file_path, and a failed allocation leaves the old one in place.
  EngineFree(engine->set_file_path);
  engine->set_file_path = copy;
  return true;
}

extern "C" {

std::int32_t EngineVersion() { return kEngineVersion; }

std::int32_t EngineInit() {
  // Every array of the program allocates through the engine's pair from here on.
  SetPointerArrayAllocator(PointerArrayAllocator{&EngineAlloc, &EngineFree});
  // The old engine goes before the new one is built, so when the build fails the process is left
  // with no engine.
  EngineDone();
  ScanEngine* engine = BuildEngine();
  if (engine == nullptr) return 0;
  if (engine->built != 1) {
    DestroyEngine(engine);
    return 0;
  }
  // Published only when complete, so the other entry points cannot reach a half-built instance.
  g_scan_engine = engine;
  g_work_area = &engine->work_area;
  return 1;
}

std::int32_t EngineDone() {
  ScanEngine* engine = g_scan_engine;
  if (engine == nullptr) return 1;
  // Both globals are cleared before the teardown, which sends progress messages to the host: an
  // entry point called from there finds no engine rather than one being dismantled.
  g_scan_engine = nullptr;
  g_work_area = nullptr;
  DestroyEngine(engine);
  return 1;
}

std::int32_t EngineSetStop(std::int32_t value) {
  // A result of 0 can mean either that no engine exists or that the flag was cleared.
  if (g_scan_engine == nullptr) return 0;
  g_scan_engine->stop = value;
  return value;
}

char* EngineFullName(char* out, const char* virus_name) {
  if (g_scan_engine == nullptr) {
    // Without an engine the caller still gets an empty string in out, though the result is null.
    if (out != nullptr) out[0] = '\0';
    return nullptr;
  }
  return MakeFullVirusName(g_scan_engine, out, virus_name);
}

std::int32_t EngineSetUserMasks(const char* mask) {
  if (g_scan_engine == nullptr) return 0;
  return SetMaskList(g_scan_engine, mask, g_scan_engine->user_masks);
}

std::int32_t EngineSetExcludeMasks(const char* mask) {
  if (g_scan_engine == nullptr) return 0;
  return SetMaskList(g_scan_engine, mask, g_scan_engine->exclude_masks);
}

void* EngineAlloc(std::uint32_t byte_count) { return HostAlloc(byte_count); }

void EngineFree(void* block) { HostFree(block); }

void EngineSetListNames(std::int32_t flag) { g_list_names = flag; }

}  // extern "C"

ScanEngine* EngineCreateUnpublished() {
  // Set here as well as in EngineInit, since the arrays built next must allocate and free through
  // the same pair.
  SetPointerArrayAllocator(PointerArrayAllocator{&EngineAlloc, &EngineFree});
  ScanEngine* engine = BuildEngine();
  if (engine == nullptr) return nullptr;
  if (engine->built != 1) {
    DestroyEngine(engine);
    return nullptr;
  }
  return engine;
}

ScanEngine* EnginePublish(ScanEngine* engine) {
  ScanEngine* old = g_scan_engine;
  // Publishing the current engine again returns null, so the caller does not take the live engine
  // for a replaced one and destroy it.
  if (engine == old) return nullptr;
  if (old != nullptr && engine != nullptr) {
    // The masks were set by the host for the scans to come; they stay in force.
    PointerArray* user = engine->user_masks;
    PointerArray* exclude = engine->exclude_masks;
    // The lists are swapped, not copied: the old engine receives the new one's lists, so each list
    // keeps one owner and is freed once when that owner is destroyed. Masks set on the new engine
    // before this call leave with the old one.
    engine->user_masks = old->user_masks;
    engine->exclude_masks = old->exclude_masks;
    old->user_masks = user;
    old->exclude_masks = exclude;
  }
  g_scan_engine = engine;
  // A null engine withdraws the current one; the masks then stay with the instance that is
  // returned.
  g_work_area = engine != nullptr ? &engine->work_area : nullptr;
  return old;
}

void EngineDestroyUnpublished(ScanEngine* engine) {
  // The published engine is ignored here, because destroying it would leave both globals dangling;
  // EngineDone is the way to end that one.
  if (engine == nullptr || engine == g_scan_engine) return;
  DestroyEngine(engine);
}
