// Mount checks of the scanner's objects, the device class of a path, and bases fetched from a
// diskette mounted with /bin/mount.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdio>
#include <string>

// Device classes of DeviceClassOfPath.
constexpr int kClassPlain = 0;
constexpr int kClassFloppy = 64;
constexpr int kClassHardDisk = 80;
constexpr int kClassCd = 96;
constexpr int kClassNetwork = 112;

// The programs MountDevice runs; tests put their own stand-ins there.
struct MountCommands {
  std::string mount = "/bin/mount";
  std::string umount = "/bin/umount";
};
void SetMountCommands(const MountCommands& commands);
const MountCommands& CurrentMountCommands();

// The defaults of the diskette dialog.
constexpr const char* kFloppyDevice = "/dev/fd0";
constexpr const char* kFloppyMountPoint = "/mnt/floppy";
constexpr const char* kFloppyFsOption = "-tvfat";
constexpr std::size_t kDeviceTextMax = 79;  // longest device typed at the prompt
constexpr std::size_t kMountPathMax = 511;  // longest mount point, question or joined path

// The console input stream the prompts read (stdin unless SetPromptStreams chose another).
std::FILE* ConsoleIn();

// True when `path` is `folder` or lies below it (both absolute; a trailing "/" of the folder does
// not count).
[[nodiscard]] bool PathLiesUnder(const std::string& path, const std::string& folder);

// 0 when `path` exists (`status` then holds its lstat status), 1 when the caller is to skip it. A
// missing path below a file system of the file-system table (the deepest that holds it; "/" never
// counts) asks to mount it and repeats until the path exists; ESC, the end of input or an
// interrupt skip it. Any other missing path: "Directory %s not exists\n" and a key.
[[nodiscard]] int CheckMounted(const char* path, struct stat* status);

// The device class of `path` (table above); `device` (`device_size` bytes) receives the device it
// is mounted from (the deepest mount that holds it; "/" when none), and is untouched when the path
// does not exist. Devices are examined with stat, never opened; a device text that is not an
// absolute path gives class 0.
[[nodiscard]] int DeviceClassOfPath(const char* path, char* device, std::size_t device_size);

// Offers to mount a diskette holding `file_name` and mounts it with MountDevice. With automatic
// answers (NoQuestions, daemon mode) nothing is asked or mounted and the answer is 0; the end of
// input at a question or prompt mounts nothing either. Returns 1 when the file can be reached under
// the mount point afterwards (the working folder is then the mount point), 0 otherwise.
[[nodiscard]] int MountBaseDiskette(const char* file_name);

// Unmounts what is mounted on `mount_point`, waits for a key after the "insert diskette" line, and
// runs mount with `option` (null: none), "-r", `device` and `mount_point`; the working folder is
// then the mount point. Returns 0 when mount succeeded, -1 otherwise (also when the input ends
// instead of the key: nothing is mounted then).
[[nodiscard]] int MountDevice(const char* option, const char* device, const char* mount_point);

// One line from the console with at most size - 1 characters, its line feed removed; null at the
// end of input or on a read error.
char* ReadLine(char* buffer, std::size_t size);
