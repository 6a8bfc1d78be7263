#include "installer/install_marks.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>

#include "installer/boot_scripts.h"
#include "installer/install_database.h"
#include "installer/record_links.h"
#include "installer/run_settings.h"
#include "installer/run_state.h"
#include "reporting/messages.h"
#include "support/fd_io.h"
#include "support/folders.h"
#include "support/prompts.h"
#include "support/text_helpers.h"
#include "support/unique_fd.h"
#include "upkeep/folders.h"

namespace {

bool Verbose() { return CurrentRunSettings().verbose != 0; }

// False while a run that only reads finishes what a stopped run left: nothing is asked then.
bool questions_allowed = true;

std::string ValueOr(const std::optional<std::string>& value) { return value ? *value : ""; }

bool ComponentsSafe(const std::string& path, std::size_t from) {
  std::size_t at = from;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(at, end - at);
    if (part.empty() || part == "." || part == "..") return false;
    at = end + 1;
  }
  return true;
}

// The value parts of a mark line: "<first>TAB<second>TAB".
bool SplitMark(const std::string& value, std::string* first, std::string* second) {
  const std::size_t tab = value.find('\t');
  if (tab == std::string::npos) return false;
  *first = value.substr(0, tab);
  *second = value.substr(tab + 1);
  if (!second->empty() && second->back() == '\t') second->pop_back();
  return !first->empty();
}

// The values of the `key` lines of a section.
std::vector<std::string> MarkValues(const InstallSection& section, const char* key) {
  std::vector<std::string> values;
  for (const std::string& line : section.lines) {
    if (std::optional<std::string> value = KeyLineValue(key, line)) values.push_back(*value);
  }
  return values;
}

void RemoveMark(InstallSection* section, const char* key, const std::string& value) {
  const std::string line = std::string(key) + "=" + value;
  const auto at = std::find(section->lines.begin(), section->lines.end(), line);
  if (at != section->lines.end()) section->lines.erase(at);
}

bool HasFileRecords(const InstallSection& section) {
  return std::any_of(section.lines.begin(), section.lines.end(), [](const std::string& line) {
    return KeyLineValue("File", line).has_value();
  });
}

// A temporary copy the installer made: a plain file (never a link) named as its copies are.
bool OwnTemporary(const std::string& path) {
  struct stat st;
  return PathLastComponent(path).starts_with(kInstallerTempPrefix) &&
         lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Syncs the folders `folders` (the renames and removals in them reach the disk). Returns the
// first folder that could not be synced, with the reason, or "".
std::string SyncFolders(const std::set<std::string>& folders) {
  for (const std::string& folder : folders) {
    UniqueFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.Valid()) continue;  // gone with the emptied folders
    if (fsync(fd.Get()) != 0 && errno != EINVAL && errno != EROFS) {
      return folder + ": " + std::strerror(errno);
    }
  }
  return "";
}

// The work a placed file's record asks for once it has its name: the after-install list (not
// when an interrupted run is finished), the home copy, the link; the record gets the installed
// file's size and date. Returns 0, 1 when the file is in place but its link could not be made,
// or 2 when the file is not there.
int FinishFile(FileRecord* record, const std::string& target, const InstallDocument* database,
               const std::string& section, bool offer_to_run) {
  if (Verbose()) {
    ReportMessage(0, "Copied file %s to %s.\n", record->name.c_str(), target.c_str());
    if (record->permissions != -1) {
      ReportMessage(0, "Access rights were reset to %lo.\n",
                    static_cast<unsigned long>(record->permissions));
    }
  }
  if (offer_to_run && (record->flags & kRecordRunAfterInstall) != 0) {
    CurrentRunState().after_install.push_back(target);
  }
  if ((record->flags & kRecordHomeCopy) != 0) CopyToHome(target);
  const bool linked = MakeRecordLink(*record, target, &record->link, database, section);
  if (!StatIntoRecord(target, record)) return 2;
  return linked ? 0 : 1;
}

// Moves `from` to `to`, making the folders of `to`; across devices by a copy, a sync and an
// unlink. Returns 0 or -1 with errno set.
int MoveFile(const std::string& from, const std::string& to) {
  if (CreateFolderPath(PathFolder(to).c_str(), kCreateFolderNoQuestion) == kFolderFailed) return -1;
  if (rename(from.c_str(), to.c_str()) == 0) return 0;
  if (errno != EXDEV) return -1;
  if (CopyFileRange(from.c_str(), to.c_str(), kCopyWhole, 0) != kCopyOk) return -1;
  struct stat st;
  if (stat(from.c_str(), &st) == 0) (void)chmod(to.c_str(), st.st_mode & 07777);
  {
    UniqueFd copy(open(to.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!copy.Valid() || fsync(copy.Get()) != 0) return -1;
  }
  return unlink(from.c_str());
}

}  // namespace

int FlushDatabase(DatabaseSession* session) {
  if (session->pending == 0) return 0;
  session->pending = 0;
  if (SaveInstallDatabase(session->path, session->document) != 0) {
    ReportMessage(0, "Error in create install.tez.\n");
    return kExitDatabaseNotWritten;
  }
  return 0;
}

bool RecordNameSafe(const std::string& name) {
  return !name.empty() && name[0] != '/' && ComponentsSafe(name, 0);
}

std::optional<FileRecord> ReadFileRecordLine(const std::string& line) {
  const std::optional<std::string> value = KeyLineValue("File", line);
  if (!value) return std::nullopt;
  FileRecord record;
  if (ParseFileRecord(*value, &record) != kRecordOk || !RecordNameSafe(record.name)) {
    ReportMessage(0, "Bad file record %s refused.\n", std::string(FileRecordName(*value)).c_str());
    return std::nullopt;
  }
  return record;
}

bool LinkPathAllowed(const std::string& link) {
  return !link.empty() && link[0] == '/' && ComponentsSafe(link, 1);
}

std::string SectionFolder(const InstallDocument& document, const std::string& section) {
  std::string folder = SectionValue(document, section, "SubDir").value_or("");
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::string SectionMark(const InstallSection& section) {
  for (const char* key : {kMarkCopying, kMarkPlacing, kMarkDropping, kMarkKeeping, kMarkRemoving}) {
    for (const std::string& line : section.lines) {
      if (KeyLineValue(key, line)) return key;
    }
  }
  return "";
}

void RemoveMarks(InstallSection* section, const char* key) {
  std::erase_if(section->lines,
                [key](const std::string& line) { return KeyLineValue(key, line).has_value(); });
}

void AddMark(InstallSection* section, const char* key, const std::string& value) {
  section->lines.push_back(std::string(key) + "=" + value);
}

bool StatIntoRecord(const std::string& path, FileRecord* record) {
  struct stat installed;
  if (lstat(path.c_str(), &installed) != 0) return false;
  record->length = static_cast<long>(installed.st_size);
  struct tm date;
  const time_t when = installed.st_mtime;
  localtime_r(&when, &date);
  record->day = date.tm_mday;
  record->month = date.tm_mon + 1;
  record->year = date.tm_year + 1900;
  return true;
}

std::string WhyFolderUnsafe(const std::string& folder) {
  if (folder.empty() || folder[0] != '/') return folder;
  // The part of the folder that exists, as the kernel finds it; every folder on that way is
  // then judged without following a link.
  std::string existing = folder;
  struct stat st;
  while (existing.size() > 1 && lstat(existing.c_str(), &st) != 0) existing = PathFolder(existing);
  char real[PATH_MAX];
  if (realpath(existing.c_str(), real) == nullptr) return existing;
  const uid_t me = geteuid();
  std::string path;
  std::string way = real;
  std::size_t at = 0;
  bool above_own = false;  // a sticky folder only counts above a folder of root's
  std::string sticky;
  for (;;) {
    path = way.substr(0, at == 0 ? 1 : at);
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return path;
    if (st.st_uid != 0 && st.st_uid != me) return path;
    if ((st.st_mode & 022) != 0) {
      if ((st.st_mode & S_ISVTX) == 0) return path;
      sticky = path;
      above_own = false;
    } else {
      above_own = true;
    }
    if (at >= way.size()) break;
    at = way.find('/', at + 1);
    if (at == std::string::npos) at = way.size();
  }
  if (!sticky.empty() && !above_own) return sticky;
  // The folder was reached through a link: the link itself must be in a folder of root's.
  if (existing != real) {
    std::string above = existing;
    while (above.size() > 1) {
      above = PathFolder(above);
      if (lstat(above.c_str(), &st) != 0 || (st.st_uid != 0 && st.st_uid != me) ||
          ((st.st_mode & 022) != 0 && (st.st_mode & S_ISVTX) == 0)) {
        return above;
      }
    }
  }
  return "";
}

bool FolderSafe(const std::string& folder) {
  const std::string why = WhyFolderUnsafe(folder);
  if (why.empty()) return true;
  ReportMessage(0, "%s is below %s, which another user may change: root changes nothing there.\n",
                folder.c_str(), why.c_str());
  return false;
}

void RemoveEmptiedFolders(const std::set<std::string>& held, const std::string& install_folder) {
  struct stat root;
  if (lstat(install_folder.c_str(), &root) != 0) return;
  std::set<std::string> folders;
  for (std::string folder : held) {
    while (folder.size() > install_folder.size()) {
      folders.insert(folder);
      folder = PathFolder(folder);
    }
  }
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    struct stat st;
    if (lstat(it->c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == root.st_dev) {
      rmdir(it->c_str());
    }
  }
  rmdir(install_folder.c_str());
}

int DropReplacedFile(const InstallDocument& database, const FileRecord& record,
                     const std::string& path) {
  if ((record.flags & kRecordHomeCopy) != 0 && !CurrentRunSettings().home_folder.empty() &&
      CountFileReferences(database, path) == 0) {
    DeleteHomeCopy(record.name, questions_allowed);
  }
  if (RemoveRecordLink(record, path, false) != 0) return 1;
  // The user's parameters stay for the user, as when a product is replaced.
  if ((record.flags & kRecordUserParameters) != 0) return 0;
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    ReportMessage(0, "File %s cannot delete.\n", record.name.c_str());
    return 1;
  }
  if (Verbose()) ReportMessage(0, "File %s deleted.\n", record.name.c_str());
  return 0;
}

int UndoMarkedCopies(DatabaseSession* database, const std::string& header) {
  InstallSection* section = FindInstallSection(database->document, header);
  if (section == nullptr) return 0;
  std::set<std::string> folders;
  for (const std::string& value : MarkValues(*section, kMarkCopying)) {
    std::string temp;
    std::string target;
    if (!SplitMark(value, &temp, &target)) continue;
    if (OwnTemporary(temp)) unlink(temp.c_str());
    folders.insert(PathFolder(temp));
  }
  RemoveMarks(section, kMarkCopying);
  // A product that had no files before this installation was not installed at all.
  if (!HasFileRecords(*section) && SectionMark(*section).empty()) {
    const std::string folder = SectionFolder(database->document, header);
    RemoveInstallSection(database->document, header);
    if (!folder.empty() && folder[0] == '/') RemoveEmptiedFolders(folders, folder);
  }
  ++database->pending;
  return FlushDatabase(database);
}

int PlaceMarkedFiles(DatabaseSession* database, const std::string& header, bool offer_to_run) {
  InstallSection* section = FindInstallSection(database->document, header);
  if (section == nullptr) return 0;
  const std::string folder = SectionFolder(database->document, header);
  int result = 0;
  // Where each record is in the section (the first of a name, as SetSectionKey finds it): a
  // product of thousands of files is placed in one pass.
  std::map<std::string, std::size_t, std::less<>> record_at;
  for (std::size_t i = 0; i < section->lines.size(); ++i) {
    if (const std::optional<std::string> value = KeyLineValue("File", section->lines[i])) {
      record_at.emplace(std::string(FileRecordName(*value)), i);
    }
  }
  std::vector<std::string> failed;
  std::vector<std::string> kept_marks;  // renames to try again in the next run
  std::set<std::string> changed;        // the folders whose entries changed
  for (const std::string& value : MarkValues(*section, kMarkPlacing)) {
    std::string temp;
    std::string target;
    if (!SplitMark(value, &temp, &target)) continue;
    const std::string name =
        target.starts_with(folder + "/") ? target.substr(folder.size() + 1) : std::string();
    const auto at = name.empty() ? record_at.end() : record_at.find(name);
    FileRecord record;
    if (at == record_at.end() ||
        ParseFileRecord(*KeyLineValue("File", section->lines[at->second]), &record) != kRecordOk) {
      // No record of this product names it: the copy is not placed.
      if (OwnTemporary(temp)) unlink(temp.c_str());
      continue;
    }
    changed.insert(PathFolder(target));
    // A copy already renamed by the run that was stopped is in place.
    if (OwnTemporary(temp) && rename(temp.c_str(), target.c_str()) != 0) {
      // The new version is the recorded one: the copy stays, marked, for the next run.
      ReportMessage(0, "I cannot copy %s to %s.\n", record.name.c_str(), target.c_str());
      ReportMessage(0, "The copy failed: %s. The next run puts it in place.\n",
                    std::strerror(errno));
      AddExitCode(&result, kExitFileNotInstalled);
      kept_marks.push_back(value);
      continue;
    }
    const int finished = FinishFile(&record, target, &database->document, header, offer_to_run);
    if (finished != 0) AddExitCode(&result, kExitFileNotInstalled);
    if (finished == 2) {
      failed.push_back(name);
      continue;
    }
    section->lines[at->second] = "File=" + FormatFileRecord(record);
  }
  for (const std::string& name : failed) RemoveFileRecord(database->document, header, name);
  section = FindInstallSection(database->document, header);
  std::map<std::string, std::set<std::string>> emptied;
  std::vector<std::string> kept_drops;
  for (const std::string& value : MarkValues(*section, kMarkDropping)) {
    std::string old_folder;
    std::string line;
    FileRecord record;
    if (!SplitMark(value, &old_folder, &line) || ParseFileRecord(line, &record) != kRecordOk ||
        !RecordNameSafe(record.name)) {
      continue;
    }
    const std::string path = old_folder + "/" + record.name;
    changed.insert(PathFolder(path));
    if (DropReplacedFile(database->document, record, path) != 0) {
      // The file stays marked: the next run removes it.
      AddExitCode(&result, kExitFileNotRemoved);
      kept_drops.push_back(value);
      continue;
    }
    emptied[old_folder].insert(PathFolder(path));
  }
  RemoveMarks(section, kMarkPlacing);
  RemoveMarks(section, kMarkDropping);
  for (const auto& [old_folder, folders] : emptied) RemoveEmptiedFolders(folders, old_folder);
  // The renames reach the disk before the marks that tell of them are cleared.
  if (const std::string failed_sync = SyncFolders(changed); !failed_sync.empty()) {
    ReportMessage(0, "The install folder %s could not be synced. The next run finishes it.\n",
                  failed_sync.c_str());
    return kExitFileNotInstalled;
  }
  for (const std::string& value : kept_marks) AddMark(section, kMarkPlacing, value);
  for (const std::string& value : kept_drops) AddMark(section, kMarkDropping, value);
  ++database->pending;
  const int code = FlushDatabase(database);
  return code != 0 ? code : result;
}

int RemoveProduct(DatabaseSession* database, const std::string& header, const std::string& folder,
                  bool upgrade, bool may_ask) {
  InstallSection* found = FindInstallSection(database->document, header);
  if (found == nullptr) return 0;
  // A removal is recorded before its first file goes, so that a stopped one is finished.
  if (MarkValues(*found, kMarkRemoving).empty()) {
    AddMark(found, kMarkRemoving, folder);
    ++database->pending;
    if (const int code = FlushDatabase(database); code != 0) return code;
  }
  const std::vector<std::string> lines = FindInstallSection(database->document, header)->lines;
  const bool home = !CurrentRunSettings().home_folder.empty();
  int result = 0;
  bool left_for_questions = false;
  std::set<std::string> held;
  for (const std::string& line : lines) {
    std::optional<FileRecord> read = ReadFileRecordLine(line);
    if (!read) continue;
    FileRecord& record = *read;
    const std::string path = folder + "/" + record.name;
    if (Verbose()) {
      ReportMessage(0,
                    "  File:%s (length %ld permissions %lo owner:group %s), copied %d.%d.%d. "
                    "Sign: %s .Symlink:%s\n",
                    record.name.c_str(), record.length,
                    static_cast<unsigned long>(record.permissions), record.owner.c_str(),
                    record.day, record.month, record.year, record.sign.c_str(),
                    record.link.c_str());
    }
    const int references = CountFileReferences(database->document, path);
    struct stat st;
    // A file already gone (a removal stopped after it) needs no question.
    const bool asks = (record.flags & kRecordUserParameters) != 0 && !upgrade && references <= 1 &&
                      lstat(path.c_str(), &st) == 0;
    if (asks && !may_ask) {
      ReportMessage(0, "File %s contain user parameters: it is left for a run that may ask.\n",
                    record.name.c_str());
      left_for_questions = true;
      continue;
    }
    if ((record.flags & kRecordHomeCopy) != 0 && home && references <= 1) {
      DeleteHomeCopy(record.name, may_ask);
    }
    if (RemoveRecordLink(record, path, false) != 0) {
      result = 1;
      continue;
    }
    bool remove_file = true;
    // An upgrade keeps the user's parameters, so that the new version merges its keys into them.
    if ((record.flags & kRecordUserParameters) != 0) {
      remove_file =
          asks && ConfirmYesNo("File %s contain user parameters. Do you wait delete this file?",
                               record.name.c_str());
    }
    if (remove_file) {
      if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        ReportMessage(0, "File %s cannot delete: %s.\n", record.name.c_str(), std::strerror(errno));
        result = 1;
        // The file stays recorded, without the link that is gone.
        if (!LinkMeansNone(record.link)) {
          record.link = "None";
          SetSectionKey(database->document, header, "File", FormatFileRecord(record),
                        kSetKeyReplaceSameName);
        }
        continue;
      }
      if (Verbose()) ReportMessage(0, "File %s deleted.\n", record.name.c_str());
    }
    held.insert(PathFolder(path));
    RemoveFileRecord(database->document, header, record.name);
  }
  RemoveEmptiedFolders(held, folder);
  held.insert(folder);
  if (const std::string failed_sync = SyncFolders(held); !failed_sync.empty()) {
    ReportMessage(0, "The install folder %s could not be synced.\n", failed_sync.c_str());
  }
  InstallSection* section = FindInstallSection(database->document, header);
  if (!HasFileRecords(*section)) {
    RemoveInstallSection(database->document, header);
  } else if (!left_for_questions) {
    // What could not be removed stays recorded, and the product with it.
    RemoveMarks(section, kMarkRemoving);
    ReportMessage(0, "%s stays recorded with the files that could not be removed.\n",
                  ValueOr(SectionValue(database->document, header, "PrimaryName")).c_str());
  }
  ++database->pending;
  if (const int code = FlushDatabase(database); code != 0) return code;
  return result;
}

namespace {

// The header of the product a Keep makes of the files moved to `keep_folder`.
std::string KeptHeader(const std::string& keep_folder) {
  return "[" + PathLastComponent(keep_folder) + "]";
}

// The moves of a Keep marked in the section `header`: each file (and its link) moved aside and
// recorded in the kept product; a move that fails keeps its mark. The kept product's keys come
// from the section. Returns 0 or kExitFileNotRemoved.
int FinishKeep(DatabaseSession* database, const std::string& header) {
  InstallDocument& document = database->document;
  const std::string folder = SectionFolder(document, header);
  int result = 0;
  std::set<std::string> changed;
  std::set<std::string> held;
  const InstallSection* section = FindInstallSection(document, header);
  for (const std::string& value : MarkValues(*section, kMarkKeeping)) {
    std::string keep_folder;
    std::string line;
    FileRecord record;
    if (!SplitMark(value, &keep_folder, &line) || ParseFileRecord(line, &record) != kRecordOk ||
        !RecordNameSafe(record.name) || keep_folder.empty() || keep_folder[0] != '/') {
      RemoveMark(FindInstallSection(document, header), kMarkKeeping, value);
      continue;
    }
    const std::string from = folder + "/" + record.name;
    const std::string to = keep_folder + "/" + record.name;
    if (RemoveRecordLink(record, from, false) != 0) {
      AddExitCode(&result, kExitFileNotRemoved);
      continue;
    }
    struct stat st;
    if (lstat(from.c_str(), &st) == 0) {
      if (MoveFile(from, to) != 0) {
        ReportMessage(0, "I cannot copy %s to %s.\n", from.c_str(), keep_folder.c_str());
        ReportMessage(0, "The move failed: %s. The next run moves it.\n", std::strerror(errno));
        AddExitCode(&result, kExitFileNotRemoved);
        continue;
      }
    } else if (lstat(to.c_str(), &st) != 0) {
      ReportMessage(0, "File %s doesn't exist.\n", from.c_str());
      RemoveMark(FindInstallSection(document, header), kMarkKeeping, value);
      continue;
    }
    changed.insert(PathFolder(from));
    changed.insert(PathFolder(to));
    held.insert(PathFolder(from));
    // The kept file is recorded where it lies, without the link it no longer has.
    const std::string kept = KeptHeader(keep_folder);
    if (FindInstallSection(document, kept) == nullptr) {
      std::optional<std::string> description = SectionValue(document, header, "Description");
      if (!description) description = SectionValue(document, "[Common]", "Description");
      SetSectionKey(document, kept, "Description", ValueOr(description), kSetKeyReplaceFirst);
      SetSectionKey(document, kept, "PrimaryName", PathLastComponent(keep_folder),
                    kSetKeyReplaceFirst);
      SetSectionKey(document, kept, "Version", ValueOr(SectionValue(document, header, "Version")),
                    kSetKeyReplaceFirst);
      SetSectionKey(document, kept, "SubDir", keep_folder, kSetKeyReplaceFirst);
    }
    record.link = "None";
    record.flags &= ~(kRecordHomeCopy | kRecordRunAfterInstall);
    SetSectionKey(document, kept, "File", FormatFileRecord(record), kSetKeyReplaceSameName);
    RemoveMark(FindInstallSection(document, header), kMarkKeeping, value);
  }
  // The moves reach the disk before the marks that tell of them are cleared.
  if (const std::string failed_sync = SyncFolders(changed); !failed_sync.empty()) {
    ReportMessage(0, "The install folder %s could not be synced. The next run finishes it.\n",
                  failed_sync.c_str());
    return kExitFileNotRemoved;
  }
  // The product moved aside whole is no longer installed where it was.
  section = FindInstallSection(document, header);
  if (!HasFileRecords(*section) && SectionMark(*section).empty()) {
    RemoveInstallSection(document, header);
    RemoveEmptiedFolders(held, folder);
  }
  ++database->pending;
  const int code = FlushDatabase(database);
  return code != 0 ? code : result;
}

}  // namespace

int KeepProduct(const std::string& header, const std::string& install_folder,
                const std::string& keep_folder) {
  DatabaseSession database{.path = CurrentRunState().database, .document = {}, .pending = 0};
  if (LoadInstallDatabase(database.path, &database.document) != 0) return kExitDatabaseNotWritten;
  InstallDocument& document = database.document;
  if (FindInstallSection(document, header) == nullptr) return 0;
  if (FindInstallSection(document, KeptHeader(keep_folder)) != nullptr) {
    ReportMessage(0, "A product is kept in %s already.\n", keep_folder.c_str());
    return kExitFileNotRemoved;
  }
  // The questions first: what is asked about is decided before anything moves.
  const std::vector<std::string> lines = FindInstallSection(document, header)->lines;
  std::vector<FileRecord> moving;
  const bool home = !CurrentRunSettings().home_folder.empty();
  for (const std::string& line : lines) {
    const std::optional<std::string> value = KeyLineValue("File", line);
    if (!value) continue;
    FileRecord record;
    if (ParseFileRecord(*value, &record) != kRecordOk || !RecordNameSafe(record.name)) continue;
    const std::string path = install_folder + "/" + record.name;
    const int references = CountFileReferences(document, path);
    if ((record.flags & kRecordHomeCopy) != 0 && home && references <= 1) {
      DeleteHomeCopy(record.name, true);
    }
    // A user-parameter file the user keeps stays where it is, for the new version to merge into.
    if ((record.flags & kRecordUserParameters) != 0 &&
        (references > 1 ||
         !ConfirmYesNo("File %s contain user parameters. Do you wait delete this file?",
                       record.name.c_str()))) {
      continue;
    }
    moving.push_back(std::move(record));
  }
  if (CreateFolderPath(keep_folder.c_str(), kCreateFolderNoQuestion) == kFolderFailed) {
    ReportMessage(0, "Error on creating %s. Keep installation in the program path?\n",
                  keep_folder.c_str());
    return kExitFileNotRemoved;
  }
  // Every move is listed before the first is made.
  for (const FileRecord& record : moving) {
    RemoveFileRecord(document, header, record.name);
    AddMark(FindInstallSection(document, header), kMarkKeeping,
            keep_folder + "\t" + FormatFileRecord(record));
  }
  ++database.pending;
  if (const int code = FlushDatabase(&database); code != 0) return code;
  return FinishKeep(&database, header);
}

namespace {

// Removes the work folder `path` that a killed run noted: only a folder (not a link) of the
// effective user whose name the installer's work folders have.
bool RemoveNotedWorkFolder(const std::string& path) {
  const std::string name = PathLastComponent(path);
  if (path.empty() || path[0] != '/' || !(name.starts_with("QZU") || name.starts_with("QZX"))) {
    return false;
  }
  UniqueFd folder(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (!folder.Valid() || fstat(folder.Get(), &st) != 0 || st.st_uid != geteuid()) return false;
  (void)RemoveTreeAt(folder.Get());
  return rmdir(path.c_str()) == 0;
}

// Removes the temporary files a killed rewrite of the boot script left beside it (plain files of
// the effective user only). Returns the number removed.
int RemoveBootScriptLeftovers() {
  const std::string folder = SystemPath("/etc/rc.d");
  UniqueFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.Valid()) return 0;
  const int listed = dup(fd.Get());
  DIR* dir = listed < 0 ? nullptr : fdopendir(listed);
  if (dir == nullptr) {
    if (listed >= 0) close(listed);
    return 0;
  }
  std::vector<std::string> found;
  while (const dirent* entry = readdir(dir)) {
    if (std::string_view(entry->d_name).starts_with(".tezwrite.")) found.push_back(entry->d_name);
  }
  closedir(dir);
  int removed = 0;
  for (const std::string& name : found) {
    struct stat st;
    if (fstatat(fd.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == geteuid() && unlinkat(fd.Get(), name.c_str(), 0) == 0) {
      ++removed;
    }
  }
  return removed;
}

// The work folders noted in the lock file `fd`.
std::vector<std::string> NotedWorkFolders(int fd) {
  std::string notes;
  char buffer[4096];
  ssize_t n;
  off_t at = 0;
  while ((n = pread(fd, buffer, sizeof buffer, at)) > 0 && notes.size() < 65536) {
    notes.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  return SplitInstallLines(notes);
}

}  // namespace

void NoteWorkFolder(const std::string& path) {
  const int fd = CurrentRunState().lock_fd;
  if (fd < 0) return;
  const std::string line = path + "\n";
  if (lseek(fd, 0, SEEK_END) >= 0) (void)WriteAll(fd, line.data(), line.size());
}

void ForgetWorkFolders() {
  const int fd = CurrentRunState().lock_fd;
  if (fd < 0) return;
  // A folder that could not be removed stays noted, for the next run to remove.
  std::string kept;
  for (const std::string& path : NotedWorkFolders(fd)) {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) kept += path + "\n";
  }
  if (ftruncate(fd, 0) == 0 && !kept.empty() && lseek(fd, 0, SEEK_SET) == 0) {
    (void)WriteAll(fd, kept.data(), kept.size());
  }
}

int RecoverInterruptedRuns(bool may_ask) {
  const RunState& run = CurrentRunState();
  int result = 0;
  if (run.lock_fd >= 0) {
    for (const std::string& path : NotedWorkFolders(run.lock_fd)) {
      if (RemoveNotedWorkFolder(path)) {
        ReportMessage(0, "Work folder %s of an interrupted run removed.\n", path.c_str());
      }
    }
    ForgetWorkFolders();
  }
  if (RemoveDatabaseLeftovers(run.database) > 0) {
    ReportMessage(0, "Temporary copies of %s of an interrupted run removed.\n",
                  run.database.c_str());
  }
  if (RemoveBootScriptLeftovers() > 0) {
    ReportMessage(0, "Temporary copies of %s of an interrupted run removed.\n", kBootScript);
  }
  DatabaseSession database{.path = run.database, .document = {}, .pending = 0};
  if (LoadInstallDatabase(run.database, &database.document) != kInstallTextOk) return 0;
  questions_allowed = may_ask;
  std::vector<std::string> headers;
  for (const InstallSection& section : database.document.sections) {
    if (!SectionMark(section).empty()) headers.push_back(section.header);
  }
  for (const std::string& header : headers) {
    const InstallSection* section = FindInstallSection(database.document, header);
    if (section == nullptr) continue;
    const std::string mark = SectionMark(*section);
    std::string name = ValueOr(SectionValue(database.document, header, "PrimaryName"));
    if (name.empty()) name = header;
    const std::string folder = SectionFolder(database.document, header);
    if (folder.empty() || folder[0] != '/' || !FolderSafe(folder)) {
      AddExitCode(&result, kExitNoInstallFolder);
      continue;
    }
    int code = 0;
    if (mark == kMarkCopying) {
      code = UndoMarkedCopies(&database, header);
      ReportMessage(0,
                    "Interrupted installation of %s undone: the installed files are as before.\n",
                    name.c_str());
    } else if (mark == kMarkKeeping) {
      code = FinishKeep(&database, header);
      ReportMessage(0, "Interrupted keeping of %s finished.\n", name.c_str());
    } else if (mark == kMarkRemoving) {
      code = RemoveProduct(&database, header, folder, false, may_ask);
      if (code == 1) code = kExitFileNotRemoved;
      const InstallSection* left = FindInstallSection(database.document, header);
      if (left != nullptr && SectionMark(*left) == kMarkRemoving) {
        ReportMessage(0, "Interrupted removal of %s: the rest is left for a run that may ask.\n",
                      name.c_str());
      } else {
        ReportMessage(0, "Interrupted removal of %s finished.\n", name.c_str());
      }
    } else {
      code = PlaceMarkedFiles(&database, header, false);
      ReportMessage(0, "Interrupted installation of %s finished.\n", name.c_str());
    }
    AddExitCode(&result, code);
  }
  questions_allowed = true;
  return result;
}
