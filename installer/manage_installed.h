// Operations on installed products: checking, describing, listing, deleting and keeping their
// files, the per-user copies of their files, and deleting package archives of the current folder.
#pragma once
#include <cstdint>
#include <string>

#include "installer/install_files.h"

// Runs `operation` (run_state.h) on the products of the install database. Returns 0 or the
// first error code.
[[nodiscard]] int ManageInstalled(std::uint32_t operation);

// Deletes the product recorded under the database section `section` (its files, links, home
// copies and the section), as the delete operations do for a product named on the command line.
// Returns 0 (also when there is no such section) or an exit code.
[[nodiscard]] int DeleteInstalledSection(const std::string& section);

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
