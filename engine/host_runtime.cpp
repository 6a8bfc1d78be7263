/*
 * Holds the process-wide settings and the small services that read them. The stack check works
 * only after the stack top was recorded, and the spinner keeps its count and phase between calls.
 * The remaining services are fixed answers, mostly 0.
 */
#include "engine/host_runtime.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

namespace {

HostSettings g_settings = {false, -1, false, true};
const char* g_stack_top = nullptr;
int g_spin_calls = 0;
int g_spin_index = 0;

}  // namespace

HostSettings& HostConfig() { return g_settings; }

std::int32_t HostInit() { return 1; }

void HostRecordStackTop(const void* stack_top) {
  g_stack_top = static_cast<const char*>(stack_top);
}

std::int32_t HostStackCheck(std::uint32_t limit) {
  if (g_stack_top == nullptr) return 0;
  std::uint64_t available = limit;
  if (limit == 0) {
    rlimit rl{};
    // An unlimited stack cannot run out by this measure, so it passes, as does a limit that cannot
    // be read.
    if (getrlimit(RLIMIT_STACK, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 0;
    available = rl.rlim_cur;
  }
  // The address of a local variable stands for the current depth of the stack.
  char here = 0;
  const char* position = &here;
  // The stack grows down; a position above the recorded top (another thread's stack, say) counts
  // as nothing used.
  std::uint64_t used =
      position < g_stack_top ? static_cast<std::uint64_t>(g_stack_top - position) : 0;
  // The first test must come first: with more used than available the unsigned subtraction would
  // wrap to a huge number. Exactly 16,384 bytes left already counts as too little.
  if (used >= available || available - used <= 16384) {
    std::printf("Stack overfloved. Check process will be interrupted.\n");
    std::fflush(stdout);
    return 1;
  }
  return 0;
}

void SpinProgress() {
  if (++g_spin_calls < 31) return;
  g_spin_calls = 0;
  if (g_settings.daemon) return;
  static const char kCycle[] = "|/-\\";
  // Not a C string: two bytes without a terminating zero, hence fwrite with a size.
  char out[2] = {'\b', kCycle[g_spin_index]};
  g_spin_index = (g_spin_index + 1) % 4;
  std::fwrite(out, 1, sizeof out, stdout);
  std::fflush(stdout);
}

std::int32_t ExecSpecial(const char* name) {
  if (name != nullptr && name[0] != '\0') {
    char text[256];
    std::snprintf(text, sizeof text, "ExecSpecial can't resolve name: %s", name);
  }
  return 0;
}

char* FoldLetters(char* text) {
  if (text == nullptr) return text;
  for (char* p = text; *p != '\0'; ++p) *p = static_cast<char>(*p | 0x20);
  return text;
}

char* HostTextToDisplay(char* text, std::int32_t /*flags*/, std::int32_t /*extra*/) { return text; }

std::uint32_t HostMemorySize() { return 0; }
std::uint32_t HostFirstMemoryBlock() { return 0; }
std::uint32_t HostMemoryBlockCount() { return 0; }
std::uint32_t HostMemoryBlockCount2() { return 0; }
std::uint32_t HostFillMemoryImage(void* /*image*/, std::uint32_t /*size*/) { return 0; }
std::uint32_t HostWriteMemory(std::uint32_t /*address*/, const void* /*data*/,
                              std::uint32_t /*count*/) {
  return 0;
}
