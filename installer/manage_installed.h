// Operations on installed products: checking, describing, listing, deleting and keeping their
// files, the per-user copies of their files, and deleting package archives of the current folder.
#pragma once
#include <cstdint>
#include <string>

#include "installer/install_marks.h"

// Runs `operation` (run_state.h) on the products of the install database. Returns 0 or the
// first error code.
[[nodiscard]] int ManageInstalled(std::uint32_t operation);

// Walks the File= records of the product `section` of the database held in `database` for
// `mode` (an operation). `install_folder` is the product's folder. Deleting modes remove the
// product (RemoveProduct, install_marks.h). Returns 0, or 1 when a file that had to go could not,
// or (check modes) when a file, its link or its home copy is missing or differs from its record,
// or an exit code of the database.
[[nodiscard]] int ActionDelete(DatabaseSession* database, const std::string& section,
                               std::uint32_t mode, const std::string& install_folder);
