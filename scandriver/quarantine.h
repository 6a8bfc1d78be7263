// Quarantine copies of infected, suspicious and corrupted files: copies that never replace a
// file, made from the file that was scanned (checked by device and inode), kept below the
// quarantine folder, optionally under the file's own folder path.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "reporting/scan_state.h"

// The user's decisions about quarantine copies, kept for the life of the process.
struct QuarantineState {
  int AskQuarantineFolder = 1;    // a missing quarantine folder is still asked about
  int QuarantineCopyEnabled = 1;  // copies are made
};
QuarantineState& CurrentQuarantineState();
// Puts the decisions back to their initial values and forgets the last copy made.
void ResetQuarantineState();

// Copies made by other processes of the same program: the service's workers, each a process of its
// own, so that asking again and again about the same unchanged file leaves one copy in the folder
// rather than one a request.
class CopyRecord {
 public:
  virtual ~CopyRecord() = default;
  // True when a copy of the file `source` (its stat) into the folder `folder` (the copy's key)
  // was made and is still there, as it was made.
  [[nodiscard]] virtual bool Has(const std::string& folder, const struct stat& source) const = 0;
  // A copy of `source` into `folder` was made at `path`.
  virtual void Remember(const std::string& folder, const struct stat& source,
                        const std::string& path) = 0;
};

// How the program tells about its copies. The command-line scanner tells every file that is not
// copied and a folder that cannot be made, on the console and in the report, with its own
// sentences.
struct QuarantineSettings {
  bool scanner_texts = false;
  // With `own_ids`, copies are written with the user `uid`, group `gid` and `groups` rather than
  // with the ids in force: the service's worker scans with its client's rights, which cannot write
  // the service's folder. The file copied is still opened, and read only, with the ids in force.
  bool own_ids = false;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
  // Copies other processes made, checked with the ids copies are written with (null: none).
  CopyRecord* record = nullptr;
};
QuarantineSettings& CurrentQuarantineSettings();

// What CopyToQuarantine returns when copies were declined.
constexpr int kCopyDeclined = 2;

// Highest number a copy's name gets when its plain name is taken ("x.com.1" ... "x.com.999").
constexpr int kMaxCopySuffix = 999;

// Copies the file behind the descriptor `source_fd` into the folder `folder_fd` under
// `base_name`, or, when that is taken and `max_suffix` > 0, under `base_name` + "." + 1 to
// `max_suffix`: written to a temporary name, synced, then renamed without replacing anything, so
// an existing file is never touched. The copy has mode 0400. `made_name` (may be null) receives
// the name used. Returns 0, or -1 (nothing left behind) when it could not be made.
[[nodiscard]] int CopyDescriptorInto(int source_fd, int folder_fd, const char* base_name,
                                     int max_suffix, std::string* made_name);

// Copies `source` to `destination` (a new file; an existing one is never replaced) the same way.
// Returns 0, or -1 when the source cannot be opened or read or the copy cannot be made.
[[nodiscard]] int CopyWholeFile(const char* source, const char* destination);

// Opens the regular file `path` for reading: when `expected` is known the file must have that
// device and inode, otherwise `path` must not be a symbolic link. Returns the descriptor (its
// stat in `st`, may be null), or -1.
[[nodiscard]] int OpenScannedFile(const char* path, const FileIdentity* expected, struct stat* st);

// Copies the object `name` into the quarantine folder `folder` (relative names below the program
// folder; a missing folder is asked about and created with mode 0700). Inside an archive
// (`nesting` > 0) the container file, the first TopLevelNameLength characters of the name, is
// copied. With `with_path` the file's own folder path is re-created below the quarantine folder
// ("." and ".." components are dropped, so the copy never lands outside it). The source is checked
// against `expected` (may be null). A copy of the same unchanged file into the same folder made
// just before is not repeated. The folder must be root's or the process's own and writable by
// nobody else, reached without a user's link. Returns 1 when the copy exists, 0 when it was not
// made (a failure is reported on the console and in the report; disabled copies are not), and
// kCopyDeclined when copies were declined (the folder was not to be made): no copy was asked
// for, so nothing waits for one.
[[nodiscard]] int CopyToQuarantine(const char* name, const char* folder, int with_path, int nesting,
                                   const FileIdentity* expected);

// True when the last copy asked for of the file `identity` into `folder` was not made (and none
// has been made since): what would change, rename or remove the file must leave it as it is.
[[nodiscard]] bool CopyOfFileFailed(const FileIdentity& identity, const char* folder);

// The sentence that says a file whose copy was not made was left as it is:
// "Nothing was done to infected (suspicious) file <name>." (control characters escaped).
[[nodiscard]] std::string NothingDoneText(const char* name);

// Tells the sentence on the console (unless in daemon mode) and writes it to the report.
void ReportActionNotice(const std::string& sentence);
