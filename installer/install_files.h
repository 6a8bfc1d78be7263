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
// set in `document`, and the file is rewritten whole (SaveInstallDatabase) at each step of an
// installation or removal, so that it always tells what is on disk.
struct DatabaseSession {
  std::string path;
  InstallDocument document;
  int pending = 0;
};

// The lines a product section of the database holds while its files change, before the change
// is on disk; the readers of products and records pass over them. A run that finds one (an
// earlier run was stopped) finishes the change or undoes it (RecoverInterruptedRuns).
//   Copying=<temporary copy>TAB<target>TAB  new content is being written beside the target;
//                                           undone: the copies are removed
//   Placing=<temporary copy>TAB<target>TAB  the new content is whole and recorded; finished:
//                                           renamed over the target
//   Dropping=<folder>TAB<File record>       a file of the replaced version the new one has not;
//                                           removed once the new files are placed
//   Removing=<folder>                       the product is being removed; finished
inline constexpr const char* kMarkCopying = "Copying";
inline constexpr const char* kMarkPlacing = "Placing";
inline constexpr const char* kMarkDropping = "Dropping";
inline constexpr const char* kMarkRemoving = "Removing";
// The beginning of the name of every temporary copy beside an installed file.
inline constexpr const char* kInstallerTempPrefix = ".tzi";

// The SubDir of the database section `section` without trailing slashes ("" when it has none).
[[nodiscard]] std::string SectionFolder(const InstallDocument& document,
                                        const std::string& section);

// The first mark of `section` (kMarkCopying, ...) or "" when it has none.
[[nodiscard]] std::string SectionMark(const InstallSection& section);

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
// be null in check mode) under `keys`. A record that cannot be followed refuses the whole
// product; a link is made only where nothing is or over a link the installer made. The steps:
// the questions; the space the new files need, checked; the database marked (Copying); the new
// files written beside their targets and synced; the database given the new records (Placing,
// and Dropping for the files of `replaced` the new version has not); the renames and each
// record's links; the files dropped; the marks cleared. A stop before the second database write
// (a failure, a signal) removes the copies and leaves the installed files as they were. The
// product is recorded with the files installed, and not at all when none was. Returns 0, or the
// first of kExitBadFileRecord (a record was refused, nothing installed), kExitFileNotInstalled (a
// file or its link could not be installed; the others are still done, or none when there is no
// space for them) and kExitDatabaseNotWritten.
[[nodiscard]] int ActionInstall(const InstallDocument& profile, const std::string& section,
                                const std::string& install_folder, int mode,
                                DatabaseSession* database, const ProductKeys& keys,
                                const ReplacedProduct& replaced);

// The second half of an installation, from the database marked Placing and Dropping (the run
// that wrote it, or the next one when it was stopped): the renames, each record's links, the
// dropped files, the marks cleared and the database written. `offer_to_run` lets records add to
// the after-install list. Returns 0 or an exit code.
[[nodiscard]] int PlaceMarkedFiles(DatabaseSession* database, const std::string& section,
                                   bool offer_to_run);
// Undoes an installation marked Copying: the copies removed, the marks cleared, a section left
// without records removed with its emptied folders; the database written. Returns 0 or an exit
// code.
[[nodiscard]] int UndoMarkedCopies(DatabaseSession* database, const std::string& section);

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
