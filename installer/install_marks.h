// The changes to installed products and how a stopped one is finished or undone: every change
// (an installation, an upgrade, the Keep answer, a removal) is listed in the product's database
// section before its first file moves and cleared after the last, and the next run of any kind
// finishes or undoes what it finds (RecoverInterruptedRuns).
#pragma once
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "installer/install_text.h"

// The installed products' database and where it is written: the product's keys and records are
// set in `document`, and the file is rewritten whole (SaveInstallDatabase) at each step of a
// change, so that it always tells what is on disk.
struct DatabaseSession {
  std::string path;
  InstallDocument document;
  int pending = 0;
};

// The lines a product section of the database holds while its files change, before the change
// is on disk; the readers of products and records pass over them.
//   Copying=<temporary copy>TAB<target>TAB  new content is being written beside the target;
//                                           undone: the copies are removed
//   Placing=<temporary copy>TAB<target>TAB  the new content is whole and recorded; finished:
//                                           renamed over the target
//   Dropping=<folder>TAB<File record>       a file of the replaced version the new one has not;
//                                           removed once the new files are placed
//   Keeping=<keep folder>TAB<File record>   a file being moved aside (the Keep answer); finished:
//                                           moved, its link removed, recorded in the kept product
//   Removing=<folder>                       the product is being removed; finished
inline constexpr const char* kMarkCopying = "Copying";
inline constexpr const char* kMarkPlacing = "Placing";
inline constexpr const char* kMarkDropping = "Dropping";
inline constexpr const char* kMarkKeeping = "Keeping";
inline constexpr const char* kMarkRemoving = "Removing";
// The beginning of the name of every temporary copy beside an installed file.
inline constexpr const char* kInstallerTempPrefix = ".tzi";

// Writes the database when records are pending. Returns 0 or kExitDatabaseNotWritten ("Error in
// create install.tez.\n" reported).
[[nodiscard]] int FlushDatabase(DatabaseSession* session);

// True for a record name that stays inside the folder it is taken from: relative, and without
// empty, "." or ".." components.
[[nodiscard]] bool RecordNameSafe(const std::string& name);
// The record of a database line: nothing for a line that is no "File=" line, nor for a record
// that cannot be read or whose name leaves its folder ("Bad file record ... refused." said).
[[nodiscard]] std::optional<FileRecord> ReadFileRecordLine(const std::string& line);
// True for a link path that names one place: absolute, without empty, "." or ".." components.
[[nodiscard]] bool LinkPathAllowed(const std::string& link);

// The SubDir of the database section `section` without trailing slashes ("" when it has none).
[[nodiscard]] std::string SectionFolder(const InstallDocument& document,
                                        const std::string& section);
// The first mark of `section` (kMarkCopying, ...) or "" when it has none.
[[nodiscard]] std::string SectionMark(const InstallSection& section);
void AddMark(InstallSection* section, const char* key, const std::string& value);
void RemoveMarks(InstallSection* section, const char* key);

// The size and modification date of the file `path` into its record.
bool StatIntoRecord(const std::string& path, FileRecord* record);

// Why root may not change files in `folder` ("" when it may): a folder on the way to it (or the
// folder itself) is a link, or may be written by another user (a sticky folder counts only above
// a folder of root's). The folders that do not exist yet are made by root.
[[nodiscard]] std::string WhyFolderUnsafe(const std::string& folder);
// WhyFolderUnsafe with its message: "<folder> is below <why>: root changes nothing there.\n".
[[nodiscard]] bool FolderSafe(const std::string& folder);

// The second half of an installation, from the database marked Placing and Dropping (the run
// that wrote it, or the next one when it was stopped): the renames, each record's links, the
// dropped files, the install folders synced, the marks cleared and the database written. A copy
// that cannot take its name keeps its mark for the next run. `offer_to_run` lets records add to
// the after-install list. Returns 0 or an exit code.
[[nodiscard]] int PlaceMarkedFiles(DatabaseSession* database, const std::string& section,
                                   bool offer_to_run);
// Undoes an installation marked Copying: the copies removed, the marks cleared, a section left
// without records removed with its emptied folders; the database written. Returns 0 or an exit
// code.
[[nodiscard]] int UndoMarkedCopies(DatabaseSession* database, const std::string& section);

// Removes a file of a replaced installation that the new version has not (`path`, recorded by
// `record`): its link and service registration, its home copy when no other record names it;
// a user-parameter file stays for the user. Returns 0, or 1 when it could not be removed.
[[nodiscard]] int DropReplacedFile(const InstallDocument& database, const FileRecord& record,
                                   const std::string& path);

// Removes the emptied folders that held a product's files (`held`), from the deepest up to (and
// with) `install_folder`, on the install folder's device only.
void RemoveEmptiedFolders(const std::set<std::string>& held, const std::string& install_folder);

// Removes the installed product `section` (in `folder`): marked Removing first (unless it is),
// then each file with its link and home copy, each record dropped with its file. A file or link
// that cannot be removed keeps its record ("File %s cannot delete.\n"); `upgrade` leaves the
// user's parameter files without a question; without `may_ask` a file that needs a question
// keeps its record and the mark, for a run that may ask. The section goes once it has no record.
// Returns 0, 1 when a file or link could not be removed, or an exit code of the database.
[[nodiscard]] int RemoveProduct(DatabaseSession* database, const std::string& section,
                                const std::string& folder, bool upgrade, bool may_ask);

// The Keep answer: moves the installed product of `section` (in `install_folder`) to
// `keep_folder` and records it there as a product of its own, named after the keep folder. The
// questions come first; then the moves are marked, made, and the mark cleared with the kept
// product recorded. Returns 0, or an exit code when the product was not kept whole (the new
// version is then not to be installed over it).
[[nodiscard]] int KeepProduct(const std::string& section, const std::string& install_folder,
                              const std::string& keep_folder);

// Finishes or undoes what runs that were stopped left (with the installer's lock held): the
// database's temporary files, the boot script's, the work folders noted in the lock file, and
// each product section that holds a mark. Without `may_ask` (a run that only reads) nothing that
// needs a question is done; it is left, told, for a run that may ask. Returns 0 or an exit code.
[[nodiscard]] int RecoverInterruptedRuns(bool may_ask);

// Notes a work folder of this run in the lock file, so that a run that finds it there after this
// one was killed removes it; ForgetWorkFolders clears the notes once the folders are gone.
void NoteWorkFolder(const std::string& path);
void ForgetWorkFolders();
