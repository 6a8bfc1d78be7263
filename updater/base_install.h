// Installing a new base set into the locked base folder: from a set file (set-file mode) or from
// the bundle tez.qmr (bundle mode). Every file is staged and verified first; the set is committed
// only when it is whole (the kernel line names a present base, every listed base is staged or
// installed, every staged file verifies); otherwise nothing changes.
#pragma once

#include <functional>
#include <string>

#include "updater/base_transaction.h"
#include "updater/updater_state.h"

// Fetches the file `name` into the source folder (bundle mode from an address); returns a kFetch*
// code of fetch.h.
using FetchFn = std::function<int(const std::string& name)>;
// Takes the base folder's lock (into the BaseFolderLock given with it); false when it cannot.
using TakeLockFn = std::function<bool()>;

// StageVerified's results for a base older than the installed one, and for one that could not
// be staged (the base folder's disk said why).
constexpr int kBaseOlder = 16;
constexpr int kBaseNotStaged = 32;

// Installs the set that the set file `set_name` of `source_folder` describes into the base folder
// held by `lock`. The set file's signature is tested (an unsigned one is asked about as a fetched
// one is, under -y refused unless -yu) unless `set_accepted` says the caller did so already. A set
// older than the installed one (SetIsOlder) is not installed unless -g. Returns the
// ProcessSetFile bits (kSetFile*); an update that was not committed sets kErrorNotUpdated in the
// run's error bits.
[[nodiscard]] int InstallSetFile(const std::string& source_folder, const std::string& set_name,
                                 BaseFolderLock& lock, UpdaterState& state,
                                 bool set_accepted = false);

// InstallFromBundle results.
constexpr int kBundleDone = 0;
constexpr int kBundleNotOpened = 1;
constexpr int kBundleNotRead = 8;

// Installs the files of the bundle tez.qmr of `source_folder` whose sign text differs from the
// installed copy, and then the bundle itself. With `fetch`, every such file is fetched first,
// before `take_lock` takes the base folder's lock into `lock` (so that scanners never wait on a
// download). Returns a kBundle* code; an update that was not committed sets kErrorNotUpdated.
[[nodiscard]] int InstallFromBundle(const std::string& source_folder, const FetchFn& fetch,
                                    const TakeLockFn& take_lock, BaseFolderLock& lock,
                                    UpdaterState& state);
