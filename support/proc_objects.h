// The process file system as something a scan never reads: /proc, /dev/fd (which leads into it)
// and the links of its folders that lead back out of it (/proc/self/cwd, /proc/<pid>/fd/N), judged
// on what the path opens, whatever name reached it.
#pragma once

#include <cstdint>

// True when the open descriptor `fd` lies on a process file system.
[[nodiscard]] bool OnProcFileSystem(int fd);
// The same for a descriptor whose device (st_dev) the caller has: the file system is asked only
// when the device differs from the one asked about last, as the files of a walk share theirs.
[[nodiscard]] bool OnProcFileSystem(int fd, std::uint64_t device);

// Opens `path` (relative names from `folder_fd`) as openat does with `flags` (a mode is never
// taken: no file is made), except that no link of the process file system is passed on the way:
// such a path gives -1 with errno ELOOP. Returns the descriptor (O_CLOEXEC), or -1.
[[nodiscard]] int OpenWithoutProcLinks(int folder_fd, const char* path, int flags);

// True when `path` lies on the process file system or passes through it: the object the name
// opens (the link itself unless `follow`) is on it, or a link of it lies on the way. A path that
// does not open is judged by the folders it passes only.
[[nodiscard]] bool ReachedThroughProc(const char* path, bool follow);
