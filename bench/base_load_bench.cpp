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

// The engine's callback: counts the base loading troubles and prints the first few; always 0.
std::int32_t QuietCallback(std::int32_t code, std::intptr_t argument) {
  if (code >= kMsgCannotOpen && code <= kMsgBadRelocation) {
    ++g_problems;
    if (code != kMsgLinkFailed && g_problems < 10) {
      std::fprintf(stderr, "message %d: %s\n", code, reinterpret_cast<const char*>(argument));
    }
  }
  return 0;
}

// What the command line asks for.
struct LoadBenchOptions {
  int records = 50000;
  int modules = 300;
  int runs = 20;
};

// Reads "[records] [modules] [runs]" over the defaults; false when a count is too small.
bool ReadOptions(int argc, char** argv, LoadBenchOptions* options) {
  if (argc > 1) options->records = std::atoi(argv[1]);
  if (argc > 2) options->modules = std::atoi(argv[2]);
  if (argc > 3) options->runs = std::atoi(argv[3]);
  return options->records >= 10 && options->modules >= 1 && options->runs >= 1;
}

// Generates the base and writes it with its set file into `folder`; false after a message.
bool MakeBase(const std::string& folder, const LoadBenchOptions& options, Bytes* base,
              std::string* set_path) {
  BenchBaseOptions base_options;
  base_options.records = options.records;
  base_options.modules = options.modules;
  base_options.kernel_module = TEZ_KERNEL_MODULE;
  base_options.bench_module = TEZ_BENCH_MODULE;
  std::string error;
  if (!GenerateBenchBase(base_options, base, &error)) {
    std::fprintf(stderr, "base_load_bench: %s\n", error.c_str());
    return false;
  }
  if (!WriteBenchBaseSet(folder, *base, set_path)) {
    std::fprintf(stderr, "base_load_bench: cannot write the base\n");
    return false;
  }
  return true;
}

// Loads the set once untimed, then `runs` times timed; returns the sorted times in ms.
std::vector<double> TimeLoads(const std::string& set_path, int runs, std::int32_t* result) {
  std::vector<double> times;
  for (int run = 0; run <= runs; ++run) {
    auto start = std::chrono::steady_clock::now();
    *result = EngineLoadBases(set_path.c_str());
    auto end = std::chrono::steady_clock::now();
    if (run > 0) times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::sort(times.begin(), times.end());
  return times;
}

// Prints the base, the load result and the times.
void PrintResults(const BaseLoadProgress& progress, const LoadBenchOptions& options,
                  std::size_t base_size, std::int32_t result, const std::vector<double>& times) {
  std::printf("base: %u records, %d modules (+ kernel), %u names, %zu bytes\n", progress.records,
              options.modules, progress.names, base_size);
  std::printf("load result: %s\n", result == kBasesLoaded ? "complete" : "NOT complete");
  std::printf(
      "base loading: min %.1f ms, median %.1f ms, max %.1f ms over %d runs (target: well "
      "under 100 ms)\n",
      times.front(), times[times.size() / 2], times.back(), options.runs);
}

}  // namespace

int main(int argc, char** argv) {
  LoadBenchOptions options;
  if (!ReadOptions(argc, argv, &options)) {
    std::fprintf(stderr, "usage: base_load_bench [records] [modules] [runs]\n");
    return 2;
  }
  const testkit::TempFolder temporary;
  if (!temporary.ok()) {
    std::perror("base_load_bench: temporary folder");
    return 1;
  }
  Bytes base;
  std::string set_path;
  if (!MakeBase(temporary.path(), options, &base, &set_path)) return 1;
  HostSetEngineCallback(QuietCallback);
  if (EngineInit() != 1) return 1;
  std::int32_t result = 0;
  const std::vector<double> times = TimeLoads(set_path, options.runs, &result);
  const BaseLoadProgress progress = g_base_load_progress;
  EngineDone();
  PrintResults(progress, options, base.size(), result, times);
  return result == kBasesLoaded && g_problems == 0 ? 0 : 1;
}
