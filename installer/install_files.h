// Installing and checking the files of one product section: each File= record of the package
// profile checked against the unpacked file, installed into the install folder, or both, and
// recorded in the install database held in memory by the caller.
#pragma once
#include <string>
#include <vector>

#include "installer/install_marks.h"
#include "installer/install_text.h"
#include "installer/record_links.h"

// ActionInstall mode bits.
constexpr int kActionNoQuestions = 0x01;
constexpr int kActionCheck = 0x02;
constexpr int kActionInstall = 0x04;

// CheckFileAgainstRecord results.
constexpr int kFileMatches = 0;
constexpr int kFileCannotOpen = 1;
constexpr int kFileNoStatus = 2;
constexpr int kFileLengthDiffers = 3;
constexpr int kFileSignatureFails = 5;

// An installation that replaces another of the same product: the folder and the records of the
// old one. Its files stay until the new ones are placed; those the new version has not are
// removed last.
struct ReplacedProduct {
  bool present = false;
  std::string folder;
  std::vector<FileRecord> records;
};

// The keys of a product being installed.
struct ProductKeys {
  std::string description;
  std::string primary_name;
  std::string version;
};
// Compares the unpacked file `record.name` (relative to the working folder) with its record.
[[nodiscard]] int CheckFileAgainstRecord(const FileRecord& record);

// Reads the File= records of `section` in `profile` into `records`. Returns 0, or
// kExitBadFileRecord when a record cannot be read or names a path outside its folder or a link
// that is not one absolute place ("Bad file record %s refused.\n" reported for each).
[[nodiscard]] int ReadProductRecords(const InstallDocument& profile, const std::string& section,
                                     std::vector<FileRecord>* records);

// Walks the File= records of `section` in `profile` (the working folder is the profile's folder)
// and checks and/or installs each as `mode` says, recording installed files in `database` (may
// be null in check mode) under `keys`. A record that cannot be followed refuses the whole
// product; a link is made only where nothing is or over a link the installer made. The steps:
// the questions; the space the new files need, checked; the database marked (Copying); the new
// files written beside their targets and synced; the database given the new records (Placing,
// and Dropping for the files of `replaced` the new version has not); the renames and each
// record's links (PlaceMarkedFiles). A copy that cannot be written, synced or closed, or a stop
// (a signal), before the second database write removes every copy and leaves the installed
// files as they were. The product is recorded with the files installed, and not at all when
// none was. Returns 0, or the first of kExitBadFileRecord (a record was refused, nothing
// installed), kExitFileNotInstalled (a file or its link could not be installed) and
// kExitDatabaseNotWritten.
[[nodiscard]] int ActionInstall(const InstallDocument& profile, const std::string& section,
                                const std::string& install_folder, int mode,
                                DatabaseSession* database, const ProductKeys& keys,
                                const ReplacedProduct& replaced);
