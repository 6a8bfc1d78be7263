#include "installer/install_files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>

#include "installer/boot_scripts.h"
#include "installer/install_database.h"
#include "installer/package_unpack.h"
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
  std::string target;
  TempPath temp;  // the new content, until it takes the target's name
};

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

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Copies the open source into a new temporary name in the target's folder and gives it its owner
// and then its mode (so that set-id bits survive only where they are asked for). The file is
// synced with the others of its product and renamed over the target afterwards: a running program
// is replaced, never truncated.
int WriteTemporary(int source, const std::string& target, mode_t mode, uid_t uid, TempPath* temp) {
  UniqueFd fd;
  const std::string pattern = PathFolder(target) + "/." + PathLastComponent(target) + ".XXXXXX";
  if (TempPath::CreateFile(pattern, temp, &fd) != 0) return -1;
  if (lseek(source, 0, SEEK_SET) != 0) return -1;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(source, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    if (WriteAll(fd.Get(), buffer, static_cast<std::size_t>(n)) != 0) return -1;
  }
  if (uid != static_cast<uid_t>(-1) && fchown(fd.Get(), uid, static_cast<gid_t>(-1)) != 0) {
    return -1;
  }
  return fchmod(fd.Get(), mode);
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

}  // namespace

namespace {

// The user whose home takes the per-user copies: the named user, else the real user.
bool FindHomeUser(ChildUser* user) {
  const RunState& run = CurrentRunState();
  if (run.has_user) return FindChildUser(run.user_name, user);
  const passwd* entry = getpwuid(getuid());
  if (entry == nullptr) return false;
  user->uid = entry->pw_uid;
  user->gid = entry->pw_gid;
  user->name = entry->pw_name;
  return true;
}

// True when `path` is missing, or is a folder (not a link) owned by `uid`.
bool OwnFolderOrMissing(const std::string& path, uid_t uid, bool may_be_missing) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return may_be_missing && errno == ENOENT;
  return S_ISDIR(st.st_mode) && st.st_uid == uid;
}

}  // namespace

bool HomeCopiesAllowed() {
  const RunSettings& state = CurrentRunSettings();
  ChildUser user;
  if (state.home_folder.empty() || !FindHomeUser(&user)) return false;
  // A HOME that names another user's folder (sudo -E, su -m), or a ".TEZ" that leads elsewhere,
  // never takes a copy made or removed with the rights of the run.
  std::string refused;
  if (!OwnFolderOrMissing(state.home_folder, user.uid, false)) {
    refused = state.home_folder;
  } else if (!OwnFolderOrMissing(state.home_folder + "/.TEZ", user.uid, true)) {
    refused = state.home_folder + "/.TEZ";
  }
  if (refused.empty()) return true;
  static bool told = false;
  if (!told) {
    ReportMessage(0, "%s is not a folder of %s's own. Per-user files there are left alone.\n",
                  refused.c_str(), user.name.c_str());
    told = true;
  }
  return false;
}

int RunAsHomeUser(const std::function<int()>& work) {
  ChildUser user;
  if (!HomeCopiesAllowed() || !FindHomeUser(&user)) return -1;
  if (user.uid == geteuid()) return work();
  // The user's groups, group and ids for everything in the home.
  const ChildSetup setup{.user = user, .work = work};
  ChildProcess child;
  return RunChildProcess(setup, ChildWait{}, &child) == kChildOk && child.Succeeded() ? 0 : -1;
}

void CopyToHome(const std::string& target) {
  const RunSettings& state = CurrentRunSettings();
  if (state.home_folder.empty() || !HomeCopiesAllowed()) return;
  const std::string folder = state.home_folder + "/.TEZ";
  const std::string copy = folder + "/" + PathLastComponent(target);
  (void)RunAsHomeUser([&] {
    if (CreateFolderPath(folder.c_str(), kCreateFolderNoQuestion) == kFolderFailed) {
      ReportMessage(0, "Error on creating target directory %s. Program will be closed.\n",
                    folder.c_str());
    }
    if (CopyFileRange(target.c_str(), copy.c_str(), kCopyWhole, 0) != kCopyOk) {
      ReportMessage(0, "I cannot copy %s to %s.\n", target.c_str(), copy.c_str());
      return 1;
    }
    if (Verbose()) ReportMessage(0, "Copied file %s to %s.\n", target.c_str(), copy.c_str());
    return 0;
  });
}

namespace {

// True when a File record of `database` names `link` as its link: a link the installer made.
bool RecordedLink(const InstallDocument* database, const std::string& link) {
  if (database == nullptr) return false;
  for (const InstallSection& section : database->sections) {
    for (const std::string& line : section.lines) {
      const std::optional<std::string> value = KeyLineValue("File", line);
      FileRecord record;
      if (value && ParseFileRecord(*value, &record) == kRecordOk && record.link == link) {
        return true;
      }
    }
  }
  return false;
}

// A link path the installer may (re)place: nothing there, a link to the same target, or a link
// that an installed product records. Another program's file or link is never replaced.
bool LinkReplaceable(const std::string& link, const std::string& link_path,
                     const std::string& target, const InstallDocument* database) {
  struct stat st;
  if (lstat(link_path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISLNK(st.st_mode)) return false;
  char buffer[4096];
  const ssize_t n = readlink(link_path.c_str(), buffer, sizeof buffer - 1);
  if (n < 0) return false;
  buffer[n] = '\0';
  return target == buffer || RecordedLink(database, link);
}

// The manual folder for a link into "/man8/" whose folder is missing: the first existing MANPATH
// folder of the man configuration.
std::string ManualLink(const std::string& link) {
  const std::size_t man8 = link.find("/man8/");
  if (man8 == std::string::npos || Exists(SystemPath(PathFolder(link)))) return link;
  for (std::string folder : CollectKeyValues(SystemPath("/etc/man.config"), "MANPATH")) {
    if (!Exists(SystemPath(folder))) continue;
    if (Verbose()) ReportMessage(0, "Found MANPATH: %s.\n", folder.c_str());
    if (folder.back() != '/') folder.push_back('/');
    return folder + link.substr(man8 + 1);
  }
  return link;
}

// Registers the boot script linked at `link` as the distribution wants.
void RegisterBootScript(const std::string& link) {
  const std::string& distribution = CurrentRunState().distribution;
  const std::string service = PathLastComponent(link);
  if (distribution == "redhat") {
    if (Verbose()) ReportMessage(0, "chkconfig -add %s.\n", link.c_str());
    const std::string chkconfig = FindFixedProgram("chkconfig");
    if (chkconfig.empty() ||
        RunCleanProgram(chkconfig, {chkconfig, "--add", service}, "", {}, true) != 0) {
      ReportMessage(0, "I cannot find %s\n", "chkconfig");
    }
  } else if (distribution == "debian" || distribution == "SuSE") {
    if (Verbose()) {
      ReportMessage(0, "Trying to add service %s(full name: %s)\n", service.c_str(), link.c_str());
    }
    if (distribution == "debian") (void)AddServiceLinks(service);
  } else {
    ReportMessage(0, "Error! You cannot be in this point.\n");
  }
}

// The link step of a record: which distribution the file is for, the link, and its registration.
// Returns false when the link the record asks for could not be made; `link` is then "None", so
// that the database records only what was made.
bool MakeRecordLink(const FileRecord& record, const std::string& target, std::string* link,
                    const InstallDocument* database) {
  if (LinkMeansNone(*link)) return true;
  const RunState& run = CurrentRunState();
  bool system_file = (record.flags & kRecordSystemSpecific) != 0;
  if (system_file) {
    const std::size_t dot = PathLastComponent(target).rfind('.');
    const std::string extension =
        dot == std::string::npos ? "" : PathLastComponent(target).substr(dot);
    if (Verbose()) {
      ReportMessage(0, "Detection system type(file: %s,extension: %s, os: %s).\n", target.c_str(),
                    extension.c_str(), run.distribution.c_str());
    }
    struct Rule {
      const char* extension;
      const char* distribution;
    };
    constexpr Rule kRules[] = {
        {".rh", "redhat"}, {".debian", "debian"}, {".suse", "SuSE"}, {".sl", "slackware"}};
    const Rule* rule = nullptr;
    for (const Rule& r : kRules) {
      if (extension == r.extension) rule = &r;
    }
    if (!extension.empty() && rule == nullptr) {
      if (Verbose()) ReportMessage(0, "I dont know required system!\n");
      return true;
    }
    if (rule != nullptr && run.distribution != rule->distribution) {
      *link = "None";
      return true;
    }
    if (rule != nullptr && run.distribution == "slackware") {
      if (*link == kBootScript) (void)InsertBootSection(target);
      system_file = false;
      if (*link == kBootScript) return true;
    }
    if (rule == nullptr) system_file = false;
  }
  *link = ManualLink(*link);
  const std::string link_path = SystemPath(*link);
  if (!LinkReplaceable(*link, link_path, target, database)) {
    ReportMessage(0, "Symlink %s cannot created %s.\n", link->c_str(), "(another file is there)");
    *link = "None";
    return false;
  }
  unlink(link_path.c_str());
  if (symlink(target.c_str(), link_path.c_str()) != 0) {
    ReportMessage(0, "Symlink %s cannot created %s.\n", link->c_str(), std::strerror(errno));
    *link = "None";
    return false;
  }
  if (Verbose()) ReportMessage(0, "Symlink %s created.\n", link->c_str());
  if (system_file) RegisterBootScript(*link);
  return true;
}

// The first half of installing one record: the questions, the target's folder and the new content
// under a temporary name (or merged into the target). The record's name may become numbered.
int PrepareFile(const std::string& install_folder, PendingFile* pending) {
  FileRecord* record = &pending->record;
  UniqueFd source(open(record->name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!source.Valid()) {
    ReportMessage(0, "File %s doesn't exist.\n", record->name.c_str());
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
  bool merge = false;
  pending->target = target;
  if (Exists(target)) {
    int key;
    if ((record->flags & kRecordUserParameters) != 0) {
      key = AskChoice('a',
                      "Found %s. This file contain user parameters. What do you waint doing with "
                      "this file?(Add new parameters/Overwrite/Skip)",
                      record->name.c_str());
      if (key == EOF) key = 'a';
      if (key == 's' || key == 'S') return kSkipped;
      merge = key == 'a' || key == 'A';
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
  const std::string folder = PathFolder(target);
  if (CreateFolderPath(folder.c_str(), kCreateFolderNoQuestion) == kFolderFailed) {
    ReportMessage(0, "Error on creating target directory %s. Program will be closed.\n",
                  folder.c_str());
    return kFailed;
  }
  if (merge) {
    InstallDocument added;
    InstallDocument existing;
    if (LoadInstallText(record->name, &added) != 0 || LoadInstallText(target, &existing) != 0 ||
        SaveInstallText(target, (MergeUserParameters(added, existing), existing), 0644) != 0) {
      ReportMessage(0, "I cannot copy %s to %s.\n", record->name.c_str(), target.c_str());
      return kFailed;
    }
  } else {
    uid_t uid = static_cast<uid_t>(-1);
    RecordOwner(*record, &uid);
    const mode_t mode = record->permissions != -1 ? static_cast<mode_t>(record->permissions) & 07777
                                                  : source_status.st_mode & 0777;
    if (WriteTemporary(source.Get(), target, mode, uid, &pending->temp) != 0) {
      ReportMessage(0, "I cannot copy %s to %s.\n", record->name.c_str(), target.c_str());
      return kFailed;
    }
  }
  return kInstalled;
}

// The second half, once the product's new files are synced: the rename over the target and the
// work the record's flags ask for; the record gets the installed file's size and date. Returns
// kInstalled, kSkipped when the file is in place but its link could not be made, or kFailed.
int FinishFile(PendingFile* pending, const InstallDocument* database) {
  FileRecord* record = &pending->record;
  const std::string& target = pending->target;
  const std::string folder = PathFolder(target);
  if (pending->temp.Held()) {
    if (rename(pending->temp.Path().c_str(), target.c_str()) != 0) {
      ReportMessage(0, "I cannot copy %s to %s.\n", record->name.c_str(), target.c_str());
      return kFailed;
    }
    pending->temp.Keep();
    if (Verbose()) {
      ReportMessage(0, "Copied file %s to %s.\n", record->name.c_str(), target.c_str());
      if (record->permissions != -1) {
        ReportMessage(0, "Access rights were reset to %lo.\n",
                      static_cast<unsigned long>(record->permissions));
      }
    }
  }
  if ((record->flags & kRecordIniFile) != 0) {
    InstallDocument ini;
    if (LoadInstallText(target, &ini) == 0) {
      SetSectionKey(ini, "[Configuration]", "BasePath", folder, kSetKeyReplaceFirst);
      (void)SaveInstallText(target, ini, 0644);
    }
  }
  if ((record->flags & kRecordRunAfterInstall) != 0) {
    CurrentRunState().after_install.push_back(target);
  }
  if ((record->flags & kRecordHomeCopy) != 0) CopyToHome(target);
  const bool linked = MakeRecordLink(*record, target, &record->link, database);
  struct stat installed;
  if (lstat(target.c_str(), &installed) != 0) return kFailed;
  record->length = static_cast<long>(installed.st_size);
  struct tm date;
  const time_t when = installed.st_mtime;
  localtime_r(&when, &date);
  record->day = date.tm_mday;
  record->month = date.tm_mon + 1;
  record->year = date.tm_year + 1900;
  return linked ? kInstalled : kSkipped;
}

}  // namespace

bool RecordNameSafe(const std::string& name) {
  return !name.empty() && name[0] != '/' && ComponentsSafe(name, 0);
}

bool LinkPathAllowed(const std::string& link) {
  return !link.empty() && link[0] == '/' && ComponentsSafe(link, 1);
}

std::vector<std::string> CollectKeyValues(const std::string& file, const std::string& key) {
  std::vector<std::string> values;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line.size() > key.size() + 1 && line.compare(0, key.size(), key) == 0 &&
        line[key.size()] == '\t') {
      values.push_back(line.substr(key.size() + 1));
    }
  }
  return values;
}

int FlushDatabase(DatabaseSession* session) {
  if (session->pending == 0) return 0;
  session->pending = 0;
  if (SaveInstallText(session->path, session->document, 0644) != 0) {
    ReportMessage(0, "Error in create install.tez.\n");
    return kExitDatabaseNotWritten;
  }
  return 0;
}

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

// Syncs every file system that received new files, once each.
void SyncWrittenFiles(const std::vector<PendingFile>& files) {
  std::vector<dev_t> synced;
  for (const PendingFile& file : files) {
    if (!file.temp.Held()) continue;
    struct stat st;
    if (lstat(file.temp.Path().c_str(), &st) != 0) continue;
    if (std::find(synced.begin(), synced.end(), st.st_dev) != synced.end()) continue;
    synced.push_back(st.st_dev);
    UniqueFd fd(open(file.temp.Path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.Valid()) syncfs(fd.Get());
  }
}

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
                  const std::string& install_folder, int mode, DatabaseSession* database) {
  // Every record is read first: a product with a record that cannot be followed is refused
  // whole, never installed in part.
  std::vector<FileRecord> records;
  int result = ReadProductRecords(profile, section, &records);
  if (result != 0) return result;
  bool quiet = (mode & kActionNoQuestions) != 0;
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
    PendingFile file{.record = std::move(record), .target = "", .temp = TempPath()};
    const int prepared = PrepareFile(install_folder, &file);
    if (prepared == kFailed) AddExitCode(&result, kExitFileNotInstalled);
    if (prepared == kInstalled) pending.push_back(std::move(file));
  }
  if (database == nullptr) return result;
  // One flush for the whole product: the new files reach the disk before any takes its name.
  SyncWrittenFiles(pending);
  int installed = 0;
  for (PendingFile& file : pending) {
    const int finished = FinishFile(&file, &database->document);
    if (finished != kInstalled) AddExitCode(&result, kExitFileNotInstalled);
    if (finished == kFailed) continue;
    SetSectionKey(database->document, section, "File", FormatFileRecord(file.record),
                  kSetKeyReplaceSameName);
    ++database->pending;
    ++installed;
  }
  // A product is recorded with what was installed; one that got none of its files is not
  // recorded at all, so that -l and -cp never show it as installed.
  if (installed == 0 && !records.empty()) {
    ReportMessage(0, "%s is not recorded: none of its files was installed.\n", section.c_str());
    database->pending = 0;
    return result;
  }
  const int code = FlushDatabase(database);
  return code != 0 ? code : result;
}
