// base_info: loads a base set and prints the engine's messages and the load statistics, so that a
// reader can see what a base set holds.
//
//   base_info [-l] <set file>      -l also lists every virus name
#include <cstdio>
#include <cstring>

#include "engine/base_set.h"
#include "engine/engine.h"
#include "engine/host_message.h"

namespace {

// The engine's callback: prints the messages a reader of the set wants to see; always 0.
std::int32_t PrintMessage(std::int32_t code, std::intptr_t argument) {
  const char* text = reinterpret_cast<const char*>(argument);
  switch (code) {
    case kMsgProgress:
    case kMsgStepDone:
      return 0;
    case kMsgLoadProgress: {
      const auto* p = reinterpret_cast<const BaseLoadProgress*>(argument);
      if (p->current_done == 0)
        std::printf("loading %s (%u bytes)\n", p->current_path, p->current_size);
      return 0;
    }
    case kMsgLinkFailed: {
      const auto* p = reinterpret_cast<const BaseLoadProgress*>(argument);
      std::printf("message %d: a module of %s could not be linked\n", code, p->current_path);
      return 0;
    }
    case kMsgCheckSignature:
      // This tool checks no signatures: every file counts as verified.
      return 0;
    case kMsgPrintf:
    case kMsgSourceFile:
    case kMsgVirusName:
    case kMsgCannotOpen:
    case kMsgBaseCorrupted:
    case kMsgKernelMissing:
    case kMsgSymbolRedefined:
    case kMsgSymbolUnresolved:
    case kMsgBadRelocation:
    case kMsgBaseSignatureFailed:
    case kMsgSetSignatureFailed:
    case kMsgRetryBaseOpen:
    case kMsgRetrySetOpen:
      std::printf("message %d: %s\n", code, text != nullptr ? text : "");
      return 0;
    default:
      std::printf("message %d\n", code);
      return 0;
  }
}

// The word for a load result.
const char* ResultText(std::int32_t result) {
  switch (result) {
    case kBasesLoaded:
      return "complete";
    case kBasesIncomplete:
      return "incomplete";
    case kBasesNotLoaded:
      return "nothing loaded";
    default:
      return "no engine";
  }
}

// Reads "[-l] <set file>" into `list`; false for any other form.
bool ReadOptions(int argc, char** argv, bool* list) {
  *list = argc > 2 && std::strcmp(argv[1], "-l") == 0;
  return argc == (*list ? 3 : 2);
}

// Prints what the load counted: the result, the names, the records by type and the newest date.
void PrintStatistics(const char* set_file, std::int32_t result) {
  const BaseLoadProgress& p = g_base_load_progress;
  std::printf("set file: %s\n", set_file);
  std::printf("load: %s\n", ResultText(result));
  std::printf("bases with header: %u\n", p.bases_with_header);
  std::printf("names: %u\n", p.names);
  std::printf("records: %u\n", p.records);
  for (int type = 0; type < 8; ++type)
    std::printf("records of type %d: %u\n", type, p.records_per_type[type]);
  std::printf("newest base date: %04u-%02u-%02u\n", p.newest_date.year, p.newest_date.month,
              p.newest_date.day);
}

// Prints whether the loaded bases supplied each of the kernel's procedures.
void PrintKernelProcedures() {
  for (int slot = 0; slot < kKernelSlotCount; ++slot) {
    bool found = slot == kKernelSlotCount - 1 ? g_scan_engine->kernel.get_arch_offs != nullptr
                                              : !KernelSlotHoldsStub(g_scan_engine, slot);
    std::printf("kernel procedure %s: %s\n", kKernelProcedureNames[slot],
                found ? "found" : "missing");
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool list = false;
  if (!ReadOptions(argc, argv, &list)) {
    std::fprintf(stderr, "usage: base_info [-l] <set file>\n");
    return 2;
  }
  HostSetEngineCallback(PrintMessage);
  if (EngineInit() != 1) {
    std::fprintf(stderr, "base_info: the engine could not be built\n");
    return 1;
  }
  EngineSetListNames(list ? 1 : 0);
  std::int32_t result = EngineLoadBases(argv[argc - 1]);
  PrintStatistics(argv[argc - 1], result);
  PrintKernelProcedures();
  EngineDone();
  return result == kBasesLoaded ? 0 : 1;
}
