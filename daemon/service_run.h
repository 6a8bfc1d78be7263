// The service's run as phases (start-up, foreground scan, detach): the services the phases call,
// which main fills with the real ones and tests with fakes, what one phase hands to the next, and
// what the start-up made and must take down on every way out.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "scandriver/scan_options.h"

struct ServiceState;
struct WorkStat;

// What a phase returns when the run goes on to the next one; anything else is the exit status.
constexpr int kPhaseGoOn = -1;

// The services the phases call. Every member is set: DaemonRunServices gives the real ones, and a
// test replaces those it fakes.
struct DaemonServices {
  // Starts the host layer and the engine; EngineInit's result (0 when its buffers are missing).
  int (*init_engine)() = nullptr;
  // Loads the bases: 0 loaded, otherwise the failure code of LoadBases.
  int (*load_bases)(const char* base_path, const char* set_file, int report) = nullptr;
  // Scans one file; non-zero when the scan was stopped.
  std::int32_t (*scan_file)(const char* path, std::uint64_t size, std::uint32_t mode) = nullptr;
  // The statistics block shared with the workers (null when it cannot be had), and its release.
  WorkStat* (*create_statistics_block)() = nullptr;
  void (*release_statistics_block)(WorkStat* block) = nullptr;
  // Forks the process that becomes the service: fork's result.
  pid_t (*fork_service)() = nullptr;
  // The detached service from the fork on; writes "R" or its failure to `ready_fd` and closes
  // it. Returns the service's exit status.
  int (*run_service)(ServiceState& state, int ready_fd) = nullptr;
  // The console of the foreground process.
  std::FILE* out = stdout;
  std::FILE* err = stderr;
};

// The real services.
[[nodiscard]] DaemonServices DaemonRunServices();

// What the start-up phase hands on: the run options and the object list of the command line, and
// whether the foreground phase scanned objects.
struct ServiceRun {
  RunOptions run{};
  std::string list;
  std::vector<std::string> dropped;  // named objects the options could not take (missing)
  bool scanned = false;
};

// What the start-up made and must take down on every way out.
struct StartupResources {
  explicit StartupResources(const DaemonServices& services) : services_(services) {}
  ~StartupResources();
  StartupResources(const StartupResources&) = delete;
  StartupResources& operator=(const StartupResources&) = delete;

  bool shared_block = false;

 private:
  const DaemonServices& services_;
};
