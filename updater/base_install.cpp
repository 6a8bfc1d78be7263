#include "updater/base_install.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include "reporting/messages.h"
#include "signature/signed_file.h"
#include "signature/vendor_keys.h"
#include "support/prompts.h"
#include "support/text_helpers.h"
#include "support/unique_fd.h"
#include "updater/base_checks.h"
#include "updater/base_header.h"
#include "updater/bundle.h"
#include "updater/fetch.h"
#include "upkeep/signature_tests.h"

namespace {

constexpr std::size_t kBundleLimit = 1u << 20;

std::string Shown(const std::string& text) { return EscapeControlChars(text.c_str()); }

bool InstalledHeader(const std::string& path, BaseHeaderInfo* info) {
  UniqueFd fd(open(path.c_str(), kSourceOpenFlags | O_CLOEXEC));
  return fd.Valid() && ReadBaseHeaderOf(fd.Get(), info);
}

long DateNumber(const BaseHeaderInfo& info) {
  return static_cast<long>(info.year) * 10000 + info.month * 100 + info.day;
}

// True when `bytes` (from `source`) are a base dated before the installed base `installed`;
// says so. Files without a base header (set files, key lists) are never older.
bool IsOlderThanInstalled(const std::string& bytes, const std::string& installed,
                          const std::string& source) {
  BaseHeaderInfo fresh;
  BaseHeaderInfo old;
  if (!ParseBaseHeader(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &fresh) ||
      !InstalledHeader(installed, &old) || DateNumber(fresh) >= DateNumber(old)) {
    return false;
  }
  (void)ReportMessage(0,
                      "Base %s of %02d.%02d.%04d is older than the installed one of "
                      "%02d.%02d.%04d. It is not installed (-g allows older bases).\n",
                      Shown(source).c_str(), fresh.day, fresh.month, fresh.year, old.day, old.month,
                      old.year);
  return true;
}

// One install: the transaction and what it will have copied.
struct Install {
  BaseFolderLock& lock;
  UpdaterState& state;
  BaseTransaction tx;
  std::vector<std::pair<std::string, std::string>> copies;  // source, destination
  bool blocked = false;
  bool disk_told = false;

  // Stages `source` as `name` and verifies the staged bytes; with `sign_line` the staged file
  // must also end in that line. Returns kBaseSigned, kBaseNotOpened or kBaseCorrupted, told
  // under the source's name.
  int StageVerified(const std::string& source, const std::string& name,
                    const std::string* sign_line, int source_fd = -1) {
    // The bytes are read once (from `source_fd` when the caller opened the file): the bytes
    // verified are the bytes staged and installed.
    std::string bytes;
    if (!(source_fd >= 0 ? ReadWholeFd(source_fd, &bytes) : ReadWholeFile(source, &bytes))) {
      (void)ReportMessage(0, "Can't open file: %s\n", Shown(source).c_str());
      return kBaseNotOpened;
    }
    const VendorKeyList& keys = ProgramVendorKeys();
    bool good = CheckBufferSignature(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                     bytes.size(), 1, keys.keys, keys.count, 0) == kSigOk;
    if (good && sign_line != nullptr) {
      good = bytes.size() >= static_cast<std::size_t>(kSignatureLineSize) &&
             bytes.compare(bytes.size() - kSignatureLineSize, kSignatureLineSize, *sign_line) == 0;
    }
    if (!good) {
      (void)ReportMessage(0, "File %s was corrupted\n", Shown(source).c_str());
      return kBaseCorrupted;
    }
    if (!state.allow_older && IsOlderThanInstalled(bytes, JoinPath(lock.Path(), name), source)) {
      blocked = true;
      return kBaseOlder;
    }
    if (tx.StageBytes(name, bytes) != kBaseTxOk) {
      (void)ReportMessage(0, "I cannot copy %s to %s.\n", Shown(source).c_str(),
                          Shown(JoinPath(lock.Path(), name)).c_str());
      TellDiskTrouble();
      blocked = true;
      return kBaseNotStaged;
    }
    copies.emplace_back(source, JoinPath(lock.Path(), name));
    return kBaseSigned;
  }

  // Tells a full or failing disk under the base folder as such (once), with its own exit bit.
  void TellDiskTrouble() {
    const int error = tx.Error();
    if (disk_told || (error != ENOSPC && error != EDQUOT && error != EIO && error != EROFS)) {
      return;
    }
    disk_told = true;
    (void)ReportMessage(0, "Cannot write in %s: %s.\n", Shown(lock.Path()).c_str(),
                        std::strerror(error));
    state.error_bits |= kErrorDisk;
  }

  // The skip question after a failed test: true to skip; a base that is not skipped blocks the
  // commit, since a file that failed its test is never installed.
  bool AskSkip(const std::string& line) {
    state.error_bits |= kErrorCorrupted;
    if (ConfirmYesNo("Antiviral base %s corrupted. Skip this base?\n", Shown(line).c_str())) {
      return true;
    }
    blocked = true;
    return false;
  }

  // True when the installed file `name` ends in the same signature line as `source_line_of` (a
  // file) or `sign_text`, and verifies.
  bool InstalledIdentical(const char* source_file, const char* sign_text, const std::string& name) {
    const std::string installed = JoinPath(lock.Path(), name);
    if (CompareSignLines(source_file, installed.c_str(), sign_text) != 1) return false;
    return CheckBaseSignature(installed.c_str(), true) == kBaseSigned;
  }

  // True when the installed file `name` ends in the signature line `line` and verifies.
  bool InstalledEndsIn(const std::string& line, const std::string& name) {
    std::string installed = JoinPath(lock.Path(), name);
    UniqueFd fd(OpenAnyCase(installed.data(), kSourceOpenFlags, 0));
    std::string installed_line;
    return SignLineOf(fd.Get(), &installed_line) && installed_line == line &&
           CheckBaseSignatureOf(fd.Get(), installed.c_str(), true) == kBaseSigned;
  }

  // Stages the vendor key list of the source when it verifies with the built-in key alone and
  // differs from the installed one; its keys are loaded first, so that the bases signed with
  // them verify. The list is opened once: the bytes checked are the bytes compared, loaded (from
  // the staged copy, in the base folder only root writes) and installed.
  void StageVendorKeys(const std::string& source_folder) {
    for (const char* name : {"tez.vnd", "TEZ.VND"}) {
      const std::string path = JoinPath(source_folder, name);
      UniqueFd fd(open(path.c_str(), kSourceOpenFlags | O_CLOEXEC));
      if (!fd.Valid() && (errno == ENOENT || errno == ENOTDIR)) continue;
      std::string bytes;
      if (!IsRegularSource(fd.Get(), path) || !ReadWholeFd(fd.Get(), &bytes)) {
        blocked = true;
        return;
      }
      fd.Reset();
      if (CheckBufferSignature(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 1,
                               nullptr, 0, 0) != kSigOk) {
        return;
      }
      const std::string installed = JoinPath(lock.Path(), name);
      std::string installed_bytes;
      if (ReadWholeFile(installed, &installed_bytes) && installed_bytes == bytes) {
        (void)LoadVendorKeysKeepPrevious(installed.c_str());
        return;
      }
      if (tx.StageBytes(name, bytes) != kBaseTxOk) {
        TellDiskTrouble();
        blocked = true;
        return;
      }
      (void)LoadVendorKeysKeepPrevious(tx.StagedPath(name).c_str());
      copies.emplace_back(path, installed);
      return;
    }
  }

  // The header of the base `name` as the commit would leave it (staged, else installed), else
  // (a base skipped as corrupted) of its copy in `source_folder`.
  bool HeaderOfListed(const std::string& name, const std::string& source_folder,
                      BaseHeaderInfo* info) {
    if (tx.IsStaged(name)) return InstalledHeader(tx.StagedPath(name), info);
    std::string path = JoinPath(lock.Path(), name);
    if (AccessAnyCase(path.data()) == 0) return InstalledHeader(path, info);
    path = JoinPath(source_folder, name);
    return AccessAnyCase(path.data()) == 0 && InstalledHeader(path, info);
  }

  // A set file carries no date of its own; what dates it is the bases it lists. A new set that
  // leaves out a base the installed set lists, without listing a base of that date or later in
  // its place (one the installed set does not list), is an older set. Says so; true when older.
  bool SetIsOlder(const std::vector<std::string>& fresh_lines, const std::string& set_dest,
                  const std::string& source_folder, const std::string& source) {
    std::string installed_path = JoinPath(lock.Path(), set_dest);
    std::string installed_text;
    if (AccessAnyCase(installed_path.data()) != 0 ||
        !ReadWholeFile(installed_path, &installed_text)) {
      return false;
    }
    auto names = [](const std::vector<std::string>& lines) {
      std::set<std::string> listed;
      for (const std::string& line : lines) {
        if (!IsSetFileComment(line) && IsPlainBaseName(line)) listed.insert(LowerCased(line));
      }
      return listed;
    };
    const std::set<std::string> fresh = names(fresh_lines);
    const std::set<std::string> old = names(CutLines(SignedData(installed_text)));
    std::string dropped;
    BaseHeaderInfo dropped_info{};
    for (const std::string& name : old) {
      BaseHeaderInfo info;
      std::string path = JoinPath(lock.Path(), name);
      if (fresh.count(name) != 0 || AccessAnyCase(path.data()) != 0 ||
          !InstalledHeader(path, &info)) {
        continue;
      }
      if (dropped.empty() || DateNumber(info) > DateNumber(dropped_info)) {
        dropped = name;
        dropped_info = info;
      }
    }
    if (dropped.empty()) return false;
    bool brought = false;
    BaseHeaderInfo brought_info{};
    for (const std::string& name : fresh) {
      BaseHeaderInfo info;
      if (old.count(name) != 0 || !HeaderOfListed(name, source_folder, &info)) continue;
      if (!brought || DateNumber(info) > DateNumber(brought_info)) brought_info = info;
      brought = true;
    }
    if (brought && DateNumber(brought_info) >= DateNumber(dropped_info)) return false;
    (void)ReportMessage(0,
                        "Set-file %s leaves out %s of %02d.%02d.%04d, which the installed set "
                        "lists, and lists no newer base in its place.\n",
                        Shown(source).c_str(), Shown(dropped).c_str(), dropped_info.day,
                        dropped_info.month, dropped_info.year);
    if (brought) {
      (void)ReportMessage(0,
                          "Base %s of %02d.%02d.%04d is older than the installed one of "
                          "%02d.%02d.%04d. It is not installed (-g allows older bases).\n",
                          Shown(source).c_str(), brought_info.day, brought_info.month,
                          brought_info.year, dropped_info.day, dropped_info.month,
                          dropped_info.year);
    } else {
      (void)ReportMessage(0, "Set-file %s is not installed (-g allows older bases).\n",
                          Shown(source).c_str());
    }
    return true;
  }

  // Commits what is staged, or, when the set is not whole, nothing. Sets kErrorNotUpdated when
  // the update was not carried out.
  void Finish() {
    if (blocked) {
      tx.Abandon();
      (void)ReportMessage(0, "Bases in %s were not changed.\n", Shown(lock.Path()).c_str());
      state.error_bits |= kErrorNotUpdated;
      return;
    }
    if (tx.Names().empty()) return;
    const int rc = tx.Commit();
    if (rc != kBaseTxOk) {
      for (const auto& [source, destination] : copies) {
        (void)ReportMessage(0, "I cannot copy %s to %s.\n", Shown(source).c_str(),
                            Shown(destination).c_str());
      }
      TellDiskTrouble();
      (void)ReportMessage(0, "Bases in %s were not changed.\n", Shown(lock.Path()).c_str());
      state.error_bits |= kErrorNotUpdated;
      return;
    }
    for (const auto& [source, destination] : copies) {
      (void)ReportMessage(0, "Copied file %s to %s.\n", Shown(source).c_str(),
                          Shown(destination).c_str());
    }
  }

  // True when `name` will be in the base folder after the commit.
  bool WillBePresent(std::string name) {
    if (!IsPlainFileName(name)) return false;
    if (tx.IsStaged(name) || tx.IsStaged(LowerCased(name))) return true;
    std::string path = JoinPath(lock.Path(), name);
    return AccessAnyCase(path.data()) == 0;
  }

  // The set file that the commit would leave: the kernel line and every listed base present.
  bool NewSetIsWhole(const std::string& set_text) {
    const std::vector<std::string> lines = CutLines(SignedData(set_text));
    std::size_t first = 0;
    while (first < lines.size() && lines[first][0] == ';') ++first;
    if (first == lines.size() || !IsKernelLine(lines[first])) return false;
    for (std::size_t i = first; i < lines.size(); ++i) {
      if (IsSetFileComment(lines[i])) continue;
      if (!WillBePresent(lines[i])) {
        (void)ReportMessage(0, "I can't found %s from tez.set file.\n", Shown(lines[i]).c_str());
        return false;
      }
    }
    return true;
  }
};

}  // namespace

int InstallSetFile(const std::string& source_folder, const std::string& set_name,
                   BaseFolderLock& lock, UpdaterState& state, const std::string* accepted_set) {
  UpdaterBaseStatistics& statistics = CurrentBaseStatistics();
  statistics = UpdaterBaseStatistics{};
  Install install{.lock = lock, .state = state, .tx = {}, .copies = {}, .blocked = false};
  std::string set_path = JoinPath(source_folder, set_name);
  std::string bytes;
  {
    // Read once, from the descriptor opened: the bytes checked are the bytes installed.
    UniqueFd fd(set_name.empty() ? -1 : OpenAnyCase(set_path.data(), kSourceOpenFlags, 0));
    if (!IsRegularSource(fd.Get(), set_path) || !ReadWholeFd(fd.Get(), &bytes)) {
      (void)ReportMessage(0, "I cannot open set-file(file %s in %s).\n", Shown(set_name).c_str(),
                          Shown(source_folder).c_str());
      state.error_bits |= kErrorNotUpdated;
      return kSetFileNotOpened;
    }
  }
  if (install.tx.Begin(lock.Fd(), lock.Path()) != kBaseTxOk) {
    (void)ReportMessage(0, "I cannot copy %s to %s.\n", Shown(set_path).c_str(),
                        Shown(lock.Path()).c_str());
    install.TellDiskTrouble();
    state.error_bits |= kErrorNotUpdated;
    return kSetFileNotOpened;
  }
  install.StageVendorKeys(source_folder);
  // The set file is tested like a fetched one, with the keys the new list brings.
  if (accepted_set == nullptr || *accepted_set != bytes) {
    const VendorKeyList& keys = ProgramVendorKeys();
    if (CheckBufferSignature(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 1,
                             keys.keys, keys.count, 0) != kSigOk) {
      (void)ReportMessage(0, "File %s was corrupted\n", Shown(set_path).c_str());
      state.error_bits |= kErrorCorrupted;
      if (!AcceptUnsignedFile("Set-file didn't signed. Would you like to continue downloading?\n",
                              state)) {
        // A declined set file installs nothing.
        state.error_bits |= kErrorDeclined;
        install.tx.Abandon();
        return 0;
      }
    }
  }

  const std::string data = SignedData(bytes);
  const std::vector<std::string> lines = CutLines(data);
  int result = 0;
  std::size_t first = 0;
  while (first < lines.size() && lines[first][0] == ';') ++first;
  bool kernel_ok = false;
  if (first < lines.size() && IsKernelLine(lines[first]) && IsPlainBaseName(lines[first])) {
    std::string kernel = JoinPath(source_folder, lines[first]);
    UniqueFd fd(OpenAnyCase(kernel.data(), kSourceOpenFlags, 0));
    kernel_ok = fd.Valid();
  }
  if (!kernel_ok) {
    result |= kSetFileKernelFailed;
    install.blocked = true;
    (void)ReportMessage(0, "kernel.tzb is absent in the first string of tez.set file.\n");
  }

  // A base listed twice would be loaded twice, its records counted twice.
  if (!ListsEveryBaseOnce(lines, set_name)) {
    result |= kSetFileBaseMissing;
    install.blocked = true;
  }

  std::string output;
  bool skipped_any = false;
  for (std::size_t i = first; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (IsSetFileComment(line)) continue;
    if (!IsPlainBaseName(line)) {
      ReportRefusedName(line, set_name);
      result |= kSetFileBaseMissing;
      install.blocked = true;
      continue;
    }
    std::string source = JoinPath(source_folder, line);
    UniqueFd fd(OpenAnyCase(source.data(), kSourceOpenFlags, 0));
    if (!IsRegularSource(fd.Get(), source)) {
      result |= kSetFileBaseMissing;
      install.blocked = true;
      if (!fd.Valid()) {
        (void)ReportMessage(0, "I can't found %s from tez.set file.\n", Shown(line).c_str());
      }
      continue;
    }
    const std::string name = LowerCased(line);
    std::string source_line;
    if (SignLineOf(fd.Get(), &source_line) && install.InstalledEndsIn(source_line, name)) {
      (void)ReportMessage(0, "file %s identical with %s.\n", Shown(line).c_str(),
                          Shown(JoinPath(lock.Path(), name)).c_str());
      ReadBaseHeader(JoinPath(lock.Path(), name).c_str(), statistics);
      output += line + "\r\n";
      continue;
    }
    const int rc = install.StageVerified(source, name, nullptr, fd.Get());
    if (rc == kBaseOlder || rc == kBaseNotStaged) {
      result |= kSetFileBaseMissing;
      continue;
    }
    if (rc != kBaseSigned) {
      if (install.AskSkip(line)) {
        result |= rc;
        skipped_any = true;
        if (i == first) install.blocked = true;  // a set without its kernel base is no set
        output += ";" + line + "\r\n";
      } else {
        result |= rc;
      }
      continue;
    }
    ReadBaseHeader(install.tx.StagedPath(name).c_str(), statistics);
    output += line + "\r\n";
  }

  // The set file: unchanged data is installed byte for byte, signature included.
  const std::string new_data = LowerCased(skipped_any ? output : data);
  const std::string new_bytes = new_data == data ? bytes : new_data;
  const std::string set_dest = LowerCased(set_path.substr(set_path.rfind('/') + 1));
  if (!install.blocked && !state.allow_older &&
      install.SetIsOlder(lines, set_dest, source_folder, set_path)) {
    install.blocked = true;
  }
  std::string installed_set;
  const bool set_unchanged =
      ReadWholeFile(JoinPath(lock.Path(), set_dest), &installed_set) && installed_set == new_bytes;
  if (!install.blocked && (!set_unchanged || !install.tx.Names().empty())) {
    if (install.tx.StageBytes(set_dest, new_bytes) != kBaseTxOk) {
      install.TellDiskTrouble();
      install.blocked = true;
    } else {
      install.copies.emplace_back(set_path, JoinPath(lock.Path(), set_dest));
    }
  }
  install.Finish();
  return result;
}

int InstallFromBundle(const std::string& source_folder, const FetchFn& fetch,
                      const TakeLockFn& take_lock, BaseFolderLock& lock, UpdaterState& state) {
  std::string path = JoinPath(source_folder, "tez.qmr");
  UniqueFd fd(OpenAnyCase(path.data(), kSourceOpenFlags, 0));
  const std::string bundle_name = path.substr(path.rfind('/') + 1);
  if (!IsRegularSource(fd.Get(), path)) {
    if (!fd.Valid()) (void)ReportMessage(0, "I cant open %s.\n", Shown(bundle_name).c_str());
    state.error_bits |= kErrorNotUpdated;
    return kBundleNotOpened;
  }
  fd.Reset();
  // The bundle is read once, and the bytes checked are the bytes used and installed.
  std::string bytes;
  if (!ReadWholeFile(path, &bytes) || bytes.size() > kBundleLimit) {
    (void)ReportMessage(0, "I cant mmap %ld\n", static_cast<long>(bytes.size()));
    state.error_bits |= kErrorNotUpdated;
    return kBundleNotRead;
  }
  const VendorKeyList& keys = ProgramVendorKeys();
  if (CheckBufferSignature(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 1,
                           keys.keys, keys.count, 0) != kSigOk) {
    state.error_bits |= kErrorCorrupted;
    if (!AcceptUnsignedFile("QMR-file didn't signed. Would you like to continue downloading?\n",
                            state)) {
      state.error_bits |= kErrorDeclined;
      return kBundleDone;
    }
  }
  std::fprintf(PromptOut(), "qmr-file correctly opened as %s.\n", Shown(bundle_name).c_str());
  std::fflush(PromptOut());

  // The vendor key list goes first: the bases signed with its keys are tested after it.
  std::vector<BundleEntry> entries = ParseBundle(SignedData(bytes));
  std::stable_partition(entries.begin(), entries.end(), [](const BundleEntry& e) {
    return strcasecmp(e.name.c_str(), "tez.vnd") == 0;
  });
  bool names_refused = false;
  for (const BundleEntry& entry : entries) {
    if (!IsPlainBaseName(entry.name)) {
      ReportRefusedName(entry.name, bundle_name);
      names_refused = true;
    }
  }
  if (names_refused) {
    (void)ReportMessage(0, "Bases in %s were not changed.\n", Shown(state.base_path).c_str());
    state.error_bits |= kErrorNotUpdated;
    return kBundleDone;
  }
  // Every download ends before the lock is taken.
  for (const BundleEntry& entry : entries) {
    if (!fetch || entry.sign_text.size() != 58) continue;
    const std::string installed = JoinPath(state.base_path, entry.name);
    if (CompareSignLines(nullptr, installed.c_str(), entry.sign_text.c_str()) == 1) continue;
    const int fetched = fetch(entry.name);
    if (fetched == kFetchRunOver || fetched == kFetchDiskFull || fetched == kFetchStopped) break;
  }
  if (!take_lock()) {
    state.error_bits |= kErrorNotUpdated;
    return kBundleNotRead;
  }
  Install install{.lock = lock, .state = state, .tx = {}, .copies = {}, .blocked = false};
  if (install.tx.Begin(lock.Fd(), lock.Path()) != kBaseTxOk) {
    install.TellDiskTrouble();
    state.error_bits |= kErrorNotUpdated;
    return kBundleNotRead;
  }
  std::string set_entry;
  for (const BundleEntry& entry : entries) {
    if (entry.sign_text.size() != 58) continue;
    if (strcasecmp(entry.name.c_str(), "tez.set") == 0 ||
        strcasecmp(entry.name.c_str(), state.set_file.c_str()) == 0) {
      set_entry = entry.name;
    }
    if (install.InstalledIdentical(nullptr, entry.sign_text.c_str(), entry.name)) {
      (void)ReportMessage(0, "file %s identicals with %s.\n", Shown(entry.name).c_str(),
                          Shown(JoinPath(lock.Path(), entry.name)).c_str());
      continue;
    }
    const std::string sign_line = SignLineOfText(entry.sign_text);
    const int rc =
        install.StageVerified(JoinPath(source_folder, entry.name), entry.name, &sign_line);
    if (rc == kBaseOlder || rc == kBaseNotStaged) continue;
    if (rc != kBaseSigned) {
      (void)install.AskSkip(entry.name);
    } else if (strcasecmp(entry.name.c_str(), "tez.vnd") == 0) {
      (void)LoadVendorKeysKeepPrevious(install.tx.StagedPath(entry.name).c_str());
    }
  }
  if (install.tx.Names().empty() || install.blocked) {
    install.Finish();
    return kBundleDone;
  }
  // The set the commit would leave must be whole.
  std::string set_text;
  const std::string set_name = set_entry.empty() ? state.set_file : set_entry;
  const bool staged_set = install.tx.IsStaged(set_name);
  std::string installed_set = JoinPath(lock.Path(), set_name);
  if (!(staged_set ? ReadWholeFile(install.tx.StagedPath(set_name), &set_text)
                   : (AccessAnyCase(installed_set.data()) == 0 &&
                      ReadWholeFile(installed_set, &set_text))) ||
      !install.NewSetIsWhole(set_text)) {
    install.blocked = true;
  }
  if (!install.blocked && staged_set && !state.allow_older &&
      install.SetIsOlder(CutLines(SignedData(set_text)), set_name, source_folder,
                         JoinPath(source_folder, set_name))) {
    install.blocked = true;
  }
  if (!install.blocked) {
    if (install.tx.StageBytes(bundle_name, bytes) != kBaseTxOk) {
      install.TellDiskTrouble();
      install.blocked = true;
    } else {
      install.copies.emplace_back(path, JoinPath(lock.Path(), bundle_name));
    }
  }
  install.Finish();
  return kBundleDone;
}
