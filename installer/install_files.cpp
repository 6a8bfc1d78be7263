#include "installer/install_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "installer/boot_scripts.h"
#include "installer/install_database.h"
#include "installer/install_marks.h"
#include "installer/package_unpack.h"
#include "installer/record_links.h"
#include "installer/run_settings.h"
#include "installer/run_state.h"
#include "reporting/messages.h"
#include "support/atomic_file.h"
#include "support/child_process.h"
#include "support/fd_io.h"
#include "support/folders.h"
#include "support/paths.h"
#include "support/prompts.h"
#include "support/temp_path.h"
#include "support/text_helpers.h"
#include "support/unique_fd.h"
#include "upkeep/console.h"
#include "upkeep/end_signals.h"
#include "upkeep/folders.h"
#include "upkeep/signature_tests.h"

namespace {

// InstallFile results.
constexpr int kInstalled = 0;
constexpr int kSkipped = 1;
constexpr int kFailed = 2;

bool Verbose() { return CurrentRunSettings().verbose != 0; }

// A record on its way into the install folder.
struct PendingFile {
  FileRecord record;
  std::string source;  // the unpacked file (the record's name before it was numbered)
  std::string target;
  std::string temp;     // the new content, beside the target, until it takes the target's name
  bool merge = false;   // the content is the target's own parameters with the package's added
  std::string carried;  // the user's parameters merged from there (an upgrade into a new folder)
  bool copied = false;  // the temporary file holds the whole new content
};

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Sets the keys that describe a product in its database section.
void SetProductKeys(InstallDocument* document, const std::string& section, const ProductKeys& keys,
                    const std::string& install_folder) {
  SetSectionKey(*document, section, "Description", keys.description, kSetKeyReplaceFirst);
  SetSectionKey(*document, section, "PrimaryName", keys.primary_name, kSetKeyReplaceFirst);
  SetSectionKey(*document, section, "Version", keys.version, kSetKeyReplaceFirst);
  SetSectionKey(*document, section, "SubDir", install_folder, kSetKeyReplaceFirst);
}

// The unpacked file whose name is `name` after blanks at the beginning of its last component
// ("" when there is none): what a record that lost those blanks was meant to name.
std::string BlankLedName(const std::string& name) {
  const std::string folder = name.find('/') == std::string::npos ? "." : PathFolder(name);
  const std::string last = PathLastComponent(name);
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return "";
  std::string found;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view entry_name = entry->d_name;
    const std::size_t start = entry_name.find_first_not_of(" \t");
    if (start != 0 && start != std::string_view::npos && entry_name.substr(start) == last) {
      found = folder == "." ? std::string(entry_name) : folder + "/" + std::string(entry_name);
      break;
    }
  }
  closedir(dir);
  return found;
}

// The owner a record asks for: the run's user for per-user files, else the record's user part.
// Returns false when the owner is to be left.
bool RecordOwner(const FileRecord& record, uid_t* uid) {
  const std::string& owner = record.owner;
  if (owner.empty()) return false;
  const std::size_t dot = owner.rfind('.');
  const std::string user = dot == std::string::npos ? owner : owner.substr(0, dot);
  const std::string group = dot == std::string::npos ? owner : owner.substr(dot + 1);
  if (user.empty() || StartsWithNoCase(user, "No")) {
    if (dot != std::string::npos && !StartsWithNoCase(group, "No")) {
      ReportMessage(0, "Cannot change owner to %s. Invalid user name.\n", user.c_str());
    }
    return false;
  }
  const RunState& run = CurrentRunState();
  const std::string& name =
      run.has_user && (record.flags & kRecordHomeCopy) != 0 ? run.user_name : user;
  const passwd* entry = getpwnam(name.c_str());
  if (entry == nullptr) return false;
  *uid = entry->pw_uid;
  if (Verbose()) ReportMessage(0, "Owner were changed to %s.\n", user.c_str());
  return true;
}

// A new name for the temporary copy of a file in `folder`: short and of fixed length whatever the
// target's name, so that it fits wherever the target does, and known by its beginning as the
// installer's own.
std::string TemporaryNameIn(const std::string& folder) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[8] = {};
  if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
    // Without the random source the name is only easier to guess: it is created exclusively.
    static unsigned counter = 0;
    const unsigned value = static_cast<unsigned>(getpid()) * 2654435761u + ++counter;
    std::memcpy(random, &value, sizeof value);
  }
  std::string name = folder + "/" + kInstallerTempPrefix;
  for (unsigned char byte : random) name += kLetters[byte % (sizeof kLetters - 1)];
  return name;
}

// Writes the new content of `file` to its temporary name (created exclusively): the package's
// file, its ini key set (flag 0x10), or the target's parameters with the package's added. The
// copy gets its owner and then its mode (so that set-id bits survive only where they are asked
// for). Returns 0 or the errno of the step that failed.
int WriteTemporary(const PendingFile& file, const struct stat& source_status) {
  const FileRecord& record = file.record;
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
  mode_t mode = record.permissions != -1 ? static_cast<mode_t>(record.permissions) & 07777
                                         : source_status.st_mode & 0777;
  std::string text;
  bool as_text = false;
  if (file.merge) {
    // The merged parameters keep the target's owner and mode.
    InstallDocument added;
    InstallDocument existing;
    struct stat target_status;
    const std::string& own = file.carried.empty() ? file.target : file.carried;
    if (LoadInstallText(file.source, &added) != 0 || LoadInstallText(own, &existing) != 0 ||
        lstat(own.c_str(), &target_status) != 0) {
      return errno != 0 ? errno : EIO;
    }
    MergeUserParameters(added, existing);
    text = FormatInstallDocument(existing);
    as_text = true;
    uid = target_status.st_uid;
    gid = target_status.st_gid;
    mode = target_status.st_mode & 07777;
  } else {
    RecordOwner(record, &uid);
    if ((record.flags & kRecordIniFile) != 0) {
      InstallDocument ini;
      if (LoadInstallText(file.source, &ini) == 0) {
        SetSectionKey(ini, "[Configuration]", "BasePath", PathFolder(file.target),
                      kSetKeyReplaceFirst);
        text = FormatInstallDocument(ini);
        as_text = true;
      }
    }
  }
  UniqueFd source;
  if (!as_text) {
    source.Reset(open(file.source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!source.Valid()) return errno;
  }
  UniqueFd fd(open(file.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.Valid()) return errno;
  if (as_text) {
    if (WriteAll(fd.Get(), text.data(), text.size()) != 0) return errno != 0 ? errno : EIO;
  } else {
    char buffer[65536];
    for (;;) {
      const ssize_t n = read(source.Get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) break;
      if (WriteAll(fd.Get(), buffer, static_cast<std::size_t>(n)) != 0) {
        return errno != 0 ? errno : EIO;
      }
    }
  }
  if ((uid != static_cast<uid_t>(-1) || gid != static_cast<gid_t>(-1)) &&
      fchown(fd.Get(), uid, gid) != 0) {
    return errno;
  }
  if (fchmod(fd.Get(), mode) != 0) return errno;
  // A write the file system could not keep shows at the latest when the file is closed.
  if (close(fd.Release()) != 0) return errno;
  return 0;
}

}  // namespace

namespace {

// The first half of installing one record: the questions and the signature test. Nothing is
// written yet; the record's name may become numbered. A target in `replaced` is a file of the
// installation this one replaces: it is written over without a question.
int PrepareFile(const std::string& install_folder, const std::set<std::string>& replaced,
                PendingFile* pending) {
  FileRecord* record = &pending->record;
  UniqueFd source(open(record->name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!source.Valid()) {
    ReportMessage(0, "File %s doesn't exist.\n", record->name.c_str());
    if (const std::string blank = BlankLedName(record->name); !blank.empty()) {
      ReportMessage(0,
                    "The package holds \"%s\": a name that begins with a blank cannot be "
                    "recorded (the record's reader skips the blank). Refused.\n",
                    blank.c_str());
    }
    return kFailed;
  }
  struct stat source_status;
  if (fstat(source.Get(), &source_status) != 0 || !S_ISREG(source_status.st_mode)) return kFailed;
  if ((record->flags & kRecordSkipWhenInPath) != 0) {
    HeapText found = FindInPath(PathLastComponent(record->name).c_str());
    if (found) {
      ReportMessage(0, "File (%s) exists as %s. Skipped.\n", record->name.c_str(), found.get());
      return kSkipped;
    }
  }
  std::string target = install_folder;
  if (target.back() != '/') target.push_back('/');
  target += record->name;
  pending->target = target;
  const bool user_parameters = (record->flags & kRecordUserParameters) != 0;
  if (Exists(target) && (user_parameters || replaced.count(target) == 0)) {
    int key;
    if (user_parameters) {
      key = AskChoice('a',
                      "Found %s. This file contain user parameters. What do you waint doing with "
                      "this file?(Add new parameters/Overwrite/Skip)",
                      record->name.c_str());
      if (key == EOF) key = 'a';
      if (key == 's' || key == 'S') return kSkipped;
      pending->merge = key == 'a' || key == 'A';
    } else {
      key = AskChoice('W',
                      "Found %s. What do you waint doing with this file?(Overwrite/Write with new "
                      "extension/Skip)",
                      record->name.c_str());
      if (key == EOF) key = 'W';
      if (key == 's' || key == 'S') return kSkipped;
      if (key == 'w' || key == 'W') {
        int number = 1;
        while (number <= 99 && Exists(target + "." + std::to_string(number))) ++number;
        if (number > 99) {
          ReportMessage(0, "I cannot copy %s to %s.\n", record->name.c_str(), target.c_str());
          return kFailed;
        }
        target += "." + std::to_string(number);
        record->name += "." + std::to_string(number);
        pending->target = target;
      }
    }
  }
  if (!SignMeansNoTest(record->sign) && !CurrentRunState().go_on_corrupted &&
      CheckSignedFile(record->name.c_str(), 1) != kSignedFileOk) {
    if (!ConfirmYesNo("Error: file (%s) corrupted. Continue install process?",
                      record->name.c_str())) {
      return kFailed;
    }
    if (ConfirmYesNo("Apply to all?")) CurrentRunState().go_on_corrupted = true;
  }
  return kInstalled;
}

// Writes the new content of a prepared file beside its target: the target's folder made, the
// temporary copy written. Returns kInstalled or kFailed (reported, with the reason).
int CopyFile(PendingFile* pending) {
  const FileRecord& record = pending->record;
  const std::string folder = PathFolder(pending->target);
  if (CreateFolderPath(folder.c_str(), kCreateFolderNoQuestion) == kFolderFailed) {
    ReportMessage(0, "Error on creating target directory %s. Program will be closed.\n",
                  folder.c_str());
    return kFailed;
  }
  struct stat source_status;
  int error = stat(pending->source.c_str(), &source_status) != 0 ? errno : 0;
  if (error == 0) {
    errno = 0;
    error = WriteTemporary(*pending, source_status);
  }
  if (error != 0) {
    // A copy cut short (no space, no rights) never stays beside the target.
    if (error != EEXIST) unlink(pending->temp.c_str());
    ReportMessage(0, "I cannot copy %s to %s.\n", record.name.c_str(), pending->target.c_str());
    ReportMessage(0, "The copy failed: %s.\n", std::strerror(error));
    return kFailed;
  }
  pending->copied = true;
  return kInstalled;
}

}  // namespace

int CheckFileAgainstRecord(const FileRecord& record) {
  if (Verbose()) {
    ReportMessage(0, "Checking file %s (len: %d datetime %d.%d.%d flags %o).\n",
                  record.name.c_str(), static_cast<int>(record.length), record.day, record.month,
                  record.year, static_cast<unsigned>(record.permissions));
  }
  UniqueFd fd(open(record.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.Valid()) return kFileCannotOpen;
  struct stat st;
  if (fstat(fd.Get(), &st) != 0) return kFileNoStatus;
  if (st.st_size != record.length) {
    if (Verbose()) {
      ReportMessage(0, "Error: file (%s) have differ in len(%ld %ld)", record.name.c_str(),
                    static_cast<long>(st.st_size), record.length);
    }
    return kFileLengthDiffers;
  }
  if (!SignMeansNoTest(record.sign) && CheckSignedFile(record.name.c_str(), 1) != kSignedFileOk) {
    if (Verbose()) ReportMessage(0, "Error: file (%s) have differ in sign", record.name.c_str());
    return kFileSignatureFails;
  }
  return kFileMatches;
}

namespace {

// Syncs every file system that received new files, once each. Returns false when one could not
// be synced (the first of its files and the reason reported).
bool SyncWrittenFiles(const std::vector<PendingFile>& files) {
  std::vector<dev_t> synced;
  for (const PendingFile& file : files) {
    if (!file.copied) continue;
    struct stat st;
    UniqueFd fd(open(file.temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.Valid() || fstat(fd.Get(), &st) != 0) {
      ReportMessage(0, "I cannot copy %s to %s.\n", file.record.name.c_str(), file.target.c_str());
      ReportMessage(0, "The copy failed: %s.\n", std::strerror(errno));
      return false;
    }
    if (std::find(synced.begin(), synced.end(), st.st_dev) != synced.end()) continue;
    synced.push_back(st.st_dev);
    if (syncfs(fd.Get()) != 0) {
      ReportMessage(0, "I cannot copy %s to %s.\n", file.record.name.c_str(), file.target.c_str());
      ReportMessage(0, "The copy failed: %s.\n", std::strerror(errno));
      return false;
    }
  }
  return true;
}

// The nearest folder of `path` (or `path` itself) that exists.
std::string ExistingFolderOf(std::string path) {
  while (!path.empty() && path != "/" && !Exists(path)) path = PathFolder(path);
  return path.empty() ? "/" : path;
}

// True when the file systems that take the new files have room for all of them beside the files
// they replace (which stay until the new ones are whole). Otherwise the shortage is reported.
bool SpaceForNewFiles(const std::vector<PendingFile>& files, const std::string& product) {
  struct Need {
    std::string folder;
    unsigned long long bytes = 0;
    unsigned long long block = 4096;
    unsigned long long free = 0;
  };
  std::map<dev_t, Need> needs;
  for (const PendingFile& file : files) {
    const std::string folder = ExistingFolderOf(PathFolder(file.target));
    struct stat folder_status;
    struct statvfs fs;
    if (stat(folder.c_str(), &folder_status) != 0 || statvfs(folder.c_str(), &fs) != 0) continue;
    Need& need = needs[folder_status.st_dev];
    if (need.folder.empty()) {
      need.folder = folder;
      need.block = fs.f_frsize != 0 ? fs.f_frsize : 4096;
      // Root may use the blocks kept for it.
      need.free =
          static_cast<unsigned long long>(geteuid() == 0 ? fs.f_bfree : fs.f_bavail) * need.block;
    }
    struct stat source;
    const unsigned long long size = stat(file.record.name.c_str(), &source) == 0
                                        ? static_cast<unsigned long long>(source.st_size)
                                        : 0;
    need.bytes += (size + need.block - 1) / need.block * need.block;
  }
  bool room = true;
  for (const auto& [device, need] : needs) {
    if (need.bytes <= need.free) continue;
    ReportMessage(0,
                  "There is no room for %s in %s: its new files need %llu KB, %llu KB are free. "
                  "The installed files are left as they are.\n",
                  product.c_str(), need.folder.c_str(), need.bytes / 1024, need.free / 1024);
    room = false;
  }
  return room;
}

}  // namespace

int ReadProductRecords(const InstallDocument& profile, const std::string& section,
                       std::vector<FileRecord>* records) {
  records->clear();
  const InstallSection* found = FindInstallSection(profile, section);
  if (found == nullptr) return 0;
  int result = 0;
  for (const std::string& line : found->lines) {
    const std::optional<std::string> value = KeyLineValue("File", line);
    if (!value) continue;
    FileRecord record;
    const int parsed = ParseFileRecord(*value, &record);
    if (parsed != kRecordOk || !RecordNameSafe(record.name) ||
        (!LinkMeansNone(record.link) && !LinkPathAllowed(record.link))) {
      ReportMessage(0, "Bad file record %s refused.\n",
                    std::string(FileRecordName(*value)).c_str());
      AddExitCode(&result, kExitBadFileRecord);
    }
    records->push_back(std::move(record));
  }
  return result;
}

int ActionInstall(const InstallDocument& profile, const std::string& section,
                  const std::string& install_folder, int mode, DatabaseSession* database,
                  const ProductKeys& keys, const ReplacedProduct& replaced) {
  // Every record is read first: a product with a record that cannot be followed is refused
  // whole, never installed in part.
  std::vector<FileRecord> records;
  int result = ReadProductRecords(profile, section, &records);
  if (result != 0) return result;
  bool quiet = (mode & kActionNoQuestions) != 0;
  std::set<std::string> replaced_targets;
  for (const FileRecord& old : replaced.records) {
    replaced_targets.insert(replaced.folder + "/" + old.name);
  }
  std::vector<PendingFile> pending;
  for (FileRecord& record : records) {
    if ((mode & kActionCheck) != 0 && CheckFileAgainstRecord(record) != kFileMatches && !quiet) {
      if (!ConfirmYesNo("%s don't correspond to install.prf. Continue check process?",
                        record.name.c_str())) {
        break;
      }
      if (ConfirmYesNo("Apply to all?")) quiet = true;
    }
    if ((mode & kActionInstall) == 0 || database == nullptr) continue;
    const std::string source = record.name;
    PendingFile file{.record = std::move(record),
                     .source = source,
                     .target = "",
                     .temp = "",
                     .merge = false,
                     .carried = "",
                     .copied = false};
    const int prepared = PrepareFile(install_folder, replaced_targets, &file);
    if (prepared == kFailed) AddExitCode(&result, kExitFileNotInstalled);
    // An upgrade into another folder takes the user's parameters along: the new file is the old
    // one with the package's new keys added, and the old one goes with the old version.
    if (prepared == kInstalled && replaced.present && replaced.folder != install_folder &&
        (file.record.flags & kRecordUserParameters) != 0 && !file.merge && !Exists(file.target)) {
      for (const FileRecord& old : replaced.records) {
        const std::string path = replaced.folder + "/" + old.name;
        if (old.name == file.record.name && (old.flags & kRecordUserParameters) != 0 &&
            Exists(path)) {
          file.merge = true;
          file.carried = path;
        }
      }
    }
    if (prepared == kInstalled) pending.push_back(std::move(file));
  }
  if (database == nullptr || EndSignalNoted() != 0) return result;
  // A product is recorded with what was installed; one that got none of its files is not
  // recorded at all, so that -l and -cp never show it as installed.
  const auto not_recorded = [&] {
    ReportMessage(0, "%s is not recorded: none of its files was installed.\n", section.c_str());
  };
  if (pending.empty()) {
    if (!records.empty()) not_recorded();
    return result;
  }
  // Nothing is deleted or written before there is room for the whole new version.
  if (!SpaceForNewFiles(pending, keys.primary_name)) {
    AddExitCode(&result, kExitFileNotInstalled);
    return result;
  }
  // The database tells where the copies go before the first is made.
  InstallDocument& document = database->document;
  if (FindInstallSection(document, section) == nullptr) {
    SetProductKeys(&document, section, keys, install_folder);
  }
  for (PendingFile& file : pending) {
    file.temp = TemporaryNameIn(PathFolder(file.target));
    AddMark(FindInstallSection(document, section), kMarkCopying,
            file.temp + "\t" + file.target + "\t");
  }
  ++database->pending;
  if (const int code = FlushDatabase(database); code != 0) return code;
  // Every new file is written whole, or none takes its name: a copy that cannot be written or
  // synced undoes the whole change, and the installed version stays as it was.
  bool written = true;
  for (PendingFile& file : pending) {
    if (EndSignalNoted() != 0) break;
    if (CopyFile(&file) != kInstalled) {
      written = false;
      break;
    }
  }
  // One flush for the whole product: the new files reach the disk before any takes its name.
  if (written && EndSignalNoted() == 0) written = SyncWrittenFiles(pending);
  if (!written || EndSignalNoted() != 0) {
    if (!written) {
      AddExitCode(&result, kExitFileNotInstalled);
      ReportMessage(0, "%s is not installed: the installed files are left as they were.\n",
                    section.c_str());
    }
    const int code = UndoMarkedCopies(database, section);
    return code != 0 ? code : result;
  }
  // The new records, and the marks that let a stopped run be finished: from here on the new
  // version is the installed one.
  InstallSection* marked = FindInstallSection(document, section);
  RemoveMarks(marked, kMarkCopying);
  std::set<std::string> new_targets;
  std::set<std::string> kept_targets;
  std::set<std::string> carried;
  for (const PendingFile& file : pending) {
    (file.copied ? new_targets : kept_targets).insert(file.target);
    if (!file.carried.empty()) carried.insert(file.carried);
  }
  for (FileRecord old : replaced.records) {
    const std::string path = replaced.folder + "/" + old.name;
    // A file whose new version could not be written stays as it was, with its record.
    if (new_targets.count(path) != 0 || kept_targets.count(path) != 0) continue;
    RemoveFileRecord(document, section, old.name);
    // Parameters taken along to the new folder are removed with the old version.
    if (carried.count(path) != 0) old.flags &= ~kRecordUserParameters;
    AddMark(FindInstallSection(document, section), kMarkDropping,
            replaced.folder + "\t" + FormatFileRecord(old));
  }
  SetProductKeys(&document, section, keys, install_folder);
  for (PendingFile& file : pending) {
    if (!file.copied) continue;
    (void)StatIntoRecord(file.temp, &file.record);
    SetSectionKey(document, section, "File", FormatFileRecord(file.record), kSetKeyReplaceSameName);
    AddMark(FindInstallSection(document, section), kMarkPlacing,
            file.temp + "\t" + file.target + "\t");
  }
  ++database->pending;
  if (const int code = FlushDatabase(database); code != 0) {
    // The database still tells of the copies only: they go, and the old files stay.
    for (const PendingFile& file : pending) {
      if (file.copied) unlink(file.temp.c_str());
    }
    return code;
  }
  const int code = PlaceMarkedFiles(database, section, true);
  AddExitCode(&result, code);
  return result;
}
