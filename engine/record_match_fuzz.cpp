// Fuzz target of record matching: the input chooses bases, a work area and a file (see
// testkit/matching); the engine's matcher and the reference matcher must agree on every search,
// the exemption check and the whole-file pass.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/engine.h"
#include "engine/host_message.h"
#include "testkit/matching/match_scenario.h"

namespace {

std::string g_folder;
MatchScenarioModules g_modules;

std::int32_t Quiet(std::int32_t, std::intptr_t) { return 0; }

void Cleanup() {
  EngineDone();
  std::error_code ignored;
  std::filesystem::remove_all(g_folder, ignored);
}

bool Setup() {
  char pattern[] = "/tmp/rmatch_fuzzXXXXXX";
  if (mkdtemp(pattern) == nullptr) return false;
  g_folder = pattern;
  std::atexit(&Cleanup);
  HostSetEngineCallback(&Quiet);
  if (EngineInit() != 1) return false;
  PrepareMatchScenarios(g_scan_engine);
  const std::string dir = TEZ_TEST_MODULES_DIR;
  return ReadFileBytes(dir + "/answer.o", &g_modules.answer) &&
         ReadFileBytes(dir + "/answer_poke.o", &g_modules.answer_poke);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = Setup();
  if (!ready) std::abort();
  ByteMatchChoices choices(data, size);
  const std::string difference = RunMatchScenario(g_scan_engine, g_folder, g_modules, choices);
  if (!difference.empty()) {
    std::fprintf(stderr, "record_match_fuzz: %s\n", difference.c_str());
    std::abort();
  }
  return 0;
}
