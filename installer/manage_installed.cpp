#include "installer/manage_installed.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <set>

#include "installer/boot_scripts.h"
#include "installer/install_database.h"
#include "installer/package_unpack.h"
#include "installer/run_settings.h"
#include "installer/run_state.h"
#include "installer/walk.h"
#include "reporting/messages.h"
#include "support/fd_io.h"
#include "support/folders.h"
#include "support/prompts.h"
#include "support/text_helpers.h"
#include "support/unique_fd.h"
#include "upkeep/folders.h"
#include "upkeep/signature_tests.h"

namespace {

bool Verbose() { return CurrentRunSettings().verbose != 0; }

bool IsCheck(std::uint32_t mode) {
  return mode == kOperationCheckNamed || mode == kOperationCheckAll;
}
bool IsDescribe(std::uint32_t mode) {
  return mode == kOperationDescribeNamed || mode == kOperationDescribeAll;
}
bool IsDelete(std::uint32_t mode) {
  return mode == kOperationDeleteNamed || mode == kOperationDeleteAll ||
         mode == kOperationDeleteMarked;
}
bool IsUser(std::uint32_t mode) {
  return mode == kOperationUserAdd || mode == kOperationUserDelete;
}

std::string ValueOr(const std::optional<std::string>& value) { return value ? *value : ""; }

std::string HomeCopy(const std::string& name) {
  return CurrentRunSettings().home_folder + "/.TEZ/" + PathLastComponent(name);
}

void DeleteHomeCopy(const std::string& name) {
  if (!HomeCopiesAllowed()) return;
  const std::string copy = HomeCopy(name);
  struct stat st;
  // The question is asked here; the removal runs with the home's owner's ids, so that a link in
  // the home folder never leads a root unlink elsewhere.
  const bool there = RunAsHomeUser([&] { return lstat(copy.c_str(), &st); }) == 0;
  if (!there) {
    ReportMessage(0, "File %s not found.\n", copy.c_str());
  } else if (ConfirmYesNo(
                 "File %s contain you personal user parameters. Do you wait delete this file?",
                 copy.c_str())) {
    if (RunAsHomeUser([&] { return unlink(copy.c_str()); }) != 0) {
      ReportMessage(0, "File %s cannot delete.\n", copy.c_str());
      return;
    }
    if (Verbose()) ReportMessage(0, "File %s deleted.\n", copy.c_str());
  }
  (void)RunAsHomeUser([&] {
    RemoveParentFolder(copy.c_str());
    return 0;
  });
}

// Moves `from` to `to`, making the folders of `to`; across devices by a copy and an unlink.
int MoveFile(const std::string& from, const std::string& to) {
  if (CreateFolderPath(PathFolder(to).c_str(), kCreateFolderNoQuestion) == kFolderFailed) return -1;
  if (rename(from.c_str(), to.c_str()) == 0) return 0;
  if (errno != EXDEV) return -1;
  if (CopyFileRange(from.c_str(), to.c_str(), kCopyWhole, 0) != kCopyOk) return -1;
  struct stat st;
  if (stat(from.c_str(), &st) == 0) (void)chmod(to.c_str(), st.st_mode & 07777);
  return unlink(from.c_str());
}

// The per-file checks of the check modes. Returns true when the file is missing or differs from
// its record in any way reported; a user-parameter file is the user's to edit, so its length and
// date do not count.
bool CheckInstalledFile(const FileRecord& record, const std::string& path) {
  const bool edited_by_user = (record.flags & kRecordUserParameters) != 0;
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    ReportMessage(0, "Error: I cannot open file %s.\n", record.name.c_str());
    return true;
  }
  struct stat st;
  const int got = fstat(fd, &st);
  close(fd);
  if (got != 0) return true;
  bool differs = false;
  if (!edited_by_user && st.st_size != record.length) {
    ReportMessage(0, "Error: file (%s) have differ in len(%ld %ld)\n", record.name.c_str(),
                  static_cast<long>(st.st_size), record.length);
    differs = true;
  }
  struct tm date;
  const time_t when = st.st_mtime;
  localtime_r(&when, &date);
  if (date.tm_mday != record.day || date.tm_mon + 1 != record.month ||
      date.tm_year + 1900 != record.year) {
    ReportMessage(0, "File date not equal its record (%d.%d.%d %d.%d.%d)\n", date.tm_mday,
                  date.tm_mon + 1, date.tm_year + 1900, record.day, record.month, record.year);
    if (!edited_by_user) differs = true;
  }
  if (!SignMeansNoTest(record.sign) && CheckSignedFile(path.c_str(), 1) != kSignedFileOk) {
    ReportMessage(0, "Error: file (%s) corrupted.", record.name.c_str());
    differs = true;
  }
  if (record.permissions != -1 &&
      static_cast<unsigned long>(record.permissions & 0777) != (st.st_mode & 0777)) {
    ReportMessage(0, "Access rights not equal %lo and %lo.\n",
                  static_cast<unsigned long>(record.permissions),
                  static_cast<unsigned long>(st.st_mode));
    differs = true;
  }
  const std::size_t dot = record.owner.rfind('.');
  const std::string user = dot == std::string::npos ? record.owner : record.owner.substr(0, dot);
  if (!user.empty() && !StartsWithNoCase(user, "No")) {
    const passwd* entry = getpwnam(user.c_str());
    if (entry == nullptr) {
      ReportMessage(0, "Cannot get pwd parameters. Invalid user name(%s).\n", user.c_str());
      differs = true;
    } else if (entry->pw_uid != st.st_uid) {
      ReportMessage(0, "Owner changed from %s.\n", user.c_str());
      differs = true;
    }
  }
  return differs;
}

// The link `link_path` as this product made it: a symbolic link to `path`.
bool OurLink(const std::string& link_path, const std::string& path) {
  char target[4096];
  const ssize_t n = readlink(link_path.c_str(), target, sizeof target - 1);
  return n >= 0 && std::string(target, static_cast<std::size_t>(n)) == path;
}

// The link step: checked in the check modes (returns true when the link is missing or is not
// ours); in deleting and keep modes the boot registration undone and our own link removed.
bool RemoveRecordLink(const FileRecord& record, const std::string& path, std::uint32_t mode) {
  if (LinkMeansNone(record.link)) return false;
  const std::string link = SystemPath(record.link);
  struct stat st;
  if (lstat(link.c_str(), &st) != 0) {
    ReportMessage(0, "Symlink %s doesn't exist\n", record.link.c_str());
    // A link already gone is no failure of a deletion.
    return IsCheck(mode);
  }
  const std::string& distribution = CurrentRunState().distribution;
  const bool system_file = (record.flags & kRecordSystemSpecific) != 0;
  const bool boot_section =
      system_file && distribution == "slackware" && record.link == kBootScript;
  if (IsCheck(mode)) {
    if (!boot_section && !OurLink(link, path)) {
      ReportMessage(0, "Symlink %s doesn't lead to %s\n", record.link.c_str(), path.c_str());
      return true;
    }
    if (Verbose()) ReportMessage(0, "Symlink %s exists.\n", record.link.c_str());
    return false;
  }
  if (boot_section) {
    (void)RemoveBootSection(record.link);
    if (Verbose()) ReportMessage(0, "/etc/rc.d/rc.M it isn't symlink.\n");
    return false;
  }
  // Only a link to this product's file is ours: its service is unregistered and it is removed.
  if (!OurLink(link, path)) return false;
  if (system_file) {
    const std::string service = PathLastComponent(record.link);
    if (distribution == "redhat") {
      const std::string chkconfig = FindFixedProgram("chkconfig");
      if (!chkconfig.empty()) {
        (void)RunCleanProgram(chkconfig, {chkconfig, "--del", service}, "", {}, true);
      }
    } else if (distribution == "debian") {
      (void)RemoveServiceLinks(service);
    }
  }
  if (unlink(link.c_str()) != 0) {
    ReportMessage(0, "File %s cannot delete.\n", record.link.c_str());
  } else if (Verbose()) {
    ReportMessage(0, "File %s deleted.\n", record.link.c_str());
  }
  return false;
}

}  // namespace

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

int ActionDelete(DatabaseSession* database, const std::string& section, std::uint32_t mode,
                 const std::string& install_folder, const std::string& keep_folder) {
  const InstallSection* found = FindInstallSection(database->document, section);
  if (found == nullptr) return 0;
  const std::vector<std::string> lines = found->lines;
  const bool home = !CurrentRunSettings().home_folder.empty();
  int result = 0;
  std::set<std::string> held;
  for (const std::string& line : lines) {
    const std::optional<std::string> value = KeyLineValue("File", line);
    if (!value) continue;
    FileRecord record;
    if (ParseFileRecord(*value, &record) != kRecordOk || !RecordNameSafe(record.name)) {
      ReportMessage(0, "Bad file record %s refused.\n",
                    std::string(FileRecordName(*value)).c_str());
      continue;
    }
    const std::string path = install_folder + "/" + record.name;
    const bool keep = mode == kOperationKeep;
    if (Verbose() && (IsCheck(mode) || IsDescribe(mode) || IsDelete(mode) || keep ||
                      (IsUser(mode) && (record.flags & kRecordHomeCopy) != 0))) {
      ReportMessage(0,
                    "  File:%s (length %ld permissions %lo owner:group %s), copied %d.%d.%d. "
                    "Sign: %s .Symlink:%s\n",
                    record.name.c_str(), record.length,
                    static_cast<unsigned long>(record.permissions), record.owner.c_str(),
                    record.day, record.month, record.year, record.sign.c_str(),
                    record.link.c_str());
    }
    if (IsUser(mode)) {
      if ((record.flags & kRecordHomeCopy) == 0 || !home) continue;
      if (access(path.c_str(), R_OK) != 0) {
        ReportMessage(0, "Error: I cannot open file %s.\n", record.name.c_str());
        continue;
      }
      if (mode == kOperationUserDelete) {
        DeleteHomeCopy(record.name);
      } else {
        CopyToHome(path);
      }
      continue;
    }
    if (!IsCheck(mode) && !IsDelete(mode) && !keep) continue;
    if (IsCheck(mode) && CheckInstalledFile(record, path)) result = 1;
    const int references = CountFileReferences(database->document, path);
    if ((record.flags & kRecordHomeCopy) != 0 && home) {
      if ((IsDelete(mode) || keep) && references <= 1) {
        DeleteHomeCopy(record.name);
      } else if (IsCheck(mode) && access(HomeCopy(record.name).c_str(), F_OK) != 0) {
        ReportMessage(0, "Cannot find file in you home directory.\n");
        result = 1;
      }
    }
    if (RemoveRecordLink(record, path, mode)) result = 1;
    if (IsCheck(mode)) continue;
    bool remove_file = true;
    // An upgrade keeps the user's parameters, so that the new version merges its keys into them.
    if ((record.flags & kRecordUserParameters) != 0) {
      remove_file = mode != kOperationDeleteMarked && references <= 1 &&
                    ConfirmYesNo("File %s contain user parameters. Do you wait delete this file?",
                                 record.name.c_str());
    }
    if (remove_file && keep) {
      if (MoveFile(path, keep_folder + "/" + record.name) != 0) {
        ReportMessage(0, "I cannot copy %s to %s.\n", path.c_str(), keep_folder.c_str());
        result = 1;
      }
    } else if (remove_file) {
      if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        ReportMessage(0, "File %s cannot delete.\n", record.name.c_str());
        result = 1;
      } else if (Verbose()) {
        ReportMessage(0, "File %s deleted.\n", record.name.c_str());
      }
    }
    held.insert(PathFolder(path));
    if (!keep) RemoveFileRecord(database->document, section, record.name);
  }
  if (IsDelete(mode)) {
    RemoveInstallSection(database->document, section);
    RemoveEmptiedFolders(held, install_folder);
    ++database->pending;
  }
  return result;
}

int KeepProduct(const std::string& section, const std::string& install_folder,
                const std::string& keep_folder) {
  DatabaseSession database{.path = CurrentRunState().database, .document = {}, .pending = 0};
  if (LoadInstallDatabase(database.path, &database.document) != 0) return 1;
  if (CreateFolderPath(keep_folder.c_str(), kCreateFolderNoQuestion) == kFolderFailed) {
    ReportMessage(0, "Error on creating %s. Keep installation in the program path?\n",
                  keep_folder.c_str());
    return 1;
  }
  const int result = ActionDelete(&database, section, kOperationKeep, install_folder, keep_folder);
  SetSectionKey(database.document, section, "SubDir", keep_folder, kSetKeyReplaceFirst);
  ++database.pending;
  if (FlushDatabase(&database) != 0) return 1;
  return result;
}

int DropReplacedFile(const InstallDocument& database, const FileRecord& record,
                     const std::string& path) {
  if ((record.flags & kRecordHomeCopy) != 0 && !CurrentRunSettings().home_folder.empty() &&
      CountFileReferences(database, path) == 0) {
    DeleteHomeCopy(record.name);
  }
  (void)RemoveRecordLink(record, path, kOperationDeleteMarked);
  // The user's parameters stay for the user, as when a product is replaced.
  if ((record.flags & kRecordUserParameters) != 0) return 0;
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    ReportMessage(0, "File %s cannot delete.\n", record.name.c_str());
    return 1;
  }
  if (Verbose()) ReportMessage(0, "File %s deleted.\n", record.name.c_str());
  return 0;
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

}  // namespace

void NoteWorkFolder(const std::string& path) {
  const int fd = CurrentRunState().lock_fd;
  if (fd < 0) return;
  const std::string line = path + "\n";
  if (lseek(fd, 0, SEEK_END) >= 0) (void)WriteAll(fd, line.data(), line.size());
}

void ForgetWorkFolders() {
  const int fd = CurrentRunState().lock_fd;
  if (fd >= 0) (void)ftruncate(fd, 0);
}

int RecoverInterruptedRuns() {
  const RunState& run = CurrentRunState();
  int result = 0;
  if (run.lock_fd >= 0) {
    std::string notes;
    char buffer[4096];
    ssize_t n;
    off_t at = 0;
    while ((n = pread(run.lock_fd, buffer, sizeof buffer, at)) > 0 && notes.size() < 65536) {
      notes.append(buffer, static_cast<std::size_t>(n));
      at += n;
    }
    for (const std::string& path : SplitInstallLines(notes)) {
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
  DatabaseSession database{.path = run.database, .document = {}, .pending = 0};
  if (LoadInstallDatabase(run.database, &database.document) != kInstallTextOk) return 0;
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
    int code = 0;
    if (mark == kMarkCopying) {
      code = UndoMarkedCopies(&database, header);
      ReportMessage(0,
                    "Interrupted installation of %s undone: the installed files are as before.\n",
                    name.c_str());
    } else if (mark == kMarkRemoving) {
      const std::string folder = SectionFolder(database.document, header);
      if (!folder.empty() && folder[0] == '/') {
        (void)ActionDelete(&database, header, kOperationDeleteNamed, folder, "");
      }
      RemoveInstallSection(database.document, header);
      ++database.pending;
      code = FlushDatabase(&database);
      ReportMessage(0, "Interrupted removal of %s finished.\n", name.c_str());
    } else {
      code = PlaceMarkedFiles(&database, header, false);
      ReportMessage(0, "Interrupted installation of %s finished.\n", name.c_str());
    }
    AddExitCode(&result, code);
  }
  return result;
}

int ManageInstalled(std::uint32_t operation) {
  RunState& run = CurrentRunState();
  if (operation == kOperationDeleteArchives ||
      (operation == kOperationDeleteNamed && run.packages.empty())) {
    if (operation == kOperationDeleteNamed &&
        !ConfirmYesNo("You didnt write package in command line. Delete all packages in current "
                      "directory?")) {
      return 0;
    }
    DIR* dir = opendir(".");
    if (dir == nullptr) return 0;
    while (const dirent* entry = readdir(dir)) {
      struct stat st;
      if (lstat(entry->d_name, &st) != 0 || !S_ISREG(st.st_mode)) continue;
      if (ArchiveType(entry->d_name) == kArchiveNone) continue;
      // The question does not name the file: the name goes on the line before it.
      if (!AssumeYes()) std::fprintf(PromptOut(), "%s\n", entry->d_name);
      if (!ConfirmYesNo("File will be deleted. A you sure?")) continue;
      if (unlink(entry->d_name) != 0) {
        ReportMessage(0, "File %s cannot delete.\n", entry->d_name);
      } else if (Verbose()) {
        ReportMessage(0, "File %s deleted.\n", entry->d_name);
      }
    }
    closedir(dir);
    return 0;
  }
  DatabaseSession database{.path = run.database, .document = {}, .pending = 0};
  const int loaded = LoadInstallDatabase(run.database, &database.document);
  if (loaded != kInstallTextOk) {
    std::printf("I cannot find /etc/install.tez. Program will be closed\n");
    return kExitNoDatabase;
  }
  if (Verbose()) std::printf("Found /etc/install.tez.\n");
  if (database.document.sections.empty()) {
    ReportMessage(0, "Section list in /etc/install.tez is empty.\n");
    return kExitDatabaseEmpty;
  }
  const bool named = operation == kOperationCheckNamed || operation == kOperationDeleteNamed ||
                     operation == kOperationDeleteMarked || operation == kOperationDescribeNamed;
  int result = 0;
  std::vector<std::string> headers;
  for (const InstallSection& section : database.document.sections) {
    headers.push_back(section.header);
  }
  for (const std::string& header : headers) {
    if (StartsWithNoCase(header, "[Common]")) continue;
    const InstallDocument& document = database.document;
    std::optional<std::string> description = SectionValue(document, header, "Description");
    if (!description) description = SectionValue(document, "[Common]", "Description");
    const std::string primary_name = ValueOr(SectionValue(document, header, "PrimaryName"));
    const std::string version = ValueOr(SectionValue(document, header, "Version"));
    std::string folder = ValueOr(SectionValue(document, header, "SubDir"));
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (operation == kOperationList) {
      std::printf("%s\n", primary_name.c_str());
      continue;
    }
    if (folder.empty() || EqualsNoCase(folder, "None") || folder[0] != '/') {
      ReportMessage(0, "Error in install path.\n");
      AddExitCode(&result, kExitNoInstallFolder);
      continue;
    }
    bool selected = !named;
    if (named && run.packages.empty()) {
      ReportMessage(0, "You dount write product name.\n");
      AddExitCode(&result, kExitNoProductNamed);
      continue;
    }
    for (PackageEntry& entry : run.packages) {
      if (!named || primary_name.empty() || !EqualsNoCase(entry.path, primary_name)) continue;
      if (operation == kOperationDeleteMarked ? entry.mark != kMarkDelete
                                              : entry.mark == kMarkDone) {
        continue;
      }
      entry.mark = kMarkDone;
      selected = true;
    }
    if (!selected) continue;
    ReportMessage(0, "%s(%s), version %s.\n", primary_name.c_str(), ValueOr(description).c_str(),
                  version.c_str());
    // A product whose change another run has not finished is not whole, whatever its files say.
    if (const InstallSection* section = FindInstallSection(database.document, header);
        IsCheck(operation) && section != nullptr && !SectionMark(*section).empty()) {
      ReportMessage(0, "%s is being changed by another run, or a run was stopped: not intact.\n",
                    primary_name.c_str());
      AddExitCode(&result, kExitCheckFailed);
      continue;
    }
    // A removal is recorded before its first file goes, so that a stopped one is finished.
    if (IsDelete(operation)) {
      SetSectionKey(database.document, header, kMarkRemoving, folder, kSetKeyReplaceFirst);
      ++database.pending;
      if (FlushDatabase(&database) != 0) {
        AddExitCode(&result, kExitDatabaseNotWritten);
        break;
      }
    }
    if (ActionDelete(&database, header, operation, folder, "") != 0) {
      const bool check = operation == kOperationCheckNamed || operation == kOperationCheckAll;
      AddExitCode(&result, check ? kExitCheckFailed : kExitFileNotRemoved);
    }
    // Each deleted product is written at once, so that an interruption loses no other product.
    if (FlushDatabase(&database) != 0) {
      AddExitCode(&result, kExitDatabaseNotWritten);
      break;
    }
  }
  if (operation == kOperationCheckNamed || operation == kOperationDeleteNamed ||
      operation == kOperationDescribeNamed) {
    for (const PackageEntry& entry : run.packages) {
      if (entry.mark != kMarkToDo) continue;
      ReportMessage(0, "Cannot find product %s in /etc/install.tez.\n", entry.path.c_str());
      AddExitCode(&result, kExitProductNotInstalled);
    }
  }
  return result;
}
