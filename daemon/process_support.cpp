/*
 * Carries out process-level steps for a daemon: closing inherited descriptors, replacing standard
 * streams, setting priority, making IPC keys and shared blocks, showing messages and rewriting the
 * command line that other programs see. The two title functions share one static area:
 * InitProcTitle measures it and must succeed before SetProcTitle can write there; until then
 * SetProcTitle changes nothing and returns 0.
 */
#include "daemon/process_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "support/prompts.h"
#include "support/shared_mapping.h"
#include "support/unique_fd.h"

extern char** environ;

namespace {

struct TitleArea {
  char** argv = nullptr;
  char* start = nullptr;
  std::size_t length = 0;  // bytes from start to the end of the last string of the area
  std::string program;     // the first argument as it was, the head of every title
  std::vector<std::unique_ptr<char[]>> env_copies;  // kept for the life of the process
};

TitleArea& Area() {
  static TitleArea area;
  return area;
}

}  // namespace

void CloseDescriptorsFrom(int first, bool kernel_range) {
  if (first < 0) first = 0;
  if (kernel_range && close_range(static_cast<unsigned>(first), ~0U, 0) == 0) return;
  // Older kernels: every number up to the limit (a descriptor above a lowered soft limit may
  // still be open, so the hard limit counts too, within reason).
  rlimit limit{};
  rlim_t highest = 1024;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    highest = limit.rlim_cur;
    // An unlimited hard limit is passed over and the soft one kept; the cap below bounds the loop
    // at 1048576. With 1024 soft and 4096 hard, numbers up to 4095 are closed.
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max > highest) highest = limit.rlim_max;
  }
  constexpr rlim_t kMostDescriptors = 1u << 20;
  if (highest == RLIM_INFINITY || highest > kMostDescriptors) highest = kMostDescriptors;
  for (rlim_t fd = static_cast<rlim_t>(first); fd < highest; ++fd) close(static_cast<int>(fd));
}

void CloseInheritedDescriptors() { CloseDescriptorsFrom(3, true); }

std::string FatalErrorText(const char* program_dir, const char* program_name, const char* message,
                           int errnum) {
  std::string text = program_dir != nullptr ? program_dir : "";
  text += "/";
  text += program_name != nullptr ? program_name : "";
  text += ": ";
  text += message != nullptr ? message : "";
  text += ": ";
  text += std::strerror(errnum);
  text += "\n";
  return text;
}

int SetNiceValue(int value) {
  // A value out of range becomes 0, not the nearest bound: 25 asks for normal priority.
  if (value < -20 || value > 20) value = 0;
  if (getuid() != 0) return 1;
  return setpriority(PRIO_PROCESS, 0, value) == 0 ? 0 : errno;
}

key_t MakeIpcKey(const char* path, char project, const char* program_dir) {
  if (path == nullptr) return -1;
  struct stat st;
  std::string chosen = path;
  // The path is tried as given, then below `program_dir`. ftok needs an existing file, and
  // processes that name the same file and project get the same key.
  if (lstat(chosen.c_str(), &st) != 0) {
    std::string dir = program_dir != nullptr ? program_dir : "";
    if (!dir.empty() && dir.back() != '/') dir += '/';
    chosen = dir + path;
    if (lstat(chosen.c_str(), &st) != 0) return -1;
  }
  key_t key = ftok(chosen.c_str(), project);
  return key < 0 ? -1 : key;
}

void* MapSharedBlock(std::size_t size) {
  SharedMapping block;
  return block.Map(size) == 0 ? block.Release() : nullptr;
}

void UnmapSharedBlock(void* block, std::size_t size) { SharedMapping(block, size).Reset(); }

int RedirectStdio(const char* null_path, const char* console_path, std::string* error) {
  error->clear();
  // Without init as parent a terminal may still be attached; its stop signals are ignored so that
  // background input or output does not halt the process.
  if (getppid() != 1) {
    signal(SIGTTOU, SIG_IGN);
    signal(SIGTTIN, SIG_IGN);
    signal(SIGTSTP, SIG_IGN);
  }
  int result = 0;
  auto line = [](const char* format, int errnum) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, std::strerror(errnum));
    return std::string(buffer);
  };
  if (access(null_path, R_OK) == 0) {
    UniqueFd fd(open(null_path, O_RDONLY | O_CLOEXEC));
    if (!fd.Valid() || dup2(fd.Get(), STDIN_FILENO) < 0) {
      *error += line("unable to replace stdin with /dev/null: %s\n", errno);
      result = 1;
    }
    // Opened onto a closed standard stream, the descriptor is that stream: it stays.
    if (fd.Get() <= STDIN_FILENO) (void)fd.Release();
  } else {
    close(STDIN_FILENO);
  }
  // Pending text must leave for the old stderr before the descriptor changes its target.
  std::fflush(stderr);
  if (access(console_path, W_OK) == 0) {
    UniqueFd fd(open(console_path, O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (!fd.Valid() || dup2(fd.Get(), STDERR_FILENO) < 0) {
      *error += line("TezDaemon: freopen(/dev/console) failed: %s\n", errno);
      result = 1;
    }
    // With stdin closed above, open returns 0: dup2 copies it to 2, and 0 stays open on the
    // console as well.
    if (fd.Get() <= STDERR_FILENO) (void)fd.Release();
  } else {
    close(STDERR_FILENO);
  }
  return result;
}

void ShowMessage(const char* text, bool wait, bool daemon_mode, bool no_questions) {
  if (daemon_mode) return;
  std::FILE* out = PromptOut();
  std::fprintf(out, "\n%s\n\n", text);
  if (wait && !no_questions) {
    std::fputs("Press <Enter> to continue\n", out);
    std::fflush(out);
    ReadKey();
  }
  std::fflush(out);
}

void InitProcTitle(int argc, char** argv, char** envp) {
  TitleArea& area = Area();
  area.argv = nullptr;
  area.start = nullptr;
  area.length = 0;
  if (argc < 1 || argv == nullptr || argv[0] == nullptr) return;
  char* start = argv[0];
  char* end = start + std::strlen(start) + 1;
  // The area grows over every string that begins right where the previous one ended.
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
    // Only memory without gaps may be overwritten. With "prog" at 100, end is 105; "-d" at 105
    // moves it to 108, and a string elsewhere ends the growth.
    if (argv[i] != end) break;
    end = argv[i] + std::strlen(argv[i]) + 1;
  }
  for (char** e = envp; e != nullptr && *e != nullptr; ++e) {
    if (*e != end) break;
    end = *e + std::strlen(*e) + 1;
  }
  // Environment strings inside the area would be overwritten by a title: the process environment
  // gets heap copies of them.
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (*e < start || *e >= end) continue;
    std::size_t n = std::strlen(*e) + 1;
    // environ keeps the bare pointers, and they stay valid as the vector grows because only the
    // owning pointers move.
    area.env_copies.emplace_back(new char[n]);
    std::memcpy(area.env_copies.back().get(), *e, n);
    *e = area.env_copies.back().get();
  }
  area.argv = argv;
  area.start = start;
  area.program = start;
  area.length = static_cast<std::size_t>(end - start);
}

std::size_t SetProcTitle(const char* format, ...) {
  TitleArea& area = Area();
  if (area.start == nullptr || area.length < 2) return 0;
  char text[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::string title = area.program;
  title += text;
  // Two bytes stay for the zeros: with length 10, "prog" and ": idle" are cut to "prog: id", with
  // zeros at 8 and 9.
  std::size_t room = area.length - 2;
  if (title.size() > room) title.resize(room);
  std::memcpy(area.start, title.data(), title.size());
  // Blanks wipe out the rest of a longer earlier title.
  std::memset(area.start + title.size(), ' ', area.length - title.size());
  area.start[area.length - 1] = '\0';
  area.start[title.size()] = '\0';
  // The old argument strings may be overwritten by now, so arguments must be read or copied before
  // the first title is set.
  area.argv[1] = nullptr;
  return title.size();
}
