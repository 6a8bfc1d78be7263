// Temporary names: unique names in a folder, reserved by creating the file exclusively.
#pragma once

#include <cstdint>

// Makes a fresh name "<prefix over the counter's eight hex digits>.tmp" in `folder`, writes
// "<folder>/<name>" into `out` (kHostPathMax bytes), reserves it by creating the file exclusively
// (mode 0600, never through a symbolic link) and registers it as a memory-file name. Returns
// `unique`; on failure (folder missing, not writable or too long, no free name) returns 0 and
// leaves `out` empty, which is how a caller passing 0 tells. Programs without a registry
// (HostSettings::register_temp_names false) get a name at which nothing exists, not even a link,
// and must create it exclusively themselves (mkdir, O_EXCL).
std::uint32_t HostTempFileName(const char* folder, const char* prefix, std::uint32_t unique,
                               char* out);

// The folder in which the host layer makes its own temporary files: a private folder (mode 0700)
// created once per process tree under `parent` (set by HostSetTempFolder, "/tmp" by default), or
// under "/tmp" when the process may not write `parent` (a worker with a peer's rights). Null when
// it cannot be created.
const char* HostPrivateTempFolder();
// Sets the parent folder of the private temporary folder (taken at the next creation). Returns
// false when the path is null, empty or too long.
[[nodiscard]] bool HostSetTempFolder(const char* parent);
// Makes the configured temporary path `temp_path` (the profile's TempPath, from -T= or [TempFiles])
// the parent of the private temporary folder; a relative path is taken from the working folder at
// the call, since the programs change folders later. A null or empty path keeps the parent. Returns
// false when the path is not a folder or is too long (the parent stays).
[[nodiscard]] bool HostUseTempPath(const char* temp_path);
// Makes this process (a forked worker, before its scan) keep its temporary files in a private
// folder of its own made under `temp_path` (taken as HostUseTempPath takes it) instead of the
// folder it inherited, which stays its creator's. Returns false, with the folders as they were,
// when the path is null, empty or not a folder, or no private folder can be made there.
[[nodiscard]] bool HostUseOwnTempPath(const char* temp_path);
// The parent folder of the private temporary folder.
[[nodiscard]] const char* HostTempFolderParent();
// Makes `path` (an existing folder this process made for itself) the private temporary folder of
// this process, removed by HostRemovePrivateTempFolder like one it created. Returns false when
// the path is null, empty or too long.
[[nodiscard]] bool HostAdoptPrivateTempFolder(const char* path);
// Removes the private temporary folder and what it holds, when this process created it.
void HostRemovePrivateTempFolder();

// Writes `length` bytes of `data` into a new temporary file with prefix QZD in the private folder;
// its path goes to `out_name` (kHostPathMax bytes). Returns 0, -1 when the file cannot be created,
// -2 when the write failed (the file is deleted).
[[nodiscard]] std::int32_t WriteTempFile(char* out_name, const void* data, std::uint32_t length);
