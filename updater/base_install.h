// Installing a new base set into the locked base folder: from a set file (set-file mode) or from
// the bundle tez.qmr (bundle mode). Every file is staged and verified first; the set is committed
// only when it is whole (the kernel line names a present base, every listed base is staged or
// installed, every staged file verifies); otherwise nothing changes.
#pragma once

#include <functional>
#include <string>

#include "updater/base_transaction.h"
#include "updater/updater_state.h"

// Fetches the file `name` into the source folder (bundle mode from an address).
using FetchFn = std::function<void(const std::string& name)>;

// Installs the set that the set file `set_name` of `source_folder` describes into the base folder
// held by `lock`. Returns the ProcessSetFile bits (kSetFile*); an update that was not committed
// sets kErrorNotUpdated in the run's error bits.
[[nodiscard]] int InstallSetFile(const std::string& source_folder, const std::string& set_name,
                                 BaseFolderLock& lock, UpdaterState& state);

// InstallFromBundle results.
constexpr int kBundleDone = 0;
constexpr int kBundleNotOpened = 1;
constexpr int kBundleNotRead = 8;

// Installs the files of the bundle tez.qmr of `source_folder` whose sign text differs from the
// installed copy, fetching each first with `fetch` when given, and then the bundle itself.
// Returns a kBundle* code; an update that was not committed sets kErrorNotUpdated.
[[nodiscard]] int InstallFromBundle(const std::string& source_folder, const FetchFn& fetch,
                                    BaseFolderLock& lock, UpdaterState& state);
