// The scan driver's process-wide scan state: the mode the process runs in, the answers that stand
// for the rest of a scan, the viruses found, the request's reply lines and client connection, the
// base-loading status and counts, and the mail-notice hook.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/pointer_array.h"

struct ScanLocation;

// Bits of ScanState::LoadStatus.
constexpr std::int32_t kLoadStatusSetFileRejected = 0x2000;
constexpr std::int32_t kLoadStatusBaseCorrupted = 0x4000;

// Values of ScanState::RememberedAction (and of the action a curing question offers).
constexpr std::int32_t kActionReportOnly = 0;
constexpr std::int32_t kActionDisinfect = 1;
constexpr std::int32_t kActionDelete = 2;

// Values of ScanState::RememberedDeleteAnswer.
constexpr std::int32_t kDeleteAnswerNone = 0;
constexpr std::int32_t kDeleteAnswerKeep = 1;
constexpr std::int32_t kDeleteAnswerDelete = 2;

// A file's identity as it was when it was scanned.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool known = false;
};

// The base-loading counts kept from the engine's load progress.
struct BaseLoadCounts {
  std::uint32_t names;
  std::uint32_t records;  // total record count
  std::uint16_t newest_year;
  std::uint8_t newest_month;
  std::uint8_t newest_day;
  std::uint32_t records_per_type[8];
};

// The notice sender for infected and suspicious objects: recipients, copy list, subject, text.
using MailNoticeFn = void (*)(const char* send_to, const char* cc, const char* subject,
                              const char* text);

struct ScanState {
  std::int32_t DaemonMode = 0;    // detached service: no console, questions go to the client
  std::uint8_t NoQuestions = 0;   // every question answered at once (Ok, or Yes)
  std::uint8_t GoOn = 1;          // 1 while the scan may go on
  std::int32_t ForcedResult = 0;  // result class that overrides the counters (1 stopped, 7 self)
  std::int32_t ApplyToAll = 0;    // RememberedAction answers every curing question
  std::int32_t RememberedAction = kActionReportOnly;
  std::int32_t RememberedDeleteAnswer = kDeleteAnswerNone;
  std::int32_t SectorWarningAsked = 0;
  std::int32_t SelfCheck = 0;  // scanning the program's own executable
  PointerArray FoundViruses;   // distinct names-text entries of the viruses found in this scan
  PointerArray* ReplyLines = nullptr;  // the request's reply lines (heap texts), or null
  int ClientSocket = -1;               // the current client connection, or -1
  std::int32_t LoadStatus = 0;         // kLoadStatus* bits
  BaseLoadCounts BaseStatistics{};
  MailNoticeFn MailNoticeHook = nullptr;
  // The location whose settings apply to the object being scanned (null: none chosen yet).
  ScanLocation* CurrentLocation = nullptr;
  // Length of the top-level file's name: the leading part of an archive entry's name that names
  // its container file.
  std::size_t TopLevelNameLength = 0;
  // Device and inode of the top-level file being scanned; later changes to it (copies, mode,
  // owner, rename) act only on a file of this identity.
  FileIdentity TopLevelIdentity;
  // The top-level file's whole path in absolute form while the engine scans it (empty
  // otherwise): quarantine copies are named by it.
  std::string TopLevelPath;
  // The engine has the top-level file under a shortened name: that name, the first
  // TopLevelNameLength characters of an object's name, stands for TopLevelPath when entries are
  // filtered.
  bool TopLevelShortened = false;
  // A descriptor of that file while the engine runs (-1 otherwise): copies are read through it.
  int TopLevelFd = -1;
  // While the engine works in the top-level file's folder, the program's own working folder
  // (-1 otherwise): what the program starts meanwhile (a notice's mailer) starts there.
  int ProgramWorkingFd = -1;
};

// `name` (an object's name from the engine) with its first TopLevelNameLength characters replaced
// by TopLevelPath when the engine scans a file under a shortened name (TopLevelShortened);
// otherwise `name` itself.
[[nodiscard]] std::string WholeObjectPath(const char* name);

// The one scan state of this process.
ScanState& CurrentScanState();

// Forgets the top-level file: its name length, identity, path, descriptor and the program's
// working folder kept while the engine works in the file's folder.
void ForgetTopLevelFile(ScanState& state);

// Clears what lives for one scan (the start-up scan, a request, a boot-sector pass): GoOn = 1,
// ForcedResult, ApplyToAll, RememberedDeleteAnswer and SectorWarningAsked = 0, and empties
// FoundViruses. RememberedAction, the mode flags and the load status stay.
void ResetScanState(ScanState& state);
void ResetScanState();

// Puts every field back to its initial value (FoundViruses emptied, ReplyLines and the hook
// forgotten, not freed). For tests and a fresh start-up.
void ClearScanState(ScanState& state);
