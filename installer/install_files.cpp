#include "installer/install_files.h"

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
#include "installer/manage_installed.h"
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
  bool copied = false;  // the temporary file holds the whole new content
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
    if (LoadInstallText(file.source, &added) != 0 || LoadInstallText(file.target, &existing) != 0 ||
        lstat(file.target.c_str(), &target_status) != 0) {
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
  return 0;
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

// The record being installed: its section and name, which do not count as another record.
struct OwnRecord {
  const std::string& section;
  const std::string& name;
};

// True when a record of `database` other than `own` names `link` as its link: a link the
// installer made. A file of a replaced version still to be removed counts.
bool RecordedLink(const InstallDocument* database, const std::string& link, const OwnRecord& own) {
  if (database == nullptr) return false;
  for (const InstallSection& section : database->sections) {
    const bool own_section = EqualsNoCase(section.header, own.section);
    for (const std::string& line : section.lines) {
      std::optional<std::string> value = KeyLineValue("File", line);
      if (value && own_section && FileRecordName(*value) == own.name) continue;
      if (!value) {
        value = KeyLineValue(kMarkDropping, line);
        if (value) value = value->substr(std::min(value->size(), value->find('\t') + 1));
      }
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
                     const std::string& target, const InstallDocument* database,
                     const OwnRecord& own) {
  struct stat st;
  if (lstat(link_path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISLNK(st.st_mode)) return false;
  char buffer[4096];
  const ssize_t n = readlink(link_path.c_str(), buffer, sizeof buffer - 1);
  if (n < 0) return false;
  buffer[n] = '\0';
  return target == buffer || RecordedLink(database, link, own);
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

// The size and modification date of the file `path` into its record.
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
                    const InstallDocument* database, const std::string& section) {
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
  if (!LinkReplaceable(*link, link_path, target, database, OwnRecord{section, record.name})) {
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

// The first half of installing one record: the questions and the signature test. Nothing is
// written yet; the record's name may become numbered. A target in `replaced` is a file of the
// installation this one replaces: it is written over without a question.
int PrepareFile(const std::string& install_folder, const std::set<std::string>& replaced,
                PendingFile* pending) {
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

// The work a placed file's record asks for once it has its name: the after-install list (not
// when an interrupted run is finished), the home copy, the link; the record gets the installed
// file's size and date. Returns kInstalled, kSkipped when the file is in place but its link could
// not be made, or kFailed when the file is not there.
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
  if (!StatIntoRecord(target, record)) return kFailed;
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
  if (SaveInstallDatabase(session->path, session->document) != 0) {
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

namespace {

// Syncs every file system that received new files, once each.
void SyncWrittenFiles(const std::vector<PendingFile>& files) {
  std::vector<dev_t> synced;
  for (const PendingFile& file : files) {
    if (!file.copied) continue;
    struct stat st;
    if (lstat(file.temp.c_str(), &st) != 0) continue;
    if (std::find(synced.begin(), synced.end(), st.st_dev) != synced.end()) continue;
    synced.push_back(st.st_dev);
    UniqueFd fd(open(file.temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.Valid()) syncfs(fd.Get());
  }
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

void RemoveMarks(InstallSection* section, const char* key) {
  std::erase_if(section->lines,
                [key](const std::string& line) { return KeyLineValue(key, line).has_value(); });
}

void AddMark(InstallSection* section, const char* key, const std::string& value) {
  section->lines.push_back(std::string(key) + "=" + value);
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

// Sets the keys that describe a product in its database section.
void SetProductKeys(InstallDocument* document, const std::string& section, const ProductKeys& keys,
                    const std::string& install_folder) {
  SetSectionKey(*document, section, "Description", keys.description, kSetKeyReplaceFirst);
  SetSectionKey(*document, section, "PrimaryName", keys.primary_name, kSetKeyReplaceFirst);
  SetSectionKey(*document, section, "Version", keys.version, kSetKeyReplaceFirst);
  SetSectionKey(*document, section, "SubDir", install_folder, kSetKeyReplaceFirst);
}

}  // namespace

std::string SectionFolder(const InstallDocument& document, const std::string& section) {
  std::string folder = SectionValue(document, section, "SubDir").value_or("");
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::string SectionMark(const InstallSection& section) {
  for (const char* key : {kMarkCopying, kMarkPlacing, kMarkDropping, kMarkRemoving}) {
    for (const std::string& line : section.lines) {
      if (KeyLineValue(key, line)) return key;
    }
  }
  return "";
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
  if (!HasFileRecords(*section)) {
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
    // A copy already renamed by the run that was stopped is in place.
    if (OwnTemporary(temp) && rename(temp.c_str(), target.c_str()) != 0) {
      const int error = errno;
      unlink(temp.c_str());
      ReportMessage(0, "I cannot copy %s to %s.\n", record.name.c_str(), target.c_str());
      ReportMessage(0, "The copy failed: %s.\n", std::strerror(error));
      AddExitCode(&result, kExitFileNotInstalled);
      failed.push_back(name);
      continue;
    }
    const int finished = FinishFile(&record, target, &database->document, header, offer_to_run);
    if (finished != kInstalled) AddExitCode(&result, kExitFileNotInstalled);
    if (finished == kFailed) {
      failed.push_back(name);
      continue;
    }
    section->lines[at->second] = "File=" + FormatFileRecord(record);
  }
  for (const std::string& name : failed) RemoveFileRecord(database->document, header, name);
  section = FindInstallSection(database->document, header);
  std::map<std::string, std::set<std::string>> emptied;
  for (const std::string& value : MarkValues(*section, kMarkDropping)) {
    std::string old_folder;
    std::string line;
    FileRecord record;
    if (!SplitMark(value, &old_folder, &line) || ParseFileRecord(line, &record) != kRecordOk ||
        !RecordNameSafe(record.name)) {
      continue;
    }
    const std::string path = old_folder + "/" + record.name;
    if (DropReplacedFile(database->document, record, path) != 0) {
      AddExitCode(&result, kExitFileNotRemoved);
    }
    emptied[old_folder].insert(PathFolder(path));
  }
  RemoveMarks(section, kMarkPlacing);
  RemoveMarks(section, kMarkDropping);
  for (const auto& [old_folder, folders] : emptied) RemoveEmptiedFolders(folders, old_folder);
  ++database->pending;
  const int code = FlushDatabase(database);
  return code != 0 ? code : result;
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
                     .copied = false};
    const int prepared = PrepareFile(install_folder, replaced_targets, &file);
    if (prepared == kFailed) AddExitCode(&result, kExitFileNotInstalled);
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
  int copied = 0;
  for (PendingFile& file : pending) {
    if (EndSignalNoted() != 0) break;
    if (CopyFile(&file) == kInstalled) {
      ++copied;
    } else {
      AddExitCode(&result, kExitFileNotInstalled);
    }
  }
  // One flush for the whole product: the new files reach the disk before any takes its name.
  SyncWrittenFiles(pending);
  if (copied == 0 || EndSignalNoted() != 0) {
    if (copied == 0 && EndSignalNoted() == 0) not_recorded();
    const int code = UndoMarkedCopies(database, section);
    return code != 0 ? code : result;
  }
  // The new records, and the marks that let a stopped run be finished: from here on the new
  // version is the installed one.
  InstallSection* marked = FindInstallSection(document, section);
  RemoveMarks(marked, kMarkCopying);
  std::set<std::string> new_targets;
  std::set<std::string> kept_targets;
  for (const PendingFile& file : pending) {
    (file.copied ? new_targets : kept_targets).insert(file.target);
  }
  for (const FileRecord& old : replaced.records) {
    const std::string path = replaced.folder + "/" + old.name;
    // A file whose new version could not be written stays as it was, with its record.
    if (new_targets.count(path) != 0 || kept_targets.count(path) != 0) continue;
    RemoveFileRecord(document, section, old.name);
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
