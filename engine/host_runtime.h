// The host layer's process-wide settings and small services: start-up, stack check, progress
// spinner, letter folding and the memory-image stand-ins.
#pragma once

#include <cstdint>

// What the host program tells the host layer. Defaults: no memory files, no limit, not a daemon,
// temporary names registered, temporary folder "/tmp".
struct HostSettings {
  bool use_memory_files;          // UseMemoryFiles
  std::int32_t mem_files_max_kb;  // MemFilesMaxSize in kilobytes, -1 for no limit
  bool daemon;                    // the program runs as a daemon (no console output)
  bool register_temp_names;       // false in programs without memory files (installer, updater)
};

// The settings in force (a process-wide block the program changes in place).
HostSettings& HostConfig();

// Start-up hook of the scanning programs, called before EngineInit. Returns 1.
std::int32_t HostInit();

// Records the stack position of `main` on entry; the stack check measures from it.
void HostRecordStackTop(const void* stack_top);

// 1 when less than 16,384 bytes of stack remain below `limit` bytes (0: the soft stack limit),
// after printing "Stack overfloved. Check process will be interrupted.\n"; else 0. Always 0 before
// a stack top was recorded.
std::int32_t HostStackCheck(std::uint32_t limit);

// The progress spinner: on every 31st call writes a backspace and the next of "|/-\" to standard
// output (not as a daemon).
void SpinProgress();

// Runs a named special procedure for base code; the host has none. Returns 0.
std::int32_t ExecSpecial(const char* name);

// ORs 0x20 into every character of `text` in place; returns `text` (null allowed).
char* FoldLetters(char* text);

// The display conversion of an entry name: returns `text` unchanged.
char* HostTextToDisplay(char* text, std::int32_t flags, std::int32_t extra);

// Memory-image services of the memory object: Linux offers no image, so the queries and the fill
// answer 0 and the writer does nothing.
std::uint32_t HostMemorySize();
std::uint32_t HostFirstMemoryBlock();
std::uint32_t HostMemoryBlockCount();
std::uint32_t HostMemoryBlockCount2();
std::uint32_t HostFillMemoryImage(void* image, std::uint32_t size);
std::uint32_t HostWriteMemory(std::uint32_t address, const void* data, std::uint32_t count);
