/*
 * Carries out one operation on the installed products. ManageInstalled either deletes package
 * archives in the current folder, without using the database, or loads the database, picks
 * products and hands each to ActionDelete. That removes a product as a whole, or goes through its
 * file records to check them, describe them or keep the per-user copies. The run record supplies
 * the names, and the mark on each entry tells whether it has already picked a product. Problems
 * are collected into one exit code while the loop goes on, but a database that cannot be written
 * stops it.
 */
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
#include "installer/record_links.h"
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
// kOperationDeleteArchives is not among these, because ManageInstalled finishes it before a
// database is loaded.
bool IsDelete(std::uint32_t mode) {
  return mode == kOperationDeleteNamed || mode == kOperationDeleteAll ||
         mode == kOperationDeleteMarked;
}
bool IsUser(std::uint32_t mode) {
  return mode == kOperationUserAdd || mode == kOperationUserDelete;
}

// A missing key and an empty value come out the same, so callers need only test for an empty
// string.
std::string ValueOr(const std::optional<std::string>& value) { return value ? *value : ""; }
// date do not count.
bool CheckInstalledFile(const FileRecord& record, const std::string& path) {
  // The flag lifts only the length and date tests; signature, access rights and owner below still
  // count.
  const bool edited_by_user = (record.flags & kRecordUserParameters) != 0;
  // O_NONBLOCK keeps the open from hanging if a FIFO now stands at this path.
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
  // The record's day is compared with the file's day in local time. tm_mon counts from 0 and
  // tm_year from 1900, so 1.3.2026 is held as tm_mon 2 and tm_year 126.
  struct tm date;
  const time_t when = st.st_mtime;
  localtime_r(&when, &date);
  if (date.tm_mday != record.day || date.tm_mon + 1 != record.month ||
      date.tm_year + 1900 != record.year) {
    ReportMessage(0, "File date not equal its record (%d.%d.%d %d.%d.%d)\n", date.tm_mday,
                  date.tm_mon + 1, date.tm_year + 1900, record.day, record.month, record.year);
    // The difference is reported in either case, but for a file the user may edit it does not make
    // the check fail.
    if (!edited_by_user) differs = true;
  }
  if (!SignMeansNoTest(record.sign) && CheckSignedFile(path.c_str(), 1) != kSignedFileOk) {
    ReportMessage(0, "Error: file (%s) corrupted.", record.name.c_str());
    differs = true;
  }
  // -1 stands for rights that were not recorded. Only the nine rwx bits are compared: a regular
  // file's mode 0100644 masked with 0777 gives 0644 and matches a recorded 644, although the
  // message prints both values unmasked.
  if (record.permissions != -1 &&
      static_cast<unsigned long>(record.permissions & 0777) != (st.st_mode & 0777)) {
    ReportMessage(0, "Access rights not equal %lo and %lo.\n",
                  static_cast<unsigned long>(record.permissions),
                  static_cast<unsigned long>(st.st_mode));
    differs = true;
  }
  // The owner is written as user.group. Splitting at the last dot keeps dots in the user name, so
  // "a.b.users" gives "a.b"; without a dot the whole text is the user. The group is not compared.
  const std::size_t dot = record.owner.rfind('.');
  const std::string user = dot == std::string::npos ? record.owner : record.owner.substr(0, dot);
  // An empty owner, or a word such as "None", means that there is no owner to compare.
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
}  // namespace

// Delete modes leave at once through RemoveProduct. The others walk the records: user modes finish
// at their own continue, describe modes only print, and check modes alone can set the result to 1.
int ActionDelete(DatabaseSession* database, const std::string& section, std::uint32_t mode,
                 const std::string& install_folder) {
  if (IsDelete(mode)) {
    return RemoveProduct(database, section, install_folder, mode == kOperationDeleteMarked, true);
  }
  const InstallSection* found = FindInstallSection(database->document, section);
  if (found == nullptr) return 0;
  // The walk uses its own copy of the lines, so it does not depend on the section staying
  // unchanged in the document.
  const std::vector<std::string> lines = found->lines;
  const bool home = !CurrentRunSettings().home_folder.empty();
  int result = 0;
  for (const std::string& line : lines) {
    std::optional<FileRecord> read = ReadFileRecordLine(line);
    // The section's other lines, such as PrimaryName or SubDir, give no record and are passed
    // over.
    if (!read) continue;
    FileRecord& record = *read;
    const std::string path = install_folder + "/" + record.name;
    if (Verbose() && (IsCheck(mode) || IsDescribe(mode) ||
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
      // User modes touch only records flagged for a home copy, and do nothing when the home folder
      // is not known.
      if ((record.flags & kRecordHomeCopy) == 0 || !home) continue;
      // The installed file must be readable even when only its home copy is to be deleted. A
      // failure here is reported but leaves the result at 0.
      if (access(path.c_str(), R_OK) != 0) {
        ReportMessage(0, "Error: I cannot open file %s.\n", record.name.c_str());
        continue;
      }
      if (mode == kOperationUserDelete) {
        DeleteHomeCopy(record.name, true);
      } else {
        CopyToHome(path);
      }
      continue;
    }
    if (!IsCheck(mode)) continue;
    if (CheckInstalledFile(record, path)) result = 1;
    // A missing home copy fails the check only when the home folder is known; otherwise there is
    // no place to look.
    if ((record.flags & kRecordHomeCopy) != 0 && home &&
        access(HomeCopy(record.name).c_str(), F_OK) != 0) {
      ReportMessage(0, "Cannot find file in you home directory.\n");
      result = 1;
    }
    if (RemoveRecordLink(record, path, true) != 0) result = 1;
  }
  return result;
}

int ManageInstalled(std::uint32_t operation) {
  RunState& run = CurrentRunState();
  // A delete by name without names turns into deleting the archives of the current folder, but
  // only after an extra question; refusing it ends the run with 0.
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
      // lstat does not follow links, so a link named like an archive is left alone, as are folders
      // and devices.
      if (lstat(entry->d_name, &st) != 0 || !S_ISREG(st.st_mode)) continue;
      if (ArchiveType(entry->d_name) == kArchiveNone) continue;
      // The question does not name the file: the name goes on the line before it.
      if (!AssumeYes()) std::fprintf(PromptOut(), "%s\n", entry->d_name);
      if (!ConfirmYesNo("File will be deleted. A you sure?")) continue;
      // A file that cannot be deleted is reported, yet the operation goes on and still returns 0.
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
  // Any load result but kInstallTextOk ends here, so a database that exists but is refused gets
  // the same exit code as a missing one.
  if (loaded != kInstallTextOk) {
    std::printf("I cannot find /etc/install.tez. Program will be closed\n");
    return kExitNoDatabase;
  }
  if (Verbose()) std::printf("Found /etc/install.tez.\n");
  if (database.document.sections.empty()) {
    ReportMessage(0, "Section list in /etc/install.tez is empty.\n");
    return kExitDatabaseEmpty;
  }
  // User operations are not in this list, so they apply to the products of the whole database.
  const bool named = operation == kOperationCheckNamed || operation == kOperationDeleteNamed ||
                     operation == kOperationDeleteMarked || operation == kOperationDescribeNamed;
  int result = 0;
  // Deleting a product takes its section out of the document during the loop. The headers are
  // therefore copied first, and each section is looked up again by its header.
  std::vector<std::string> headers;
  for (const InstallSection& section : database.document.sections) {
    headers.push_back(section.header);
  }
  for (const std::string& header : headers) {
    // [Common] is no product; it supplies the Description for sections without their own.
    if (StartsWithNoCase(header, "[Common]")) continue;
    const InstallDocument& document = database.document;
    std::optional<std::string> description = SectionValue(document, header, "Description");
    if (!description) description = SectionValue(document, "[Common]", "Description");
    const std::string primary_name = ValueOr(SectionValue(document, header, "PrimaryName"));
    const std::string version = ValueOr(SectionValue(document, header, "Version"));
    // Trailing slashes are dropped, so "/opt/tez//" becomes "/opt/tez", while a lone "/" stays as
    // it is.
    std::string folder = ValueOr(SectionValue(document, header, "SubDir"));
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // Listing comes before the folder test, so a product with an unusable SubDir is still listed.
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
    // A delete by name without names has already left through the archive branch, so this is
    // reached by check, describe and marked delete.
    if (named && run.packages.empty()) {
      ReportMessage(0, "You dount write product name.\n");
      AddExitCode(&result, kExitNoProductNamed);
      continue;
    }
    // The loop does not stop at the first match: a name given twice has both entries marked done,
    // and the product is handled once.
    for (PackageEntry& entry : run.packages) {
      if (!named || primary_name.empty() || !EqualsNoCase(entry.path, primary_name)) continue;
      // A marked delete takes only entries set to kMarkDelete. The other named operations take
      // entries that have not yet picked a product, so one entry cannot pick two products of the
      // same name.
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
    // Root removes nothing where another user could have planted a link.
    if (IsDelete(operation) && !FolderSafe(folder)) {
      AddExitCode(&result, kExitNoInstallFolder);
      continue;
    }
    const int done = ActionDelete(&database, header, operation, folder);
    // Without a written database no further deletion could be recorded, so the remaining products
    // are left alone.
    if (done == kExitDatabaseNotWritten) {
      AddExitCode(&result, done);
      break;
    }
    if (done != 0) {
      const bool check = operation == kOperationCheckNamed || operation == kOperationCheckAll;
      AddExitCode(&result, check ? kExitCheckFailed : kExitFileNotRemoved);
    }
    // Each deleted product is written at once, so that an interruption loses no other product.
    if (FlushDatabase(&database) != 0) {
      AddExitCode(&result, kExitDatabaseNotWritten);
      break;
    }
  }
  // An entry that picked a product was set to kMarkDone, so one still at kMarkToDo picked none.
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
