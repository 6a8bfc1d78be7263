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
#include <filesystem>
#include <string>
#include <vector>

#include "engine/base_set.h"
#include "engine/engine.h"
#include "testkit/bases/base_writer.h"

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

// A copy of the bench module whose public is named _Bf<number>.
Bytes RenamedModule(const Bytes& module, int number) {
  Bytes copy = module;
  const char kName[] = "_Bf0000";
  auto at = std::search(copy.begin(), copy.end(), kName, kName + 7);
  if (at != copy.end()) {
    char digits[8];
    std::snprintf(digits, sizeof(digits), "%04d", number % 10000);
    std::copy(digits, digits + 4, at + 3);
  }
  return copy;
}

Bytes GenerateBase(int records, int modules) {
  Bytes kernel;
  Bytes module;
  if (!ReadFileBytes(TEZ_KERNEL_MODULE, &kernel) || !ReadFileBytes(TEZ_BENCH_MODULE, &module)) {
    std::fprintf(stderr, "base_load_bench: module files missing\n");
    std::exit(1);
  }
  BaseWriter writer;
  writer.SetCompress(true);
  writer.SetDate(2026, 12, 17);
  writer.AddModule(0, kernel);
  for (int m = 0; m < modules; ++m) writer.AddModule(4, RenamedModule(module, m));
  std::vector<std::uint32_t> names;
  names.push_back(writer.AddName("Bench"));
  for (int family = 0; family < records / 10; ++family) {
    names.push_back(writer.AddName(".Family" + std::to_string(family)));
    names.push_back(writer.AddName("..A"));
  }
  unsigned seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (int i = 0; i < records; ++i) {
    int kind = i % 20;
    std::uint32_t name = names[static_cast<std::size_t>(i) % names.size()];
    if (kind < 16) {
      Bytes r(34, 0);
      r[0] = static_cast<std::uint8_t>(kind < 8 ? 10 : 3);
      Put16(r, 1, static_cast<std::uint16_t>(next() % 64));
      Put16(r, 3, static_cast<std::uint16_t>(next()));
      r[5] = 0xFF;
      Put32(r, 6, next());
      r[10] = 16;
      Put16(r, 11, static_cast<std::uint16_t>(next() % 4000));
      Put32(r, 13, next());
      Put16(r, 17, kind < 8 ? 0xFFFF : static_cast<std::uint16_t>(next() % modules));
      Put32(r, 19, name);
      writer.AddRecord(4, r);
    } else {
      const int kOtherTypes[4] = {3, 5, 6, 7};
      int type = kOtherTypes[kind - 16];
      Bytes r(type == 3 ? 34 : 23, 0);
      r[0] = 4;
      Put16(r, 3, static_cast<std::uint16_t>(next()));
      Put32(r, type == 3 ? 18 : 19, name);
      Put16(r, type == 3 ? 16 : 17, 0xFFFF);
      writer.AddRecord(type, r);
    }
  }
  return writer.Build();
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
  char folder[] = "/tmp/tez_benchXXXXXX";
  if (mkdtemp(folder) == nullptr) {
    std::perror("base_load_bench: mkdtemp");
    return 1;
  }
  std::string base_path = std::string(folder) + "/bench.tzb";
  std::string set_path = std::string(folder) + "/tez.set";
  Bytes base = GenerateBase(records, modules);
  std::string set_text = "bench.tzb\n";
  if (!WriteFileBytes(base_path, base) ||
      !WriteFileBytes(set_path, Bytes(set_text.begin(), set_text.end()))) {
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
  std::filesystem::remove_all(folder);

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
