#include "tuner/disk_profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "support/fd_io.h"
#include "support/text_file.h"
#include "support/unique_fd.h"
#include "tuner/tv/controls.h"
#include "tuner/tv/program.h"
#include "tuner/tv/text_cells.h"

namespace {

// One state of a file the editor may write: whether it was there, which file it was, and its text.
// Only a change of the text counts as a change by someone else: a new time stamp, mode or inode
// with the same bytes (a touch, a chmod, the same profile copied into place) does not.
struct DiskState {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::string text;
  // The text could not be read (not a regular file, no permission): only its identity is known.
  bool unreadable = false;
};

DiskState StateOf(const std::string& path) {
  DiskState state;
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat st;
  if (!fd.Valid()) {
    if (stat(path.c_str(), &st) == 0) {
      state.exists = true;
      state.device = st.st_dev;
      state.inode = st.st_ino;
      state.unreadable = true;
    }
    return state;
  }
  if (fstat(fd.Get(), &st) != 0) return state;
  state.exists = true;
  state.device = st.st_dev;
  state.inode = st.st_ino;
  if (!S_ISREG(st.st_mode) || st.st_size > kMaxConfigFileSize) {
    state.unreadable = true;
    return state;
  }
  std::string text(static_cast<std::size_t>(st.st_size) + 1, '\0');
  long got = ReadFull(fd.Get(), text.data(), text.size());
  if (got < 0) {
    state.unreadable = true;
    return state;
  }
  text.resize(static_cast<std::size_t>(got));
  state.text = std::move(text);
  return state;
}

bool SameContents(const DiskState& a, const DiskState& b) {
  if (a.exists != b.exists) return false;
  if (!a.exists) return true;
  if (a.unreadable || b.unreadable) {
    return a.unreadable == b.unreadable && a.device == b.device && a.inode == b.inode;
  }
  return a.text == b.text;
}

// Every file the editor read or wrote in this run, by absolute name, as it was then.
std::map<std::string, DiskState>& Remembered() {
  static std::map<std::string, DiskState> files;
  return files;
}

// A box whose own buttons end it with their commands.
class ChoiceDialog : public TDialog {
 public:
  using TDialog::TDialog;
  void HandleEvent(TEvent& event) override {
    TDialog::HandleEvent(event);
    if (event.what == evCommand &&
        (event.command == cmReloadProfile || event.command == cmOverwriteProfile)) {
      EndModal(event.command);
      event.what = evNothing;
    }
  }
};

}  // namespace

void RememberProfileOnDisk(const std::string& path) { Remembered()[path] = StateOf(path); }

bool ProfileChangedOnDisk(const std::string& path) {
  auto found = Remembered().find(path);
  if (found == Remembered().end()) return false;
  return !SameContents(StateOf(path), found->second);
}

int AskChangedOnDisk(const std::string& path) {
  TProgram* app = Application();
  if (app == nullptr) return cmCancel;
  const std::string text = "The profile " + path +
                           " was changed on disk since it was loaded. Reload it (the changes made "
                           "here are dropped), Overwrite it (the other changes are lost), or "
                           "Cancel the save?";
  const int sw = app->screen().Width();
  const int sh = app->screen().Height();
  const int w = std::max(20, std::min(60, sw));
  std::vector<std::string> lines = WrapCells(text, w - 4);
  // Below the menu bar: the text as far as it goes, and the buttons whole.
  const int h = std::max(9, std::min(static_cast<int>(lines.size()) + 5, std::max(sh - 1, 9)));
  auto dialog = std::make_unique<ChoiceDialog>(
      TRect{std::max(0, (sw - w) / 2), std::max(0, (sh - h) / 2), w, h}, "Warning");
  for (std::size_t i = 0; i < lines.size() && i + 5 <= static_cast<std::size_t>(h); ++i) {
    dialog->Insert(
        std::make_unique<TStaticText>(TRect{2, 1 + static_cast<int>(i), w - 4, 1}, lines[i]));
  }
  struct Choice {
    const char* title;
    int command;
  };
  const Choice choices[] = {
      {"~R~eload", cmReloadProfile}, {"~O~verwrite", cmOverwriteProfile}, {"~C~ancel", cmCancel}};
  // Narrower buttons closer together on a narrow screen; where even they do not fit, the dialog
  // puts them in rows.
  const int bw = w - 2 >= 3 * 12 + 2 * 2 ? 12 : 11;
  const int gap = w - 2 >= 3 * 12 + 2 * 2 ? 2 : 1;
  int x = std::max(1, (w - 3 * bw - 2 * gap) / 2);
  TButton* cancel = nullptr;
  for (const Choice& c : choices) {
    TButton* button = dialog->Insert(std::make_unique<TButton>(TRect{x, h - 3, bw, 2}, c.title,
                                                               c.command, c.command == cmCancel));
    if (c.command == cmCancel) cancel = button;
    x += bw + gap;
  }
  // Enter keeps every edit: the choices that drop something must be pressed by name.
  dialog->SetCurrent(cancel);
  return app->ExecView(std::move(dialog));
}

namespace {

// Whether someone other than root may add, remove or rename names in the folder `folder`, or
// (with `entry`, a name in it) replace that name.
bool OthersMayChange(const struct stat& folder, const struct stat* entry) {
  if (folder.st_uid != 0) return true;
  const bool group = (folder.st_mode & S_IWGRP) != 0 && folder.st_gid != 0;
  const bool others = (folder.st_mode & S_IWOTH) != 0;
  if (!group && !others) return false;
  // In a sticky folder only the owner of a name may replace it.
  return (folder.st_mode & S_ISVTX) == 0 || entry == nullptr || entry->st_uid != 0;
}

}  // namespace

std::string RootWriteProblem(const std::string& path) {
  if (geteuid() != 0 || path.empty() || path[0] != '/') return "";
  std::string done = "/";
  std::size_t at = 1;
  for (int links = 0; at <= path.size() && links < 40;) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    const std::string part = path.substr(at, slash - at);
    at = slash + 1;
    if (part.empty() || part == ".") continue;
    const bool last = at > path.size();
    const std::string next = (done == "/" ? "/" : done + "/") + part;
    struct stat entry;
    if (lstat(next.c_str(), &entry) != 0) return "";
    if (!S_ISLNK(entry.st_mode)) {
      done = next;
      continue;
    }
    ++links;
    struct stat folder;
    if (stat(done.c_str(), &folder) != 0) return "";
    if (OthersMayChange(folder, &entry)) {
      return "The profile " + path + " is not written: " + next + " is a link in the folder " +
             done + ", which another user may change. Nothing was saved.";
    }
    char* real = realpath(next.c_str(), nullptr);
    if (real == nullptr) {
      if (!last) return "";
      return "The profile " + path + " is not written: " + next +
             " is a link to a file that does not exist, and no new file is made through it. "
             "Nothing was saved.";
    }
    done = real;
    std::free(real);
  }
  return "";
}

std::string FolderOthersMayChange(const std::string& path) {
  std::string done = "/";
  struct stat folder;
  if (path.empty() || path[0] != '/' || stat("/", &folder) != 0) return "";
  std::size_t at = 1;
  for (int links = 0; at <= path.size() && links < 40;) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    const std::string part = path.substr(at, slash - at);
    at = slash + 1;
    if (part.empty() || part == ".") continue;
    const std::string next = (done == "/" ? "/" : done + "/") + part;
    struct stat entry;
    if (lstat(next.c_str(), &entry) != 0) break;
    if (OthersMayChange(folder, &entry)) return done;
    std::string reached = next;
    if (S_ISLNK(entry.st_mode)) {
      ++links;
      char* real = realpath(next.c_str(), nullptr);
      if (real == nullptr) return "";
      reached = real;
      std::free(real);
    }
    // What is no folder is for the later steps to refuse, with their own words.
    if (stat(reached.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) return "";
    done = reached;
  }
  return OthersMayChange(folder, nullptr) ? done : "";
}

bool RootWritesInUsersFolder(const std::string& path) {
  if (geteuid() != 0) return false;
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  struct stat folder;
  const std::string name = slash == 0 ? "/" : path.substr(0, slash);
  return stat(name.c_str(), &folder) != 0 || OthersMayChange(folder, nullptr);
}

std::string ProfileLoadProblem(int rc, const std::string& path) {
  if (rc == 0 || rc == 16 || rc == kLoadCannotOpen) return "";
  if (rc == kLoadNoMemory) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && st.st_size > kMaxConfigFileSize) {
      return "Cannot load profile " + path + " (" + std::strerror(EFBIG) +
             ": a profile is at most 16 MB).";
    }
    return "Cannot load profile " + path + " (no memory).";
  }
  return "Cannot load profile " + path + " (reading it failed).";
}

SearchNotices::SearchNotices() { stream_ = open_memstream(&text_, &size_); }

SearchNotices::~SearchNotices() {
  if (stream_ != nullptr) std::fclose(stream_);
  std::free(text_);
}

std::string SearchNotices::Take() {
  if (stream_ == nullptr) return "";
  std::fclose(stream_);
  std::string text(text_ != nullptr ? text_ : "", size_);
  std::free(text_);
  text_ = nullptr;
  size_ = 0;
  stream_ = open_memstream(&text_, &size_);
  return text;
}
