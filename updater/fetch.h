// Getting a new set to the work folder: files fetched from an ftp or http address with wget, and
// zip or rar archives unpacked with unzip and unrar.
#pragma once

#include <string>

#include "installer/folders.h"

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

// Runs wget for the files of one address into one work folder. Credentials go to wget in a
// private rc file (WGETRC), never on its command line; wget's log goes to "wget.loc" in the work
// folder; tries and time-outs are bounded.
class Fetcher {
 public:
  Fetcher(std::string wget_path, const SourceAddress& address, const WorkFolder& work);
  // Fetches `name` (a plain file name) into the work folder; a failed fetch leaves no file.
  // Returns 0, or -1 when wget failed.
  int Fetch(const std::string& name) const;

 private:
  std::string wget_path_;
  SourceAddress address_;
  const WorkFolder& work_;
  std::string rc_path_;
};

// UnpackArchive results.
constexpr int kUnpackDone = 0;
constexpr int kUnpackUnknownType = 1;
constexpr int kUnpackNoProgram = 2;

// Unpacks the zip (".zip"/".ZIP" in the name) or rar (".rar"/".RAR") archive `archive` (an
// absolute path) into the work folder with unzip, or unrar-free (else unrar), found along PATH.
// The unpacker's own result is not looked at: what did not arrive shows up as missing files.
[[nodiscard]] int UnpackArchive(const std::string& archive, const WorkFolder& work);
