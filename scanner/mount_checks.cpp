#include "scanner/mount_checks.h"

#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "reporting/questions.h"
#include "reporting/scan_state.h"
#include "scandriver/mount_table.h"
#include "support/child_process.h"
#include "support/folders.h"
#include "support/paths.h"
#include "support/prompts.h"

namespace {

constexpr int kEscape = 27;

MountCommands& Commands() {
  static MountCommands commands;
  return commands;
}

std::string WorkingFolder() {
  char buffer[4096];
  if (getcwd(buffer, sizeof buffer) == nullptr) return std::string();
  return buffer;
}

// `path` made absolute against the working folder, with "." and ".." folded, so that it is
// compared with mount folders by whole components ("/mnt/cd/../x" does not lie on /mnt/cd). A
// relative path stays as it is, uncleaned, when the working folder is unknown.
std::string CleanAbsoluteWhenKnown(const char* path) {
  std::string absolute = AbsoluteInWorkingFolder(path);
  if (!absolute.empty() && absolute[0] == '/') (void)CleanPath(absolute);
  return absolute;
}

// The entry of `table` with the deepest folder holding `path` (a later one wins a tie), or null.
const MountEntry* DeepestHolder(const std::vector<MountEntry>& table, const std::string& path,
                                bool skip_root) {
  const MountEntry* best = nullptr;
  for (const MountEntry& entry : table) {
    if (skip_root && entry.folder == "/") continue;
    if (MatchFsType(entry.type.c_str(), nullptr) == 0) continue;
    if (!PathLiesUnder(path, entry.folder)) continue;
    if (best == nullptr || entry.folder.size() >= best->folder.size()) best = &entry;
  }
  return best;
}

void Print(const char* format, const char* a, const char* b = "") {
  std::fprintf(PromptOut(), format, a, b);
  std::fflush(PromptOut());
}

// Reads one key and the rest of its line. EOF at the end of input or when a signal interrupted
// the read.
int ReadOneKey() {
  std::FILE* in = ConsoleIn();
  int key = std::getc(in);
  int c = key;
  while (c != '\n' && c != EOF) c = std::getc(in);
  if (key == EOF) clearerr(in);
  return key;
}

// Runs `argv` (argv[0] the program's name) as `program` in a child and waits for it. Returns its
// exit status, 1 when it did not end normally, -1 when no child could be made.
int RunAndWait(const std::string& program, const std::vector<const char*>& argv) {
  const ChildSetup setup{.program = program,
                         .argv = std::vector<std::string>(argv.begin(), argv.end()),
                         .umask = 0777};
  ChildProcess child;
  const int code = RunChildProcess(setup, ChildWait{}, &child);
  if (code == kChildForkFailed) return -1;
  if (code != kChildOk) return 1;
  return child.Exited() ? child.ExitCode() : 1;
}

}  // namespace

void SetMountCommands(const MountCommands& commands) { Commands() = commands; }

const MountCommands& CurrentMountCommands() { return Commands(); }

std::FILE* ConsoleIn() {
  PromptStreams current = SetPromptStreams(PromptStreams{nullptr, nullptr});
  (void)SetPromptStreams(current);
  return current.in;
}

bool PathLiesUnder(const std::string& path, const std::string& folder) {
  std::string f = folder;
  while (f.size() > 1 && f.back() == '/') f.pop_back();
  if (f.empty()) return false;
  if (f == "/") return !path.empty() && path[0] == '/';
  if (path.compare(0, f.size(), f) != 0) return false;
  return path.size() == f.size() || path[f.size()] == '/';
}

int CheckMounted(const char* path, struct stat* status) {
  struct stat local;
  if (status == nullptr) status = &local;
  if (path == nullptr) return 1;
  const std::string absolute = CleanAbsoluteWhenKnown(path);
  for (;;) {
    if (lstat(path, status) == 0) return 0;
    const MountEntry* entry = DeepestHolder(GetFstab(), absolute, true);
    if (entry == nullptr) break;
    Print("Object %s not mounted on %s.\nMount it and press any key or press ESC\n", path,
          entry->folder.c_str());
    const int key = ReadOneKey();
    // Without an answer (the end of input, an interrupt) the object is skipped.
    if (key == EOF || key == kEscape || CurrentScanState().GoOn == 0) return 1;
  }
  Print("Directory %s not exists\n", path);
  // With -Y nobody waits at the console: a script that names a missing object goes on.
  if (CurrentScanState().NoQuestions == 0) (void)ReadOneKey();
  return 1;
}

int DeviceClassOfPath(const char* path, char* device, std::size_t device_size) {
  struct stat st;
  if (path == nullptr || lstat(path, &st) != 0) return kClassPlain;
  std::string mounted;
  const MountEntry* entry = DeepestHolder(GetMountTable(1), CleanAbsoluteWhenKnown(path), false);
  if (entry != nullptr) mounted = entry->device;
  if (mounted.empty()) mounted = "/";
  if (device != nullptr && device_size > 0) {
    std::snprintf(device, device_size, "%s", mounted.c_str());
  }
  if (entry != nullptr) {
    if (entry->type == "nfs" || entry->type == "ncpfs") return kClassNetwork;
    if (entry->type == "iso9660" && entry->options == "ro") return kClassCd;
  }
  // Not a device path (proc, tmpfs, a host and export): nothing to examine.
  if (mounted[0] != '/') return kClassPlain;
  struct stat dev;
  if (stat(mounted.c_str(), &dev) != 0) {
    std::fputs("You will not be able to read the disk info.\n", PromptOut());
    std::fflush(PromptOut());
    return kClassPlain;
  }
  if (!S_ISBLK(dev.st_mode)) return kClassPlain;
  const unsigned int major_number = major(dev.st_rdev);
  const unsigned int minor_number = minor(dev.st_rdev);
  if ((major_number == 3 || major_number == 22) && minor_number < 256) return kClassHardDisk;
  if (major_number == 2 && minor_number < 256) return kClassFloppy;
  return kClassPlain;
}

char* ReadLine(char* buffer, std::size_t size) {
  if (buffer == nullptr || size < 2) return nullptr;
  std::FILE* in = ConsoleIn();
  if (std::fgets(buffer, static_cast<int>(size), in) == nullptr) {
    clearerr(in);
    return nullptr;
  }
  std::size_t length = std::strlen(buffer);
  if (length > 0 && buffer[length - 1] == '\n') {
    buffer[length - 1] = '\0';
  } else {
    // The rest of an overlong line is not taken as the answer to the next prompt.
    int c;
    while ((c = std::getc(in)) != '\n' && c != EOF) {
    }
  }
  return buffer;
}

int MountBaseDiskette(const char* file_name) {
  if (file_name == nullptr) return 0;
  // Nobody is there to insert a diskette: the automatic answer is "no diskette", and nothing
  // mounted on the mount point is touched.
  const ScanState& state = CurrentScanState();
  if (state.NoQuestions != 0 || state.DaemonMode != 0) return 0;
  char text[kMountPathMax + 1];
  std::snprintf(text, sizeof text,
                "Can't open %s. If you insert diskette with this file,\nI trying to mount it. "
                "Do you want do this?",
                file_name);
  if (AskUser(text, kAskKindOkCancel, 0) != kAskOk) return 0;
  const char* slash = std::strrchr(file_name, '/');
  const std::string base = slash != nullptr ? slash + 1 : file_name;

  std::string device = kFloppyDevice;
  std::string mount_point = kFloppyMountPoint;
  std::snprintf(text, sizeof text, "Mount %s on %s?", device.c_str(), mount_point.c_str());
  if (AskUser(text, kAskKindOkCancel, 0) != kAskOk) {
    char line[256];
    Print("Type mount device and press ENTER [%s]:", device.c_str());
    // An empty line keeps the value shown in brackets; the end of input mounts nothing.
    if (ReadLine(line, sizeof line) == nullptr) return 0;
    if (line[0] != '\0') device.assign(line, strnlen(line, kDeviceTextMax));
    Print("Type mount point and press ENTER [%s]:", mount_point.c_str());
    if (ReadLine(line, sizeof line) == nullptr) return 0;
    if (line[0] != '\0') mount_point = line;
    Print("Trying mount %s on %s", device.c_str(), mount_point.c_str());
  }
  if (CreateFolderPath(mount_point.c_str(), kCreateFolderNoQuestion) != kFolderFailed) {
    (void)MountDevice(kFloppyFsOption, device.c_str(), mount_point.c_str());
  }
  const std::string path = mount_point + "/" + base;
  if (path.size() > kMountPathMax) return 0;
  return access(path.c_str(), F_OK) == 0 ? 1 : 0;
}

int MountDevice(const char* option, const char* device, const char* mount_point) {
  if (device == nullptr || mount_point == nullptr) return -1;
  const std::string start = WorkingFolder();
  const std::string point = CleanAbsoluteWhenKnown(mount_point);
  if (!start.empty() && (PathLiesUnder(point, start) || PathLiesUnder(start, point))) {
    (void)chdir("/");
  }
  const MountCommands commands = Commands();
  // Only what is mounted on the mount point itself is unmounted first.
  for (const MountEntry& entry : GetMountTable(1)) {
    if (entry.folder == "/" || MatchFsType(entry.type.c_str(), nullptr) == 0) continue;
    std::string folder = entry.folder;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    std::string wanted = point;
    while (wanted.size() > 1 && wanted.back() == '/') wanted.pop_back();
    if (folder != wanted) continue;
    const int status = RunAndWait(commands.umount, {"umount", mount_point});
    if (status < 0) return -1;
    if (status != 0) {
      if (!start.empty()) (void)chdir(start.c_str());
      return -1;
    }
  }
  std::fputs("Please insert diskette with antiviral bases and press ENTER\n", PromptOut());
  std::fflush(PromptOut());
  // Without a key nobody has inserted anything.
  if (ReadOneKey() == EOF) {
    if (!start.empty()) (void)chdir(start.c_str());
    return -1;
  }
  std::vector<const char*> argv{"mount"};
  if (option != nullptr) argv.push_back(option);
  argv.push_back("-r");
  argv.push_back(device);
  argv.push_back(mount_point);
  const int status = RunAndWait(commands.mount, argv);
  if (status < 0) return -1;
  (void)chdir(mount_point);
  return status == 0 ? 0 : -1;
}
