// The Profile record: everything a profile holds besides its locations (report, actions on
// infected, suspicious and corrupted files, temporary files, priority, mail and customize
// settings), the head of its ScanLocation list, and its built-in defaults.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/location.h"

// Profile report flags.
constexpr std::uint8_t kReportOn = 1;
constexpr std::uint8_t kReportSysLog = 2;

// Profile show bits.
constexpr std::uint32_t kShowOk = 1;
constexpr std::uint32_t kShowPack = 2;
constexpr std::uint32_t kShowPassworded = 4;
constexpr std::uint32_t kShowSuspicion = 8;
constexpr std::uint32_t kShowWarning = 16;
constexpr std::uint32_t kShowCorrupted = 32;
constexpr std::uint32_t kShowUnknown = 64;

// Profile message bits.
constexpr std::uint32_t kOtherMessages = 1;
constexpr std::uint32_t kRedundantMessage = 2;
constexpr std::uint32_t kDeleteAllMessage = 4;

// Action blocks of a Profile, in record order.
constexpr int kActionInfected = 0;
constexpr int kActionSuspicious = 1;
constexpr int kActionCorrupted = 2;
constexpr int kActionBlocks = 3;

// Room of the fixed text fields.
constexpr std::size_t kChownToSize = 41;   // 40 characters and the terminator
constexpr std::size_t kMailNameSize = 80;  // SendTo, CC
// Room of the temporary-folder block a default profile holds.
constexpr std::size_t kTempPathSize = 512;

// What to do with an infected, suspicious or corrupted object besides curing.
struct ActionBlock {
  std::uint8_t Copy;  // copy the object into Folder
  std::uint8_t CopyWithPath;
  char ChownTo[kChownToSize];  // owner to give the object; empty leaves it
  std::uint8_t ChangeExt;
  char* NewExtension;    // owned; null for none
  std::int32_t ChModTo;  // mode to give the object; -1 leaves it
  char* Folder;          // owned
};

struct Profile {
  ScanLocation* Groups;  // owned list of location groups
  std::uint8_t ScanSubDirAtEnd;
  std::uint8_t ScanRemovable;
  std::uint8_t ReportFlags;  // kReportOn, kReportSysLog
  char* ReportFileName;      // owned
  std::uint8_t Append;
  std::uint8_t ReportFileLimit;
  std::int32_t ReportFileSize;
  std::int32_t RepCreateFlag;  // file mode of a new report
  std::uint8_t ExtReport;
  std::uint8_t UseCR;
  std::uint8_t RepForEachDisk;
  std::uint8_t LongStrings;
  std::uint8_t UserReport;
  char* UserReportName;    // owned
  std::uint32_t ShowBits;  // kShowOk ... kShowUnknown
  std::uint8_t UseMemoryFiles;
  std::int32_t LimitForMemFiles;
  std::int32_t MemFilesMaxSize;
  char* TempPath;  // owned
  std::int32_t Father;
  std::int32_t Child;
  char* SocketPath;  // owned; the control socket
  // The largest shared-memory object, in kilobytes, the service takes from a peer that is not
  // root (the object is copied into memory and a file); -1: no limit.
  std::int32_t LimitForSharedMemory;
  std::uint8_t SendMail;
  std::uint8_t SendOnEach;
  std::uint8_t SendAtEnd;
  char SendTo[kMailNameSize];
  char CC[kMailNameSize];
  std::uint8_t Sound;
  std::uint8_t UpdateCheck;
  std::int32_t UpdateInterval;
  std::uint32_t MessageBits;  // kOtherMessages, kRedundantMessage, kDeleteAllMessage
  std::uint8_t ExitOnBadBases;
  std::uint8_t UseExtendedExitCode;
  std::uint8_t Verbose;
  std::uint8_t Color;
  ActionBlock Actions[kActionBlocks];  // infected, suspicious, corrupted
};

// The one Profile of this process (zero-filled until SetProfileDefaults).
Profile& CurrentProfile();

// The default of LimitForSharedMemory: 256 MB.
constexpr std::int32_t kDefaultSharedMemoryLimitKb = 256 * 1024;

// The default control socket path.
constexpr const char* kDefaultSocketPath = "/var/run/TezCtl";

// Sets every field of `profile` (zero-filled or previously set up) to its default, with one default
// group as its group list; old groups and texts are freed. TempPath gets a block of kTempPathSize
// bytes holding the temporary folder GetTempFolder chooses for `home` (empty when none).
// Returns 0, or 1 when memory runs out (nothing is changed then).
[[nodiscard]] int SetProfileDefaults(Profile& profile, const char* home);

// SetProfileDefaults of CurrentProfile() with the home folder of CurrentProgramFolders().
[[nodiscard]] int SetProfileDefaults();

// Frees every group and text of `profile` and zero-fills it.
void FreeProfile(Profile& profile);
