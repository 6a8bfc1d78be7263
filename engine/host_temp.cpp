#include "engine/host_temp.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "engine/host_file.h"
#include "engine/host_runtime.h"
#include "engine/memory_file.h"
#include "support/unique_fd.h"

namespace {

// The name counter and the process that seeded it: a forked child reseeds, so that parent and
// children do not walk the same sequence of names.
std::uint32_t g_counter = 0;
pid_t g_counter_owner = 0;

constexpr const char* kSharedTempFolder = "/tmp";
char g_parent_folder[kHostPathMax] = "/tmp";
char g_private_folder[kHostPathMax] = "";
pid_t g_private_owner = 0;

constexpr int kMaxNameAttempts = 4096;
constexpr std::size_t kNameLength = 12;  // eight characters and ".tmp"

std::uint32_t NextCounter() {
  pid_t pid = getpid();
  if (g_counter_owner != pid) {
    g_counter_owner = pid;
    g_counter =
        static_cast<std::uint32_t>(std::time(nullptr)) + static_cast<std::uint32_t>(pid) * 0x100u;
  } else {
    ++g_counter;
  }
  return g_counter;
}

void PutPrefix(char* name, const char* prefix) {
  if (prefix == nullptr) return;
  for (std::size_t i = 0; i < 8 && prefix[i] != '\0'; ++i) name[i] = prefix[i];
}

// A new number for a taken name: a shift register over the time, stepped by the sum of the name's
// characters. The process id and the attempt number are mixed in so that processes started in the
// same second, and repeated attempts, part ways.
void DrawNewName(char* name, const char* prefix, int attempt) {
  auto t = static_cast<std::int32_t>(std::time(nullptr));
  std::uint32_t x = static_cast<std::uint32_t>(t) * 16u + static_cast<std::uint32_t>(t >> 16);
  x += static_cast<std::uint32_t>(getpid()) * 0x10001u + static_cast<std::uint32_t>(attempt);
  int sum = 0;
  for (const char* p = name; *p != '\0'; ++p) sum += static_cast<signed char>(*p);
  int k = ((sum % 256) + 256) % 256;
  for (int i = 0; i < k; ++i) {
    x *= 2;
    std::uint32_t tap = x & 0x400400u;
    if (tap == 0x400u || tap == 0x400000u) x += 1;
  }
  char digits[16];
  std::snprintf(digits, sizeof digits, "%08lu", static_cast<unsigned long>(x));
  std::memcpy(name, digits, 8);
  std::memcpy(name + 8, ".tmp", 5);
  PutPrefix(name, prefix);
}

// Reserves `path` by creating it exclusively, never through a symbolic link. 1 reserved, 0 taken,
// -1 cannot create files there.
int Reserve(const char* path) {
  UniqueFd fd;
  do {
    fd.Reset(open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  } while (!fd.Valid() && errno == EINTR);
  if (fd.Valid()) return 1;
  return errno == EEXIST || errno == ELOOP ? 0 : -1;
}

}  // namespace

std::uint32_t HostTempFileName(const char* folder, const char* prefix, std::uint32_t unique,
                               char* out) {
  if (out == nullptr) return 0;
  out[0] = '\0';
  if (folder == nullptr || folder[0] == '\0') return 0;
  std::size_t folder_length = std::strlen(folder);
  if (folder_length + 1 + kNameLength + 1 > kHostPathMax) return 0;

  char name[kNameLength + 1];
  std::snprintf(name, sizeof name, "%08lx.tmp", static_cast<unsigned long>(NextCounter()));
  PutPrefix(name, prefix);
  const bool registry = HostConfig().register_temp_names;
  char path[kHostPathMax];
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    std::snprintf(path, sizeof path, "%s/%s", folder, name);
    bool taken = MemoryFileRegistered(path);
    if (!taken) {
      if (registry) {
        // Created exclusively at once: no other process (a forked sibling included) and no planted
        // link can own this path afterwards.
        int reserved = Reserve(path);
        if (reserved < 0) return 0;
        taken = reserved == 0;
      } else {
        // Without a registry the caller makes the path itself (a folder, say) and must do so
        // exclusively; a dangling link counts as taken.
        struct stat st {};
        taken = lstat(path, &st) == 0 || errno != ENOENT;
      }
    }
    if (!taken) {
      if (registry && MemoryFileRegister(path) == nullptr) {
        unlink(path);
        return 0;
      }
      std::memcpy(out, path, std::strlen(path) + 1);
      return unique;
    }
    DrawNewName(name, prefix, attempt);
  }
  return 0;
}

bool HostSetTempFolder(const char* parent) {
  if (parent == nullptr || parent[0] == '\0') return false;
  std::size_t length = std::strlen(parent);
  if (length + 16 >= kHostPathMax) return false;
  std::memcpy(g_parent_folder, parent, length + 1);
  return true;
}

bool HostUseTempPath(const char* temp_path) {
  if (temp_path == nullptr || temp_path[0] == '\0') return true;
  char path[kHostPathMax];
  int n;
  if (temp_path[0] == '/') {
    n = std::snprintf(path, sizeof path, "%s", temp_path);
  } else {
    char folder[kHostPathMax];
    if (getcwd(folder, sizeof folder) == nullptr) return false;
    n = std::snprintf(path, sizeof path, "%s/%s", folder, temp_path);
  }
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof path) return false;
  struct stat st {};
  if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return HostSetTempFolder(path);
}

bool HostUseOwnTempPath(const char* temp_path) {
  if (temp_path == nullptr || temp_path[0] == '\0') return false;
  char parent[kHostPathMax];
  char folder[kHostPathMax];
  std::memcpy(parent, g_parent_folder, sizeof parent);
  std::memcpy(folder, g_private_folder, sizeof folder);
  const pid_t owner = g_private_owner;
  if (!HostUseTempPath(temp_path)) return false;
  // The inherited folder is left to the process that made it; a folder of this process's own
  // holds nothing yet and goes.
  if (g_private_owner == getpid()) HostRemovePrivateTempFolder();
  g_private_folder[0] = '\0';
  const char* made = HostPrivateTempFolder();
  const std::size_t parent_length = std::strlen(g_parent_folder);
  if (made != nullptr && std::strncmp(made, g_parent_folder, parent_length) == 0) return true;
  // No folder under the new path (one in the shared folder instead does not count): the
  // inherited one serves as before.
  if (made != nullptr) HostRemovePrivateTempFolder();
  std::memcpy(g_parent_folder, parent, sizeof parent);
  std::memcpy(g_private_folder, folder, sizeof folder);
  g_private_owner = owner;
  return false;
}

const char* HostTempFolderParent() { return g_parent_folder; }

const char* HostPrivateTempFolder() {
  if (g_private_folder[0] != '\0') {
    // A folder inherited from the parent process is shared with it; it is fine as long as it is
    // still there (every name in it is created exclusively).
    struct stat st {};
    if (lstat(g_private_folder, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid()) {
      return g_private_folder;
    }
    g_private_folder[0] = '\0';
  }
  char pattern[kHostPathMax];
  int n = std::snprintf(pattern, sizeof pattern, "%s/tez.XXXXXX", g_parent_folder);
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof pattern) return nullptr;
  if (mkdtemp(pattern) == nullptr) {
    // A worker with a peer's rights may not write the configured folder: it falls back to the
    // system's shared temporary folder, where its private folder is still its own.
    if (errno != EACCES || std::strcmp(g_parent_folder, kSharedTempFolder) == 0) return nullptr;
    n = std::snprintf(pattern, sizeof pattern, "%s/tez.XXXXXX", kSharedTempFolder);
    if (mkdtemp(pattern) == nullptr) return nullptr;
  }
  std::memcpy(g_private_folder, pattern, static_cast<std::size_t>(n) + 1);
  g_private_owner = getpid();
  return g_private_folder;
}

bool HostAdoptPrivateTempFolder(const char* path) {
  if (path == nullptr || path[0] == '\0') return false;
  const std::size_t length = std::strlen(path);
  if (length + 16 >= kHostPathMax) return false;
  std::memcpy(g_private_folder, path, length + 1);
  g_private_owner = getpid();
  return true;
}

void HostRemovePrivateTempFolder() {
  if (g_private_folder[0] == '\0' || g_private_owner != getpid()) return;
  UniqueFd dir_fd(open(g_private_folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir_fd.Valid()) {
    if (DIR* dir = fdopendir(dir_fd.Get())) {
      // The folder stream owns the descriptor from here.
      (void)dir_fd.Release();
      while (dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        unlinkat(dirfd(dir), entry->d_name, 0);
      }
      closedir(dir);
    }
  }
  rmdir(g_private_folder);
  g_private_folder[0] = '\0';
}

std::int32_t WriteTempFile(char* out_name, const void* data, std::uint32_t length) {
  if (out_name == nullptr) return -1;
  out_name[0] = '\0';
  if (data == nullptr && length != 0) return -1;
  const char* folder = HostPrivateTempFolder();
  if (folder == nullptr) return -1;
  char path[kHostPathMax];
  HostTempFileName(folder, "QZD", 0, path);
  if (path[0] == '\0') return -1;
  HostFileHandle file =
      HostFileOpen(path, kHostAccessWrite, 0, nullptr, kHostCreateTruncate, 0, nullptr);
  if (!HostFileValid(file)) {
    HostFileDelete(path);
    return -1;
  }
  std::uint32_t written = 0;
  bool ok = HostFileWrite(file, data, length, &written, nullptr) == 1 && written == length;
  if (HostFileClose(file) != 1) ok = false;
  if (!ok) {
    HostFileDelete(path);
    return -2;
  }
  std::memcpy(out_name, path, std::strlen(path) + 1);
  return 0;
}
