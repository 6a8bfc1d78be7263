/*
 * Registers a service to start at boot, either by links in the run-level folders or by a section
 * of text in one boot script. DetectDistribution must run first for the links, since each link
 * function looks up its folders by the distribution name kept in the shared run state and stops
 * when no row has that name. A link request reads the init script's header into a ServiceInfo,
 * then walks levels 0 to 6, listing the links already there before it makes or deletes one. The
 * boot section functions don't consult the distribution: they read the whole script, edit it as a
 * string and replace the file in one step.
 */
#include "installer/boot_scripts.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "installer/install_database.h"
#include "installer/run_settings.h"
#include "installer/run_state.h"
#include "reporting/messages.h"
#include "support/atomic_file.h"
#include "support/fd_io.h"
#include "support/paths.h"
#include "support/prompts.h"

namespace {

struct DistributionFolders {
  const char* name;
  const char* init_folder;   // holds the init scripts
  const char* level_folder;  // "%d" for the run level
};

// The names must equal the strings DetectDistribution stores. "slackware" has no row on purpose of
// the lookup: it gives null there, and the link functions then stop.
constexpr DistributionFolders kFolders[] = {
    {"redhat", "/etc/rc.d/init.d", "/etc/rc.d/rc%d.d"},
    {"debian", "/etc/init.d", "/etc/rc%d.d"},
    {"SuSE", "/sbin/init.d", "/sbin/init.d/rc%d.d"},
};

bool Verbose() { return CurrentRunSettings().verbose != 0; }

// Callers must test for null before using the folders. A result points into the constant table, so
// it stays valid for the whole run.
const DistributionFolders* FoldersOfRun() {
  const std::string& distribution = CurrentRunState().distribution;
  for (const DistributionFolders& folders : kFolders) {
    if (distribution == folders.name) return &folders;
  }
  if (distribution == "slackware") {
    ReportMessage(0, "We cannot use this function in slackware.\n");
  } else if (Verbose()) {
    ReportMessage(0, "I dont know required system!\n");
  }
  return nullptr;
}

// lstat does not follow a link, so a link whose target is gone still counts as existing.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(SystemPath(path).c_str(), &st) == 0;
}

bool InPath(const char* name) { return FindInPath(name) != nullptr; }

// The folder text is itself the format string, so each row needs exactly one "%d". Level 3 on
// debian gives "/etc/rc3.d".
std::string LevelFolder(const DistributionFolders& folders, int level) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, folders.level_folder, level);
  return buffer;
}

// A service name is one plain file name: it is joined into paths and compared, never expanded.
bool ServiceNameUsable(const std::string& name) {
  // Refusing '/' and ".." keeps the joined path inside the init folder: "../svc" is turned down
  // before a file is opened.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

bool ReadText(const std::string& path, std::string* text) { return ReadRegularFile(path, text); }

void ReportServiceError(int code, const std::string& name) {
  if (code == 1) {
    std::fprintf(stderr, "service %s does not support chkconfig\n", name.c_str());
  } else {
    std::fprintf(stderr, "error reading information on service %s: %s\n", name.c_str(),
                 std::strerror(errno));
  }
}

// Makes the link "<S|K><priority><name>" at `level` to "../init.d/<name>" after removing the
// service's links there.
int SetServiceLink(const DistributionFolders& folders, const ServiceInfo& info, int level,
                   bool on) {
  // Old links go first. symlink fails on a name that is already taken, and a link with another
  // priority would otherwise stay beside the new one.
  std::vector<std::string> links;
  if (FindServiceLinks(info.name, level, &links) == 0) {
    for (const std::string& link : links) unlink(SystemPath(link).c_str());
  }
  // With the header "2345 90 10", service svc gets S90svc at level 2 and K10svc at level 1. The
  // priority is padded to two digits because FindServiceLinks looks for two: 1 becomes 01.
  char name[300];
  std::snprintf(name, sizeof name, "%c%02d%s", on ? 'S' : 'K',
                on ? info.start_priority : info.stop_priority, info.name.c_str());
  const std::string link = LevelFolder(folders, level) + "/" + name;
  // A relative target is resolved from the link's own folder, so from /etc/rc3.d it leads to
  // /etc/init.d even when the tree lies under another root.
  const std::string target = "../init.d/" + info.name;
  if (Verbose()) ReportMessage(0, "Add link from %s to %s\n", link.c_str(), target.c_str());
  if (symlink(target.c_str(), SystemPath(link).c_str()) != 0) {
    std::fprintf(stderr, "failed to make symlink %s: %s\n", link.c_str(), std::strerror(errno));
    return 1;
  }
  return 0;
}

}  // namespace

void DetectDistribution() {
  RunState& run = CurrentRunState();
  // Cleared first, so that a failed detection leaves an empty name and not the one of an earlier
  // call.
  run.distribution.clear();
  // The first rule that holds wins, so a system with both chkconfig and dpkg and both folders is
  // taken as redhat.
  if (InPath("chkconfig") && IsFolder(SystemPath("/etc/rc.d/init.d"))) {
    ReportMessage(0, "I think you use Redhat-like system\n");
    run.distribution = "redhat";
  } else if (InPath("dpkg") && IsFolder(SystemPath("/etc/init.d"))) {
    ReportMessage(0, "I think you use Debian-like system\n");
    run.distribution = "debian";
  } else if (Exists("/etc/rc.d/rc.M")) {
    ReportMessage(0, "I think you use slackware-like system\n");
    run.distribution = "slackware";
  } else if (IsFolder(SystemPath("/sbin/init.d")) && InPath("yast")) {
    ReportMessage(0, "I think you use SuSE-like system\n");
    run.distribution = "SuSE";
  } else {
    ReportMessage(0, "I cannot recognize you operation system\n");
  }
}

int ParseRunLevels(const std::string& word, bool empty_allowed) {
  if (word.empty()) return empty_allowed ? 0 : -1;
  int mask = 0;
  for (char c : word) {
    if (c < '0' || c > '6') return -1;
    // Setting bits makes order and repeats irrelevant. "2345" gives 4 + 8 + 16 + 32 = 0x3c.
    mask |= 1 << (c - '0');
  }
  return mask;
}

// The first "chkconfig:" comment line decides: when it is malformed the result is 1, even if a
// good one follows. The priorities and levels in `info` are written only on success, and its name
// is left to the caller.
int ParseServiceHeader(const std::string& text, ServiceInfo* info) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    const bool has_lf = end != std::string::npos;
    if (!has_lf) end = text.size();
    std::string_view line(text.data() + at, end - at);
    // After a last line without a line feed this is one past the size, which still ends the loop.
    at = end + 1;
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) {
      line.remove_prefix(1);
    }
    if (line.empty() || line.front() != '#') continue;
    line.remove_prefix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    // substr shortens itself to the line's length, so a short line just compares unequal and needs
    // no test of its own.
    if (line.substr(0, 10) != "chkconfig:") continue;
    line.remove_prefix(10);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty()) {
      ReportMessage(0, "I cant find chkconfig:\n");
      return 1;
    }
    char word[20] = {};
    int start = 0, stop = 0;
    // sscanf needs a terminating zero, which a view into the middle of the text does not have.
    const std::string rest(line);
    // "%n" is not counted in sscanf's result, so 3 means all the values were read. The offset then
    // shows what follows them: only blanks and tabs may, so "90 10 x" is refused, and so is a
    // carriage return before the line feed.
    int consumed = 0;
    // A run-level word longer than 19 characters makes the header unusable.
    if (std::sscanf(rest.c_str(), "%19s %d %d%n", word, &start, &stop, &consumed) < 3 ||
        (static_cast<std::size_t>(consumed) < rest.size() &&
         rest.find_first_not_of(" \t", consumed) != std::string::npos) ||
        !has_lf || std::strlen(word) >= 19) {
      ReportMessage(0, "I cant scanf chkconfig: string\n");
      return 1;
    }
    // The word "-" leaves the mask at 0, so AddServiceLinks makes stop links only.
    int levels = 0;
    if (std::strcmp(word, "-") != 0) {
      levels = ParseRunLevels(word, false);
      if (levels == -1) {
        ReportMessage(0, "serv.levels==-1\n");
        return 1;
      }
    }
    if (Verbose()) ReportMessage(0, "serv.levels==%x\n", levels);
    info->levels = levels;
    info->start_priority = start;
    info->stop_priority = stop;
    return 0;
  }
  return 1;
}

int ReadServiceInfo(const std::string& name, ServiceInfo* info) {
  const DistributionFolders* folders = FoldersOfRun();
  if (folders == nullptr || !ServiceNameUsable(name)) return -1;
  const std::string path = std::string(folders->init_folder) + "/" + name;
  if (Verbose()) ReportMessage(0, "Trying to open service %s\n", path.c_str());
  std::string text;
  if (!ReadText(SystemPath(path), &text)) return -1;
  // ParseServiceHeader does not set the name, and SetServiceLink builds both the link and its
  // target from it.
  info->name = name;
  return ParseServiceHeader(text, info);
}

int FindServiceLinks(const std::string& name, int level, std::vector<std::string>* links) {
  links->clear();
  const DistributionFolders* folders = FoldersOfRun();
  if (folders == nullptr) return 1;
  const std::string folder = LevelFolder(*folders, level);
  DIR* dir = opendir(SystemPath(folder).c_str());
  // A level folder that does not exist counts as holding no links; other failures to open it give
  // 1.
  if (dir == nullptr) return errno == ENOENT ? 0 : 1;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view entry_name(entry->d_name);
    // This length test must come first: it guarantees the three characters read below. With the
    // exact comparison at the end it also keeps K01svc2 out of the links of svc.
    if (entry_name.size() != name.size() + 3) continue;
    if (entry_name[0] != 'S' && entry_name[0] != 'K') continue;
    if (!std::isdigit(static_cast<unsigned char>(entry_name[1])) ||
        !std::isdigit(static_cast<unsigned char>(entry_name[2]))) {
      continue;
    }
    // The paths are stored without the system root, so callers pass them through SystemPath before
    // touching the file.
    if (entry_name.substr(3) == name) links->push_back(folder + "/" + std::string(entry_name));
  }
  closedir(dir);
  return 0;
}

int AddServiceLinks(const std::string& name) {
  ServiceInfo info;
  const int code = ReadServiceInfo(name, &info);
  if (code != 0) {
    ReportServiceError(code, name);
    return code;
  }
  const DistributionFolders* folders = FoldersOfRun();
  for (int level = 0; level <= 6; ++level) {
    std::vector<std::string> links;
    // A link of either kind is enough to leave the level alone, even when its letter or priority
    // differs from the header.
    if (FindServiceLinks(name, level, &links) == 0 && !links.empty()) continue;
    if (SetServiceLink(*folders, info, level, (info.levels >> level) & 1) != 0) return 1;
  }
  return 0;
}

int RemoveServiceLinks(const std::string& name) {
  ServiceInfo info;
  // The init script must still be readable and have a usable header, or no link is removed. Delete
  // the script only after this call.
  const int code = ReadServiceInfo(name, &info);
  if (code != 0) {
    ReportServiceError(code, name);
    return code;
  }
  for (int level = 0; level <= 6; ++level) {
    std::vector<std::string> links;
    if (FindServiceLinks(name, level, &links) != 0) continue;
    for (const std::string& link : links) unlink(SystemPath(link).c_str());
  }
  return 0;
}

std::string CutBootSection(const std::string& script, bool* found) {
  *found = false;
  const std::size_t marker = script.find("TezDaemon");
  if (marker == std::string::npos) return script;
  // The cut starts after this line feed, so a marker on the very first line of the script is not
  // taken as a section.
  const std::size_t line_start = script.rfind('\n', marker);
  if (line_start == std::string::npos) return script;
  // "fi" must stand at the start of its line with an empty line after it; an indented "fi" inside
  // the section does not end it.
  const std::size_t fi = script.find("\nfi\n\n", line_start);
  if (fi == std::string::npos) return script;
  *found = true;
  // Keeps the line feed before the section and skips the five characters of the end pattern, so
  // what followed the empty line moves up directly.
  return script.substr(0, line_start + 1) + script.substr(fi + 5);
}

std::string PlaceBootSection(const std::string& script, const std::string& section) {
  // The first occurrence counts, also one inside a comment.
  const std::size_t sendmail = script.find("sendmail");
  std::size_t at = script.size();
  if (sendmail == std::string::npos) {
    ReportMessage(0, "I cant find sendmail section\n");
  } else {
    const std::size_t lf = script.rfind('\n', sendmail);
    if (lf == std::string::npos) {
      ReportMessage(0, "I cant find 0x0a before sendmail\n");
    } else {
      at = lf + 1;
    }
  }
  std::string text = script.substr(0, at);
  // The section has to begin on a line of its own, because CutBootSection looks for a line feed
  // before the marker.
  if (!text.empty() && text.back() != '\n') text.push_back('\n');
  return text + section + script.substr(at);
}

int RemoveBootSection(const std::string& link) {
  if (link != kBootScript) return 0;
  const std::string path = SystemPath(kBootScript);
  std::string script;
  if (!ReadText(path, &script)) {
    ReportMessage(0, "I cant open /etc/rc.d/rc.M to delete section\n");
    return -1;
  }
  bool found = false;
  const std::string cut = CutBootSection(script, &found);
  if (!found) {
    if (Verbose()) ReportMessage(0, "I cant find TezDaemon section in /etc/rc.d/rc.M\n");
    return 0;
  }
  return ReplaceFileAtomically(path.c_str(), cut, 0755) == kAtomicFileOk ? 0 : -1;
}

int InsertBootSection(const std::string& section_file) {
  // Removing first keeps repeated inserts from piling up sections. It must also precede the read
  // below, or the old section would be written back with the new one.
  if (RemoveBootSection(kBootScript) != 0) return -1;
  const std::string path = SystemPath(kBootScript);
  std::string script;
  // The marker has to come before the section's first line feed. If it stood on a later line, a
  // cut would begin there and leave the lines above it behind.
  std::string section;
  if (!ReadText(path, &script)) {
    ReportMessage(0, "I cant open /etc/rc.d/rc.M to add section\n");
    return -1;
  }
  // Only a complete section goes in, so that its removal always finds both of its ends.
  if (!ReadText(section_file, &section) || section.find("TezDaemon") == std::string::npos ||
      section.find('\n') < section.find("TezDaemon") || section.size() < 5 ||
      section.compare(section.size() - 4, 4, "fi\n\n") != 0) {
    ReportMessage(0, "I cant read %s\n", section_file.c_str());
    return -1;
  }
  // The copy holds the script as read after the removal, so it contains no earlier section. The
  // second question is asked only when a copy exists, and a copy that cannot be written is
  // reported without stopping the insert.
  if (ConfirmYesNo("File %s is a system file. Do you wait keep this file?", kBootScript)) {
    const std::string copy = path + ".tez";
    struct stat st;
    if ((lstat(copy.c_str(), &st) != 0 ||
         ConfirmYesNo("File %s exists. Do you wait overwrite this file?", kBootScript)) &&
        ReplaceFileAtomically(copy.c_str(), script, 0644) != kAtomicFileOk) {
      ReportMessage(0, "I cannot copy %s to %s.\n", kBootScript,
                    (std::string(kBootScript) + ".tez").c_str());
    }
  }
  const std::string text = PlaceBootSection(script, section);
  return ReplaceFileAtomically(path.c_str(), text, 0755) == kAtomicFileOk ? 0 : -1;
}
