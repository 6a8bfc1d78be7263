#include "installer/record_links.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "installer/boot_scripts.h"
#include "installer/install_marks.h"
#include "installer/package_unpack.h"
#include "installer/run_settings.h"
#include "installer/run_state.h"
#include "reporting/messages.h"
#include "support/child_process.h"
#include "support/folders.h"
#include "support/paths.h"
#include "support/prompts.h"
#include "support/text_helpers.h"
#include "upkeep/folders.h"

namespace {

bool Verbose() { return CurrentRunSettings().verbose != 0; }

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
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
        if (!value) value = KeyLineValue(kMarkKeeping, line);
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
}  // namespace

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
  // A link that leads to the target already (an upgrade in place) is kept as it is.
  char buffer[4096];
  const ssize_t n = readlink(link_path.c_str(), buffer, sizeof buffer - 1);
  const bool in_place = n >= 0 && std::string(buffer, static_cast<std::size_t>(n)) == target;
  if (!in_place && unlink(link_path.c_str()) != 0 && errno != ENOENT) {
    ReportMessage(0, "Symlink %s cannot created %s.\n", link->c_str(), std::strerror(errno));
    *link = "None";
    return false;
  }
  if (!in_place && symlink(target.c_str(), link_path.c_str()) != 0) {
    ReportMessage(0, "Symlink %s cannot created %s.\n", link->c_str(), std::strerror(errno));
    *link = "None";
    return false;
  }
  if (Verbose()) ReportMessage(0, "Symlink %s created.\n", link->c_str());
  if (system_file) RegisterBootScript(*link);
  return true;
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

std::string HomeCopy(const std::string& name) {
  return CurrentRunSettings().home_folder + "/.TEZ/" + PathLastComponent(name);
}

void DeleteHomeCopy(const std::string& name, bool may_ask) {
  if (!HomeCopiesAllowed()) return;
  const std::string copy = HomeCopy(name);
  struct stat st;
  // The question is asked here; the removal runs with the home's owner's ids, so that a link in
  // the home folder never leads a root unlink elsewhere.
  const bool there = RunAsHomeUser([&] { return lstat(copy.c_str(), &st); }) == 0;
  if (!there) {
    ReportMessage(0, "File %s not found.\n", copy.c_str());
  } else if (!may_ask) {
    ReportMessage(0, "File %s is left for a run that may ask about it.\n", copy.c_str());
    return;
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

namespace {

// The link `link_path` as this product made it: a symbolic link to `path`.
bool OurLink(const std::string& link_path, const std::string& path) {
  char target[4096];
  const ssize_t n = readlink(link_path.c_str(), target, sizeof target - 1);
  return n >= 0 && std::string(target, static_cast<std::size_t>(n)) == path;
}

}  // namespace

int RemoveRecordLink(const FileRecord& record, const std::string& path, bool check) {
  if (LinkMeansNone(record.link)) return 0;
  const std::string link = SystemPath(record.link);
  struct stat st;
  if (lstat(link.c_str(), &st) != 0) {
    ReportMessage(0, "Symlink %s doesn't exist\n", record.link.c_str());
    // A link already gone is no failure of a deletion.
    return check ? 1 : 0;
  }
  const std::string& distribution = CurrentRunState().distribution;
  const bool system_file = (record.flags & kRecordSystemSpecific) != 0;
  const bool boot_section =
      system_file && distribution == "slackware" && record.link == kBootScript;
  if (check) {
    if (!boot_section && !OurLink(link, path)) {
      ReportMessage(0, "Symlink %s doesn't lead to %s\n", record.link.c_str(), path.c_str());
      return 1;
    }
    if (Verbose()) ReportMessage(0, "Symlink %s exists.\n", record.link.c_str());
    return 0;
  }
  if (boot_section) {
    (void)RemoveBootSection(record.link);
    if (Verbose()) ReportMessage(0, "/etc/rc.d/rc.M it isn't symlink.\n");
    return 0;
  }
  // Only a link to this product's file is ours: its service is unregistered and it is removed.
  if (!OurLink(link, path)) return 0;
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
  if (unlink(link.c_str()) != 0 && errno != ENOENT) {
    ReportMessage(0, "File %s cannot delete.\n", record.link.c_str());
    return 2;
  }
  if (Verbose()) ReportMessage(0, "File %s deleted.\n", record.link.c_str());
  return 0;
}
