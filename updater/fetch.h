// Getting a new set to the work folder: files fetched from an ftp or http address with wget, and
// zip or rar archives unpacked with unzip and unrar.
#pragma once

#include <csignal>
#include <string>

#include "upkeep/folders.h"

// An ftp or http address split for wget: the prefix without user info (ending in "/"), the user
// and password taken out of it, and the prefix as it may be shown.
struct SourceAddress {
  std::string prefix;
  std::string shown_prefix;
  std::string user;
  std::string password;
};

// Splits `url` (which must begin with "ftp://" or "http://"). False for any other address.
[[nodiscard]] bool ParseSourceAddress(const std::string& url, SourceAddress* address);

// Bounds of the fetches of one run and of the unpacking of an archive.
struct FetchLimits {
  int file_seconds = 900;                      // one file, from the first try to the last byte
  int run_seconds = 3600;                      // every fetch of the run together
  unsigned long file_bytes = 256ul << 20;      // one fetched or unpacked file
  unsigned long archive_bytes = 1024ul << 20;  // everything an archive unpacks to
  int archive_files = 1000;                    // the files and folders an archive unpacks to
};

// The deepest folders an archive may unpack to (a base archive holds one or two levels).
constexpr int kMaxArchiveDepth = 64;

// Fetch results.
constexpr int kFetchOk = 0;
constexpr int kFetchFailed = -1;    // wget failed (the file did not arrive)
constexpr int kFetchTimedOut = -2;  // the file took longer than its time
constexpr int kFetchTooLarge = -3;  // the file passed the size limit
constexpr int kFetchRunOver = -4;   // the time of the run's fetches is over
constexpr int kFetchDiskFull = -5;  // the work folder's disk is full (said so)
constexpr int kFetchStopped = -6;   // an ending signal came: no more fetches are tried

// Runs wget for the files of one address into one work folder. wget's settings (WGETRC: the
// credentials, never on its command line) and its log "wget.loc" live in a private folder of
// their own beside the work folder, so that no fetched name can replace them; that folder is also
// wget's HOME, and wget runs with the fixed PATH, no HSTS or netrc file and no input, so that
// nothing of the caller's home or terminal takes part. Each fetch is bounded in time and size,
// and all of them together in time; an ending signal (`stop` set) stops the fetch under way.
class Fetcher {
 public:
  Fetcher(std::string wget_path, const SourceAddress& address, const WorkFolder& work,
          const std::string& temp_folder, const FetchLimits& limits,
          const volatile std::sig_atomic_t* stop = nullptr);
  // Fetches `name` (a plain base name) into the work folder; a failed fetch leaves no file, and
  // a stopped one says why. Returns a kFetch* code.
  int Fetch(const std::string& name);
  // True once a fetch found the work folder's disk full: later fetches are not tried.
  bool DiskFull() const { return disk_full_; }

 private:
  std::string wget_path_;
  SourceAddress address_;
  const WorkFolder& work_;
  WorkFolder own_;
  FetchLimits limits_;
  long run_end_ms_ = 0;
  std::string rc_path_;
  bool disk_full_ = false;
  const volatile std::sig_atomic_t* stop_ = nullptr;
};

// True when the disk of the folder open as `fd` has no room left; then "Cannot write in %s: No
// space left on device.\n" (`path`) is reported.
[[nodiscard]] bool TellDiskFull(int fd, const std::string& path);

// UnpackArchive results.
constexpr int kUnpackDone = 0;
constexpr int kUnpackUnknownType = 1;
constexpr int kUnpackNoProgram = 2;
constexpr int kUnpackEncrypted = 4;  // a member is encrypted: nothing was unpacked

// Unpacks the zip (".zip"/".ZIP" in the name) or rar (".rar"/".RAR") archive `archive` (an
// absolute path) into the work folder with unzip, or unrar-free (else unrar), found along the
// fixed PATH and run with no input. An archive with an encrypted member is refused before the
// unpacker runs (kUnpackEncrypted), and the unpacker is given an empty password besides, so that
// it never asks on the terminal.
// The unpacker's own result is not looked at (what did not arrive shows up as missing files), but
// it is stopped, and the unpacked files removed, when its time (`limits.file_seconds`) runs out or
// it unpacks a file larger than `limits.file_bytes`, more than `limits.archive_bytes` in all or
// more than `limits.archive_files` files, or folders more than kMaxArchiveDepth deep; an ending
// signal (`stop` set) stops it too.
constexpr int kUnpackTooLarge = 3;
[[nodiscard]] int UnpackArchive(const std::string& archive, const WorkFolder& work,
                                const FetchLimits& limits,
                                const volatile std::sig_atomic_t* stop = nullptr);
