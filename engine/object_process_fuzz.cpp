// Fuzz target of object processing: the input is a file scanned with archives, unpacking and the
// redundant pass on, through the test extractor and unpacker (testkit/bases/test_modules): the
// first input byte chooses whether it is made an archive ("ARC1"), a packed file ("PKD1") or left
// as it is. Nothing may crash, hang, leak temporary files or write outside the object.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/base_set.h"
#include "engine/engine.h"
#include "engine/host_temp.h"
#include "engine/record_match.h"
#include "engine/symbol_table.h"
#include "testkit/bases/base_record.h"
#include "testkit/bases/base_writer.h"
#include "testkit/temp_folder.h"

namespace {

int g_zero = 0;
int g_calls = 0;
// Made before Cleanup is registered, so removed after it.
testkit::TempFolder& Folder() {
  static testkit::TempFolder folder;
  return folder;
}

std::int32_t Quiet(std::int32_t, std::intptr_t) { return 0; }
std::int32_t FirstEntry() {
  g_work_area->sub_type = 1;
  return 1;
}
std::int32_t NextEntry() { return 0; }

void Cleanup() {
  EngineDone();
  HostRemovePrivateTempFolder();
}

bool Setup() {
  if (!Folder().ok()) return false;
  std::atexit(&Cleanup);
  HostSetEngineCallback(&Quiet);
  if (!HostSetTempFolder(Folder().path().c_str()) || EngineInit() != 1) return false;
  ScanEngine* engine = g_scan_engine;
  AddSymbol(&engine->symbols, "_ProcExtractorAnswer", &g_zero, nullptr, 0);
  AddSymbol(&engine->symbols, "_ProcExtractorCure", &g_zero, nullptr, 0);
  BaseWriter w;
  Bytes unpacker, extractor;
  std::string dir = TEZ_TEST_MODULES_DIR;
  if (!ReadFileBytes(dir + "/proc_unpacker.o", &unpacker) ||
      !ReadFileBytes(dir + "/proc_extractor.o", &extractor)) {
    return false;
  }
  w.AddRecord(6, EncodeRecord(6, {.module = 0, .name = w.AddName("Pkd")}));
  w.AddModule(6, unpacker);
  w.AddRecord(7, EncodeRecord(7, {.module = 0, .name = w.AddName("Arc")}));
  w.AddModule(7, extractor);
  std::string base = Folder().Path("f.tzb");
  std::string set = Folder().Path("f.set");
  if (!WriteFileBytes(base, w.Build()) ||
      !WriteFileBytes(set, Bytes{'f', '.', 't', 'z', 'b', '\n'})) {
    return false;
  }
  LoadBaseSet(engine, set.c_str());
  SetKernelProcedure(engine, 2, reinterpret_cast<void*>(&FirstEntry));
  SetKernelProcedure(engine, 3, reinterpret_cast<void*>(&NextEntry));
  return engine->base_list->Count() == 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = Setup();
  if (!ready) std::abort();
  ++g_calls;
  Bytes file;
  if (size > 0 && data[0] % 3 != 2) {
    const char* magic = data[0] % 3 == 0 ? "ARC1" : "PKD1";
    file.assign(magic, magic + 4);
    if (data[0] % 3 == 0) file.resize(64, 0);
    ++data;
    --size;
  }
  file.insert(file.end(), data, data + size);
  std::string path = Folder().Path("object");
  if (!WriteFileBytes(path, file)) std::abort();
  ScanObject object;
  std::memset(&object, 0, sizeof object);
  std::snprintf(object.name, sizeof object.name, "%s", path.c_str());
  object.mode = ScanModeFlags::kFileMaskAll | ScanModeFlags::kCureReportOnly |
                ScanModeFlags::kArchives | ScanModeFlags::kUnpack | ScanModeFlags::kRedundant;
  EngineProcessObject(&object);
  // The object itself is never changed in report-only mode.
  Bytes after;
  if (!ReadFileBytes(path, &after) || after != file) std::abort();
  return 0;
}
