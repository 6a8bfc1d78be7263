// The scanner's run: start-up messages, the engine and its bases, the self-check, the walk over the
// boot sectors, the list file and the selected objects, the completion line and the statistics.
#pragma once

#include <cstdint>
#include <string>

#include "engine/host_message.h"

struct ScanLocation;
struct LocationObject;

// The scan driver's services the run calls; main fills them with the real ones, tests with fakes.
// A null member does nothing (or answers 0).
struct ScanRunServices {
  // Loads the bases: 0 loaded, 1 not loaded, 2 no set file.
  int (*load_bases)(const char* base_path, const char* set_file, int report) = nullptr;
  // Scans one file; non-zero when the scan was stopped.
  std::int32_t (*scan_file)(const char* path, std::uint64_t size, std::uint32_t mode) = nullptr;
  // Walks one folder on `device` (its inode `inode`).
  void (*scan_directory)(const char* path, std::uint32_t mode, std::uint64_t device,
                         std::uint64_t inode) = nullptr;
  // The scan mode of the current location.
  std::uint32_t (*scan_mode)() = nullptr;
  std::int32_t (*scan_boot_sector)(const char* folder, int device_class,
                                   const char* device) = nullptr;
  std::int32_t (*scan_master_boot_records)() = nullptr;
  // Frees the memory files of the last object.
  void (*free_memory_files)() = nullptr;
  // The engine callback (messages 260 show a question).
  EngineCallbackFn callback = nullptr;
  // Tells the walk the list text whose files it is to scan (null when the list is done).
  void (*set_list_text)(const char* text) = nullptr;
  // Receives the descriptor the virus names of -VL=name go to (-1 afterwards).
  void (*set_list_descriptor)(int fd) = nullptr;
};

// The engine's message code that shows a text as a question.
constexpr std::int32_t kShowQuestionMessage = 260;

// The result StartEngineAndSelfCheck gives after listing the virus names.
constexpr int kListedNames = 76;

// The body of the scanner after its command line is applied: returns the result code, or 1 when
// only the usage was shown.
[[nodiscard]] std::int32_t RunScan(const ScanRunServices& services);

// Starts the engine and loads the bases (or lists the virus names: kListedNames), then scans the
// program's own executable. Returns 0, or the failure code of the base loading.
[[nodiscard]] int StartEngineAndSelfCheck(const ScanRunServices& services);
// Loads the bases with name listing on, so that every virus name of the bases is sent to the
// engine callback instead of being scanned with; listing is off again afterwards. Returns 0.
int ListVirusNames(const ScanRunServices& services);

// Walks the boot sectors, the list file and the selected objects of every location. Returns 0.
int EnumerateObjects(const ScanRunServices& services);

// The part of `path` after its last "/", or the whole path.
[[nodiscard]] std::string BaseNameOf(const std::string& path);

// The walk's view of one object name: the path to examine and, for a name with a mask, the masks
// (without "{" and "}"). A name that exists is its own path with no masks.
struct ObjectTarget {
  std::string path;
  std::string masks;
  bool has_mask = false;
};
[[nodiscard]] ObjectTarget ObjectTargetOf(const std::string& name);
