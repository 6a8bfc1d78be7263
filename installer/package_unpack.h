// A package on its way to installation: copied into the private work folder (a named link is
// followed: only the signed content counts), verified there with the built-in key, cut at the end
// of its signed data, unpacked by an archiver started by absolute path, and the unpacked tree
// checked before anything is read from it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "upkeep/external_programs.h"

// Starts `path` with `argv` (argv[0] included) in the folder `folder` (none: the working folder),
// with umask 077, the environment "PATH=<fixed path>" plus `environment`, and standard input
// from /dev/null when `no_input`; waits for it. Returns its exit status, or -1 when it could not
// be started or did not end normally.
[[nodiscard]] int RunCleanProgram(const std::string& path, const std::vector<std::string>& argv,
                                  const std::string& folder,
                                  const std::vector<std::string>& environment, bool no_input);

// VerifyPackageDescriptor results.
constexpr int kPackageVerified = 0;
constexpr int kPackageCorrupted = 1;  // the signature is missing, wrong, or of another key
constexpr int kPackageUnreadable = 2;
// Verifies the open file `fd` with the built-in key alone (any non-zero result of the check
// refuses) and gives the length of its signed data.
[[nodiscard]] int VerifyPackageDescriptor(int fd, std::uint64_t* signed_length);
// VerifyPackageDescriptor on `path` (a link followed; anything but a regular file refused).
[[nodiscard]] int VerifyPackageFile(const std::string& path);

// Copies the regular file `source` (a link followed, never blocking on a FIFO) into the folder
// `folder_fd` as a new file `name` (created exclusively, mode 0600), from `offset` on, then
// verifies the copy and cuts it at its signed length. Returns 0; kExitPackageMissing when the
// source cannot be opened or is not a regular file; kExitPackageNotCopied when the copy fails or
// does not verify
// ("File %s was corrupted\n" reported).
[[nodiscard]] int CopyVerifiedPackage(const std::string& source, std::uint64_t offset,
                                      int folder_fd, const std::string& name);
// The same from the open file `from`; the copy is cut at its signed length only when `cut`.
[[nodiscard]] int CopyVerifiedPackageFrom(int from, std::uint64_t offset, int folder_fd,
                                          const std::string& name, bool cut);

// What an unpacked package may hold: bytes in its regular files, and entries of any kind.
struct UnpackLimits {
  std::uint64_t bytes;
  std::uint64_t files;
};
// A package may unpack to kUnpackRatio times its size, but always to kUnpackFloorBytes and never
// beyond kUnpackCeilingBytes, in at most kUnpackMaxFiles entries: real packages stay well inside,
// a small archive of repeated bytes does not fill the work folder.
inline constexpr std::uint64_t kUnpackRatio = 100;
inline constexpr std::uint64_t kUnpackFloorBytes = 64ULL << 20;
inline constexpr std::uint64_t kUnpackCeilingBytes = 2ULL << 30;
inline constexpr std::uint64_t kUnpackMaxFiles = 20000;
// The deepest folders a package may unpack to; a deeper tree is refused, as one that could not be
// measured whole would be.
inline constexpr int kUnpackMaxDepth = 64;
// The limits for a package of `packed_size` bytes.
[[nodiscard]] UnpackLimits UnpackLimitsFor(std::uint64_t packed_size);

// Runs `path` as RunCleanProgram does (no input) with the folder `folder` as its working folder,
// and stops it (its whole process group) once the tree below `folder` holds more than `limits`
// allow; no single file it writes may pass limits.bytes. `exceeded` tells whether that happened.
// Returns the exit status, or -1 when it was stopped, could not be started or ended otherwise.
[[nodiscard]] int RunBoundedProgram(const std::string& path, const std::vector<std::string>& argv,
                                    const std::string& folder, const UnpackLimits& limits,
                                    bool* exceeded);

// Unpacks the archive `package` (an absolute path) of `archive_type` into the folder `folder` with
// unzip, unrar or tar, within `limits`; messages name the package `shown`. Returns 0,
// kExitUnknownArchive, or kExitNoProfile when the archiver is missing or fails, or the package
// unpacks to more than the limits allow (the archiver is stopped; reported).
[[nodiscard]] int UnpackPackage(int archive_type, const std::string& package,
                                const std::string& shown, const std::string& folder,
                                const UnpackLimits& limits);

// Walks the unpacked tree at `folder` without following links: every entry must be a plain file
// or folder, and exactly one file may be named "install.prf" (its path goes to `profile`).
// Returns 0, or kExitNoProfile with the reason reported.
[[nodiscard]] int CheckUnpackedTree(const std::string& folder, std::string* profile);
