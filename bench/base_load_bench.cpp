// Base-loading benchmark: generates a base of many records and modules, then times
// EngineLoadBases over it.
//
//   base_load_bench [records] [modules] [runs]      defaults: 50000 300 20
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_base.h"
#include "engine/base_set.h"
#include "engine/engine.h"
#include "testkit/bases/base_writer.h"
#include "testkit/temp_folder.h"

namespace {

int g_problems = 0;

std::int32_t QuietCallback(std::int32_t code, std::intptr_t argument) {
  if (code >= kMsgCannotOpen && code <= kMsgBadRelocation) {
    ++g_problems;
    if (code != kMsgLinkFailed && g_problems < 10) {
      std::fprintf(stderr, "message %d: %s\n", code, reinterpret_cast<const char*>(argument));
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int records = argc > 1 ? std::atoi(argv[1]) : 50000;
  int modules = argc > 2 ? std::atoi(argv[2]) : 300;
  int runs = argc > 3 ? std::atoi(argv[3]) : 20;
  if (records < 10 || modules < 1 || runs < 1) {
    std::fprintf(stderr, "usage: base_load_bench [records] [modules] [runs]\n");
    return 2;
  }
  const testkit::TempFolder temporary;
  if (!temporary.ok()) {
    std::perror("base_load_bench: temporary folder");
    return 1;
  }
  const std::string& folder = temporary.path();
  BenchBaseOptions options;
  options.records = records;
  options.modules = modules;
  options.kernel_module = TEZ_KERNEL_MODULE;
  options.bench_module = TEZ_BENCH_MODULE;
  Bytes base;
  std::string error;
  if (!GenerateBenchBase(options, &base, &error)) {
    std::fprintf(stderr, "base_load_bench: %s\n", error.c_str());
    return 1;
  }
  std::string set_path;
  if (!WriteBenchBaseSet(folder, base, &set_path)) {
    std::fprintf(stderr, "base_load_bench: cannot write the base\n");
    return 1;
  }

  HostSetEngineCallback(QuietCallback);
  if (EngineInit() != 1) return 1;
  std::vector<double> times;
  std::int32_t result = 0;
  for (int run = 0; run <= runs; ++run) {
    auto start = std::chrono::steady_clock::now();
    result = EngineLoadBases(set_path.c_str());
    auto end = std::chrono::steady_clock::now();
    if (run > 0) times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  BaseLoadProgress progress = g_base_load_progress;
  EngineDone();

  std::sort(times.begin(), times.end());
  std::printf("base: %u records, %d modules (+ kernel), %u names, %zu bytes\n", progress.records,
              modules, progress.names, base.size());
  std::printf("load result: %s\n", result == kBasesLoaded ? "complete" : "NOT complete");
  std::printf(
      "base loading: min %.1f ms, median %.1f ms, max %.1f ms over %d runs (target: well "
      "under 100 ms)\n",
      times.front(), times[times.size() / 2], times.back(), runs);
  return result == kBasesLoaded && g_problems == 0 ? 0 : 1;
}
