// What a TezInstaller run does and how it ends, beside its settings (run_settings.h): the
// operation, the package list, the detected distribution, the after-install programs and the exit
// code.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// InstallOperation values.
constexpr std::uint32_t kOperationInstall = 0;
constexpr std::uint32_t kOperationCheckNamed = 0x01;
constexpr std::uint32_t kOperationCheckAll = 0x02;
constexpr std::uint32_t kOperationCheckPackages = 0x04;
constexpr std::uint32_t kOperationKeep = 0x08;
constexpr std::uint32_t kOperationDeleteNamed = 0x10;
constexpr std::uint32_t kOperationDeleteAll = 0x20;
constexpr std::uint32_t kOperationDeleteArchives = 0x40;
constexpr std::uint32_t kOperationDeleteMarked = 0x80;
constexpr std::uint32_t kOperationList = 0x100;
constexpr std::uint32_t kOperationDescribeNamed = 0x200;
constexpr std::uint32_t kOperationDescribeAll = 0x400;
constexpr std::uint32_t kOperationUserAdd = 0x1000;
constexpr std::uint32_t kOperationUserDelete = 0x2000;

// Exit codes of the run.
constexpr int kExitDatabaseNoMemory = 2;        // the database or a profile: no memory
constexpr int kExitDatabaseCannotOpen = 4;      // ... cannot be opened
constexpr int kExitDatabaseReadError = 8;       // ... read error
constexpr int kExitNoPackage = 10;              // no package to install or check
constexpr int kExitWorkFolder = 12;             // the work folder could not be made or left
constexpr int kExitPackageMissing = 0x0e;       // a listed package file does not exist
constexpr int kExitPackageNotCopied = 0x10;     // a package could not be copied or does not verify
constexpr int kExitUnknownArchive = 0x12;       // unknown archive type
constexpr int kExitNoProfile = 0x14;            // no usable install.prf, or the unpacking failed
constexpr int kExitProfileEmpty = 0x16;         // an install.prf without sections
constexpr int kExitNoInstallFolder = 0x18;      // no (absolute) install folder for a product
constexpr int kExitDatabaseNotWritten = 0x1a;   // the install database could not be written
constexpr int kExitNoDatabase = 0x1e;           // no install database
constexpr int kExitDatabaseEmpty = 0x20;        // the install database has no sections
constexpr int kExitProductNotInstalled = 0x22;  // a named product is not installed
constexpr int kExitNoProductNamed = 0x24;       // a product had to be named and none was
constexpr int kExitBadFileRecord = 0x26;        // a File= record, or a product name, was refused
constexpr int kExitProgramMissing = 0x28;       // the installer's own executable cannot be read
constexpr int kExitUnknownUser = 0x2a;          // the user of -u, -ua or -ud is unknown
constexpr int kExitFileNotRemoved = 0x2c;       // an installed file could not be removed or moved
constexpr int kExitNoHomeFolder = 0x2e;         // no home folder
constexpr int kExitFileNotInstalled = 0x30;     // a file of a package (or its link) not installed
constexpr int kExitCheckFailed = 0x32;          // -cp, -ca: an installed file missing or changed
constexpr int kExitLockNotTaken = 0x34;         // another run held the lock for the whole wait,
                                                // or its file or folder is not root's alone

// PackageEntry marks.
constexpr std::uint8_t kMarkDone = 0;
constexpr std::uint8_t kMarkToDo = 1;
constexpr std::uint8_t kMarkDelete = 2;

// A package file to install or check, or a product name to act on (archive type 0).
struct PackageEntry {
  std::string path;
  int archive_type = 0;
  std::uint8_t mark = kMarkToDo;
};

struct RunState {
  std::uint32_t operation = kOperationInstall;
  bool has_user = false;
  std::string user_name;
  std::string distribution;  // "redhat", "debian", "slackware", "SuSE" or ""
  std::vector<PackageEntry> packages;
  std::vector<std::string> after_install;  // installed files offered to run at the end
  int exit_code = 0;
  bool go_on_corrupted = false;  // "Apply to all?" answered yes after a corrupted file
  std::string database = "/etc/install.tez";
  std::string system_root;     // prefixed to the fixed system paths (tests only)
  std::string own_executable;  // the executable of this run ("/proc/self/exe")
  int lock_wait_ms = 60000;    // the longest wait for another installer's lock
  int lock_fd = -1;            // the installer's lock file while this run holds it
};

// The one run record of the process.
RunState& CurrentRunState();

// Adds `code` to the run's exit code: the first error stands, so that codes never combine into a
// value that reads as another code.
void AddExitCode(int* result, int code);

// Adds a package entry, or sets the mark of an equal one (same path and type). Returns 1 when an
// entry was added or its mark changed, else 0.
int AddPackage(const std::string& path, int archive_type, std::uint8_t mark);

// `path` below the run's system root.
[[nodiscard]] std::string SystemPath(const std::string& path);

// The folder part of `path` (up to its last "/"; "/" for a name in the root, "." without a "/").
[[nodiscard]] std::string PathFolder(const std::string& path);
// The part of `path` after its last "/", or the whole path.
[[nodiscard]] std::string PathLastComponent(const std::string& path);
