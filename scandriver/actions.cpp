/*
 * Changes the mode, owner and extension of a file found infected and tells the outcome in one
 * sentence on the console and in the report. The file is opened once against the identity seen by
 * the scan; mode and owner go through that descriptor, and the rename compares the folder entry
 * with the same device and inode. Each requested step adds its piece to the sentence whether it
 * worked or not, and a failed step does not stop the next. Whether a file qualifies at all is a
 * separate question, which ApplyInfectedFileActions does not ask itself.
 */
#include "scandriver/actions.h"

#include <fcntl.h>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/scan_object.h"
#include "reporting/questions.h"
#include "reporting/report.h"
#include "scandriver/quarantine.h"
#include "support/atomic_file.h"
#include "support/paths.h"
#include "support/unique_fd.h"

namespace {

// Cuts the result at 1023 characters. A format with a single %s is fine: printf ignores surplus
// arguments.
std::string Format(const char* format, const std::string& a, const std::string& b = "") {
  char text[1024];
  std::snprintf(text, sizeof text, format, a.c_str(), b.c_str());
  return text;
}

// The mode is told in octal without a leading zero: 0600 appears as 600.
std::string ModeSentence(const char* format, const std::string& path, long mode) {
  char text[1024];
  std::snprintf(text, sizeof text, format, path.c_str(), static_cast<unsigned long>(mode));
  return text;
}

// Both numbers are needed, since an inode number is unique only within its device.
bool Matches(const struct stat& st, const struct stat& want) {
  return st.st_dev == want.st_dev && st.st_ino == want.st_ino;
}

// Renames `path` to `new_path` (same folder) without replacing anything, and only when the entry
// is the regular file `want`. 0, or -1.
int RenameScannedFile(const std::string& path, const std::string& new_path,
                      const struct stat& want) {
  std::size_t slash = path.rfind('/');
  std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string new_base = new_path.substr(new_path.rfind('/') + 1);
  // NewExtensionPath changes only what follows the last dot of the name, so a last slash at
  // another position means that the new name would leave the folder.
  if (new_path.rfind('/') != slash || base.empty() || new_base.empty()) return -1;
  // Holding the folder open keeps the checks and renames below in one folder, even if its path is
  // changed meanwhile.
  UniqueFd folder_fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder_fd.Valid()) return -1;
  const int dir = folder_fd.Get();
  int rc = -1;
  struct stat st;
  if (fstatat(dir, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
      Matches(st, want)) {
    if (RenameWithoutReplacing(dir, base.c_str(), new_base.c_str()) == 0) {
      // The entry may have been swapped between the check and the rename: then it is put back.
      if (fstatat(dir, new_base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && Matches(st, want)) {
        rc = 0;
      } else {
        // NOREPLACE protects a file that has taken the old name since. The result stays -1 whether
        // or not this works.
        renameat2(dir, new_base.c_str(), dir, base.c_str(), RENAME_NOREPLACE);
      }
    }
  }
  return rc;
}

}  // namespace

std::string NewExtensionPath(const char* path, const char* extension) {
  std::string result = path != nullptr ? path : "";
  std::size_t slash = result.rfind('/');
  std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  std::size_t dot = result.rfind('.');
  // The dot must lie beyond the name's first character. In "/tmp/.profile" dot and name both start
  // at 5, so nothing is cut; in "/home/a.b/data" the dot at 7 belongs to the folder.
  if (dot != std::string::npos && dot > name_start) {
    result.resize(dot);
  }
  result += '.';
  result += extension != nullptr ? extension : "";
  return result;
}

bool OwnerMeansNone(const char* owner) {
  // Only the words the profile writers put for "no owner": a user whose name merely begins with
  // them ("nobody", "nova") is a real owner.
  return owner == nullptr || owner[0] == '\0' || strcasecmp(owner, "No") == 0 ||
         strcasecmp(owner, "None") == 0;
}

void ApplyInfectedFileActions(const char* path, long mode, const char* owner, int change_ext,
                              const char* new_extension, const FileIdentity* expected,
                              const char* shown_name) {
  if (path == nullptr) return;
  if (shown_name == nullptr) shown_name = path;
  const std::string shown = EscapeControlChars(shown_name);
  struct stat st;
  // From here on st is the identity that the rename checks against; it is used only while fd is
  // valid.
  UniqueFd fd(OpenScannedFile(path, expected, &st));
  bool acted = false;

  std::string sentence;
  if (mode == -1) {
    sentence = Format("File %s contains a virus", shown);
  } else {
    bool changed = fd.Valid() && fchmod(fd.Get(), static_cast<mode_t>(mode)) == 0;
    sentence =
        ModeSentence(changed ? "File %s contains a virus. Its access rights were reset to %lo."
                             : "File %s contains a virus. Its access rights cant reset to %lo.",
                     shown, mode);
    acted = true;
  }

  if (!OwnerMeansNone(owner)) {
    const std::string who = EscapeControlChars(owner);
    struct passwd* user = getpwnam(owner);
    // fchown takes an ID of -1 as "leave unchanged" and would report success without changing the
    // owner.
    if (user == nullptr || user->pw_uid == static_cast<uid_t>(-1)) {
      sentence += Format(". Cannot change owner to %s. Invalid user name.", who);
    } else if (!fd.Valid() || fstat(fd.Get(), &st) != 0) {
      sentence += Format(". Cannot change owner to %s. Error in stat().", who);
    } else if (fchown(fd.Get(), user->pw_uid, st.st_gid) == 0) {
      sentence += Format(". Owner were change to %s.", who);
    } else {
      sentence += Format(". Cannot change owner to %s. Error in chown().", who);
    }
    acted = true;
  }

  if (change_ext != 0 && new_extension != nullptr && new_extension[0] != '\0') {
    std::string new_path = NewExtensionPath(path, new_extension);
    const std::string new_shown =
        EscapeControlChars(NewExtensionPath(shown_name, new_extension).c_str());
    // A slash in the extension would turn the new name into a path to another folder.
    bool renamed = fd.Valid() && std::strchr(new_extension, '/') == nullptr &&
                   RenameScannedFile(path, new_path, st) == 0;
    sentence += Format(
        renamed ? ". Filename changed from %s to %s." : ". Cannot change filename from %s to %s.",
        shown, new_shown);
    acted = true;
  }
  // The descriptor stays open until after the rename, so the inode number cannot pass to a new
  // file while it is being compared.
  fd.Reset();

  if (!acted) return;
  ConsolePrint((sentence + "\n").c_str());
  ReportLine(sentence.c_str());
  ReportLine("\r\n");
}

bool InfectedFileActionsApply(std::uint32_t result, const char* path, const char* temp_folder) {
  if ((result & (ScanResultFlags::kDisinfected | ScanResultFlags::kDeleted)) != 0) return false;
  if (path == nullptr) return false;
  if (temp_folder != nullptr && temp_folder[0] != '\0') {
    // Both paths are cleaned before the comparison, so that "/tmp/" and "/tmp//TEZ0001" still
    // count as folder and direct child.
    std::string folder = temp_folder;
    CleanPath(folder);
    std::string file = path;
    CleanPath(file);
    std::size_t slash = file.rfind('/');
    if (slash != std::string::npos) {
      std::string parent = slash == 0 ? "/" : file.substr(0, slash);
      std::string base = file.substr(slash + 1);
      if (parent == folder && (base.compare(0, 3, "QZD") == 0 || base.compare(0, 3, "TEZ") == 0)) {
        return false;
      }
    }
  }
  return true;
}
