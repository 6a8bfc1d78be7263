// Operations on installed products: checking, describing, listing, deleting and keeping their
// files, the per-user copies of their files, and deleting package archives of the current folder.
#pragma once
#include <cstdint>
#include <string>

#include "installer/install_files.h"

// Runs `operation` (run_state.h) on the products of the install database. Returns 0 or the
// first error code.
[[nodiscard]] int ManageInstalled(std::uint32_t operation);

#include <set>

// Finishes or undoes what runs that were stopped left (with the installer's lock held): the
// database's temporary files, the work folders noted in the lock file, and each product section
// that holds a mark (install_files.h): copies still being written are removed, copies recorded
// are placed, a removal is finished. Each is reported. Returns 0 or an exit code.
[[nodiscard]] int RecoverInterruptedRuns();

// Notes a work folder of this run in the lock file, so that a run that finds it there after this
// one was killed removes it; ForgetWorkFolders clears the notes once the folders are gone.
void NoteWorkFolder(const std::string& path);
void ForgetWorkFolders();

// Removes a file of a replaced installation that the new version has not (`path`, recorded by
// `record`): its link and service registration, its home copy when no other record names it;
// a user-parameter file stays for the user. Returns 0, or 1 when it could not be removed.
[[nodiscard]] int DropReplacedFile(const InstallDocument& database, const FileRecord& record,
                                   const std::string& path);

// Removes the emptied folders that held a product's files (`held`), from the deepest up to (and
// with) `install_folder`, on the install folder's device only.
void RemoveEmptiedFolders(const std::set<std::string>& held, const std::string& install_folder);

// Walks the File= records of the product `section` of the database held in `database` for
// `mode` (an operation, or kOperationKeep). `install_folder` is the product's folder; keep mode
// moves its files to `keep_folder`. Deleting modes remove the records and the section from the
// document. Returns 0, or 1 when a file that had to move or go could not, or (check modes) when a
// file, its link or its home copy is missing or differs from its record.
[[nodiscard]] int ActionDelete(DatabaseSession* database, const std::string& section,
                               std::uint32_t mode, const std::string& install_folder,
                               const std::string& keep_folder);

// Moves the installed product of `section` (in `install_folder`) to `keep_folder` and points its
// SubDir there. Returns 0, or 1 when a file could not be moved (the product is then not to be
// installed over).
[[nodiscard]] int KeepProduct(const std::string& section, const std::string& install_folder,
                              const std::string& keep_folder);
