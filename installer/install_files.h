// Installing and checking the files of one product section: each File= record of the package
// profile checked against the unpacked file, installed into the install folder, or both, and
// recorded in the install database held in memory by the caller.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "installer/install_text.h"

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

// The installed product's database and where it is written: the product's keys and records are
// set in `document`, and the file is rewritten once, when the product is complete, so that the
// database shows every product as it was before or after.
struct DatabaseSession {
  std::string path;
  InstallDocument document;
  int pending = 0;
};
// Writes the database when records are pending. Returns 0 or kExitDatabaseNotWritten ("Error in
// create install.tez.\n" reported).
[[nodiscard]] int FlushDatabase(DatabaseSession* session);

// True for a record name that stays inside the folder it is taken from: relative, and without
// empty, "." or ".." components.
[[nodiscard]] bool RecordNameSafe(const std::string& name);
// True for a link path that names one place: absolute, without empty, "." or ".." components.
// The link is made only where nothing is, or over a link the installer made (see ActionInstall).
[[nodiscard]] bool LinkPathAllowed(const std::string& link);

// Compares the unpacked file `record.name` (relative to the working folder) with its record.
[[nodiscard]] int CheckFileAgainstRecord(const FileRecord& record);

// Reads the File= records of `section` in `profile` into `records`. Returns 0, or
// kExitBadFileRecord when a record cannot be read or names a path outside its folder or a link
// that is not one absolute place ("Bad file record %s refused.\n" reported for each).
[[nodiscard]] int ReadProductRecords(const InstallDocument& profile, const std::string& section,
                                     std::vector<FileRecord>* records);

// Walks the File= records of `section` in `profile` (the working folder is the profile's folder)
// and checks and/or installs each as `mode` says, recording installed files in `database` (may
// be null in check mode). A record that cannot be followed refuses the whole product; a link is
// made only where nothing is or over a link the installer made. The product is recorded with the
// files installed, and not at all when none was. Returns 0, or the first of kExitBadFileRecord (a
// record was refused, nothing installed), kExitFileNotInstalled (a file or its link could not be
// installed; the others are still done) and kExitDatabaseNotWritten.
[[nodiscard]] int ActionInstall(const InstallDocument& profile, const std::string& section,
                                const std::string& install_folder, int mode,
                                DatabaseSession* database);

// The values of the lines "<key>\t<value>" of `file` ("#" lines skipped), in file order.
[[nodiscard]] std::vector<std::string> CollectKeyValues(const std::string& file,
                                                        const std::string& key);

// True when the per-user copies may be made and removed: the home folder is a folder (not a link)
// of the run's user (the named one, else the real one), and its ".TEZ" is missing or a folder of
// that user's too. Otherwise "%s is not a folder of %s's own. Per-user files there are left
// alone.\n" is reported (once a run).
[[nodiscard]] bool HomeCopiesAllowed();

// When HomeCopiesAllowed: runs `work` in a child with the ids (and groups) of the run's user when
// that is not the effective user, else in this process. Returns 0 when `work` gave 0, else -1.
int RunAsHomeUser(const std::function<int()>& work);

// Copies the installed file `target` into the ".TEZ" folder of the run's home folder (made when
// missing), in a child that runs with the ids of the run's user when that is another user.
void CopyToHome(const std::string& target);
