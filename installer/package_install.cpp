#include "installer/package_install.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "installer/install_database.h"
#include "installer/install_files.h"
#include "installer/manage_installed.h"
#include "installer/package_unpack.h"
#include "installer/run_settings.h"
#include "installer/run_state.h"
#include "installer/walk.h"
#include "reporting/messages.h"
#include "support/folders.h"
#include "support/prompts.h"
#include "support/text_helpers.h"
#include "upkeep/console.h"
#include "upkeep/end_signals.h"
#include "upkeep/folders.h"

namespace {

bool Verbose() { return CurrentRunSettings().verbose != 0; }

std::string ValueOr(const std::optional<std::string>& value) { return value ? *value : ""; }

// The install folder of a product: "Directory" of [Common] and "SubDir" of the section ("None"
// counts as absent). Only an absolute folder without ".." is used.
std::string InstallFolderOf(const InstallDocument& profile, const std::string& section) {
  const std::optional<std::string> directory = SectionValue(profile, "[Common]", "Directory");
  std::optional<std::string> sub = SectionValue(profile, section, "SubDir");
  if (sub && (sub->empty() || EqualsNoCase(*sub, "None"))) sub.reset();
  std::string folder;
  if (directory && sub) {
    folder = *directory;
    if (folder.empty() || folder.back() != '/') folder.push_back('/');
    folder += *sub;
  } else if (directory) {
    folder = *directory;
  } else if (sub) {
    folder = *sub;
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty() || folder[0] != '/' || folder.find("/../") != std::string::npos ||
      folder.find("/./") != std::string::npos || folder.ends_with("/..")) {
    return "";
  }
  return folder;
}

// The header of the database section other than `section` whose PrimaryName is `primary_name`
// ("" when none): the database finds a product by its section and the operations by its name, so
// one name may belong to one section only.
std::string SectionNamed(const std::string& primary_name, const std::string& section) {
  InstallDocument database;
  if (LoadInstallDatabase(CurrentRunState().database, &database) != 0) return "";
  const InstallSection* own = FindInstallSection(database, section);
  for (const InstallSection& other : database.sections) {
    if (&other == own || StartsWithNoCase(other.header, "[Common]")) continue;
    const std::optional<std::string> name = SectionValue(database, other.header, "PrimaryName");
    if (name && EqualsNoCase(*name, primary_name)) return other.header;
  }
  return "";
}

// The choice about an older installation of the product. Returns 0 to go on, or the exit code of
// a product skipped. When the old installation is to be replaced, `replaced` gets its folder and
// records: its files stay until the new ones are in place.
int HandleOldInstallation(const std::string& section, const std::string& primary_name,
                          const std::string& version, ReplacedProduct* replaced) {
  const RunState& run = CurrentRunState();
  InstallDocument database;
  if (LoadInstallDatabase(run.database, &database) != 0) return 0;
  const std::optional<std::string> old_name = SectionValue(database, section, "PrimaryName");
  if (!old_name) return 0;
  // The question names the version that is installed.
  const std::string old_version = ValueOr(SectionValue(database, section, "Version"));
  int key = AskChoice('d',
                      "Found old installation of %s, version %s. What do you want? "
                      "(Overwrite/Delete/Keep/Skip product)",
                      old_name->c_str(), old_version.c_str());
  // At the end of the input no answer can be had: the old installation is left as it is.
  if (key == EOF) key = 's';
  if (key == 'd' || key == 'D') {
    // The installation found is the one replaced: the product's own section, whatever other
    // product shares a name with it.
    const InstallSection* found = FindInstallSection(database, section);
    std::optional<std::string> description = SectionValue(database, section, "Description");
    if (!description) description = SectionValue(database, "[Common]", "Description");
    const std::string folder = SectionFolder(database, section);
    if (folder.empty() || EqualsNoCase(folder, "None") || folder[0] != '/') {
      ReportMessage(0, "Error in install path.\n");
      return 0;
    }
    if (!FolderSafe(folder)) {
      ReportMessage(0, "Product skipped\n");
      return kExitNoInstallFolder;
    }
    ReportMessage(0, "%s(%s), version %s.\n", old_name->c_str(), ValueOr(description).c_str(),
                  ValueOr(SectionValue(database, section, "Version")).c_str());
    replaced->present = true;
    replaced->folder = folder;
    for (const std::string& line : found->lines) {
      const std::optional<std::string> value = KeyLineValue("File", line);
      FileRecord record;
      if (value && ParseFileRecord(*value, &record) == kRecordOk && RecordNameSafe(record.name)) {
        replaced->records.push_back(std::move(record));
      }
    }
    return 0;
  }
  if (key == 'k' || key == 'K') {
    const std::string folder = SectionFolder(database, section);
    const std::string keep = primary_name + "," + version + ".old";
    struct stat st;
    if (folder.empty() || folder[0] != '/' || keep.find('/') != std::string::npos ||
        stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      ReportMessage(0, "I cannot change directory to %s.\n", folder.c_str());
      ReportMessage(0, "Product skipped\n");
      return kExitFileNotInstalled;
    }
    if (!FolderSafe(folder)) {
      ReportMessage(0, "Product skipped\n");
      return kExitNoInstallFolder;
    }
    // A product that could not be moved aside whole is never installed over.
    if (const int code = KeepProduct(section, folder, folder + "/" + keep); code != 0) {
      ReportMessage(0, "Product skipped\n");
      return code;
    }
    ReportMessage(0, "Product is kept in directory %s\n", (keep + "/").c_str());
    return 0;
  }
  if (key == 's' || key == 'S') {
    ReportMessage(0, "Product skipped\n");
    return kExitFileNotInstalled;
  }
  return 0;
}

// One product section of a package. Returns 0 or an error code.
int InstallProduct(const InstallDocument& profile, const std::string& section,
                   const std::string& package) {
  const RunState& run = CurrentRunState();
  const bool check = run.operation == kOperationCheckPackages;
  std::optional<std::string> description = SectionValue(profile, section, "Description");
  if (!description) description = SectionValue(profile, "[Common]", "Description");
  const std::string primary_name = ValueOr(SectionValue(profile, section, "PrimaryName"));
  const std::string version = ValueOr(SectionValue(profile, section, "Version"));
  ReportMessage(0, "In package %s found %s(%s), version %s. ", package.c_str(),
                primary_name.c_str(), ValueOr(description).c_str(), version.c_str());
  if (CurrentRunSettings().assume_yes != 0) ReportMessage(0, "\n");
  if (!ConfirmYesNo(check ? "Do you want to check it?" : "Do you want to install it?")) return 0;
  // Products are found again by their name: a product without one could never be told apart.
  if (primary_name.empty()) {
    ReportMessage(0, "Product without PrimaryName refused.\n");
    return kExitBadFileRecord;
  }
  // A product whose records cannot all be followed is refused before an old installation of it
  // is touched.
  std::vector<FileRecord> records;
  if (const int refused = ReadProductRecords(profile, section, &records); refused != 0) {
    return refused;
  }
  ReplacedProduct replaced;
  if (!check) {
    if (const std::string other = SectionNamed(primary_name, section); !other.empty()) {
      ReportMessage(0, "Product %s is installed as %s, not as %s. Product refused.\n",
                    primary_name.c_str(), other.c_str(), section.c_str());
      return kExitBadFileRecord;
    }
    // Root places nothing where another user could plant a link.
    if (const std::string folder = InstallFolderOf(profile, section);
        !folder.empty() && !FolderSafe(folder)) {
      ReportMessage(0, "Product skipped\n");
      return kExitNoInstallFolder;
    }
    if (const int code = HandleOldInstallation(section, primary_name, version, &replaced);
        code != 0) {
      return code;
    }
  }
  const std::string folder = InstallFolderOf(profile, section);
  if (folder.empty()) {
    ReportMessage(0, "Error in install path.\n");
    return kExitNoInstallFolder;
  }
  const ProductKeys keys{
      .description = ValueOr(description), .primary_name = primary_name, .version = version};
  if (check) return ActionInstall(profile, section, folder, kActionCheck, nullptr, keys, replaced);
  if (Verbose()) std::printf("Install path: %s.\n", folder.c_str());
  DatabaseSession database{.path = run.database, .document = {}, .pending = 0};
  const int loaded = LoadInstallDatabase(run.database, &database.document);
  if (loaded != kInstallTextOk && loaded != kInstallTextCannotOpen) {
    ReportMessage(0, "Error in create install.tez.\n");
    return kExitDatabaseNotWritten;
  }
  // Nothing is installed that could not be recorded.
  if (!InstallTextWritable(run.database)) {
    ReportMessage(0, "Error in create install.tez.\n");
    return kExitDatabaseNotWritten;
  }
  const int result =
      ActionInstall(profile, section, folder, kActionNoQuestions | kActionCheck | kActionInstall,
                    &database, keys, replaced);
  if (const std::optional<std::string> after = SectionValue(profile, section, "AfterInstall")) {
    std::printf("%s\n", after->c_str());
  }
  return result;
}

// One package: copied, verified, unpacked, checked, and its products installed. The working
// folder is the start folder before and after.
int InstallOnePackage(const PackageEntry& entry, WorkFolder& work, int start_fd) {
  const std::string tree = work.Path() + "/tree";
  const std::string copy = work.Path() + "/package";
  // A product name given after an operation option is no archive: named as the user wrote it.
  if (entry.archive_type == kArchiveNone) {
    ReportMessage(0, "I can unpack only rar, bz2 and zip archives! %s is uncnown type for me.\n",
                  entry.path.c_str());
    return kExitUnknownArchive;
  }
  int result = CopyVerifiedPackage(entry.path, 0, work.Fd(), "package");
  if (result == 0 && mkdirat(work.Fd(), "tree", 0700) != 0) result = kExitWorkFolder;
  struct stat copied;
  if (result == 0 && stat(copy.c_str(), &copied) != 0) result = kExitPackageNotCopied;
  if (result == 0) {
    result = UnpackPackage(entry.archive_type, copy, entry.path, tree,
                           UnpackLimitsFor(static_cast<std::uint64_t>(copied.st_size)));
  }
  std::string profile_path;
  if (result == 0) result = CheckUnpackedTree(tree, &profile_path);
  if (result == 0) {
    const std::string folder = profile_path.substr(0, profile_path.rfind('/'));
    InstallDocument profile;
    if (LoadInstallText(profile_path, &profile) != 0 || profile.sections.empty()) {
      ReportMessage(0, "Archive dount have install.prf.\n");
      result = kExitProfileEmpty;
    } else if (chdir(folder.c_str()) != 0) {
      result = kExitNoProfile;
    } else {
      if (Verbose()) {
        std::printf("Found install.prf(%s/%s).\n", folder.c_str(), "install.prf");
        ReportMessage(1, "Found package.\n");
      }
      for (const InstallSection& section : profile.sections) {
        if (EndSignalNoted() != 0) break;
        if (StartsWithNoCase(section.header, "[Common]")) continue;
        const int code = InstallProduct(profile, section.header, entry.path);
        AddExitCode(&result, code);
      }
    }
  }
  if (fchdir(start_fd) != 0) AddExitCode(&result, kExitWorkFolder);
  if (work.Empty() != 0) AddExitCode(&result, kExitWorkFolder);
  return result;
}

}  // namespace

int AddSignedArchivesOf(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return 0;
  int added = 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string path = folder + "/" + entry->d_name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const int type = ArchiveType(entry->d_name);
    if (type == kArchiveNone || VerifyPackageFile(path) != kPackageVerified) continue;
    added += AddPackage(path, type, kMarkToDo);
  }
  closedir(dir);
  return added;
}

int InstallPackages() {
  RunState& run = CurrentRunState();
  RunSettings& state = CurrentRunSettings();
  if (run.packages.empty()) {
    if (ConfirmYesNo("You didnt write package in command line. Search in current directory?")) {
      AddSignedArchivesOf(".");
    }
    if (run.packages.empty()) {
      std::printf("I cannot find any signed archives. Program will be closed\n");
      return kExitNoPackage;
    }
  }
  WorkFolder work;
  // The work folder is noted before it is made: a run killed in between leaves nothing for good.
  const int prepared = PrepareWorkFolder(state.temp_folder.c_str(), "QZU", &work, NoteWorkFolder);
  if (prepared != kWorkFolderCreated) return kExitWorkFolder;
  const int start_fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (start_fd < 0) return kExitWorkFolder;
  int result = 0;
  for (std::size_t i = 0; i < run.packages.size(); ++i) {
    if (run.packages[i].mark != kMarkToDo || EndSignalNoted() != 0) break;
    const PackageEntry entry = run.packages[i];
    run.packages[i].mark = kMarkDone;
    struct stat st;
    if (stat(entry.path.c_str(), &st) != 0) {
      ReportMessage(0, "File %s doesn't exist.\n", entry.path.c_str());
      AddExitCode(&result, kExitPackageMissing);
      break;
    }
    AddExitCode(&result, InstallOnePackage(entry, work, start_fd));
  }
  close(start_fd);
  if (work.Remove() != 0) AddExitCode(&result, kExitWorkFolder);
  return result;
}
