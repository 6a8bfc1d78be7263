#include "tuner/disk_profile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "support/text_file.h"
#include "tuner/tv/controls.h"
#include "tuner/tv/program.h"
#include "tuner/tv/text_cells.h"

namespace {

// What tells one state of a file from another: a save by any program replaces the file (a new
// inode) or writes it in place (a new change time).
struct DiskStamp {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  bool operator==(const DiskStamp& o) const {
    if (exists != o.exists) return false;
    if (!exists) return true;
    return device == o.device && inode == o.inode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
           changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
  }
};

DiskStamp StampOf(const std::string& path) {
  DiskStamp stamp;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return stamp;
  stamp.exists = true;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.size = st.st_size;
  stamp.modified = st.st_mtim;
  stamp.changed = st.st_ctim;
  return stamp;
}

struct Remembered {
  std::string path;
  DiskStamp stamp;
};

Remembered& Current() {
  static Remembered remembered;
  return remembered;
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

void RememberProfileOnDisk(const std::string& path) {
  Current().path = path;
  Current().stamp = StampOf(path);
}

bool ProfileChangedOnDisk(const std::string& path) {
  const Remembered& r = Current();
  if (r.path.empty() || path != r.path) return false;
  return !(StampOf(path) == r.stamp);
}

int AskChangedOnDisk(const std::string& path) {
  TProgram* app = Application();
  if (app == nullptr) return cmCancel;
  const std::string text = "The profile " + path +
                           " was changed on disk since it was loaded. Reload it (the changes made "
                           "here are dropped), overwrite it with what is shown here (the other "
                           "changes are lost), or cancel the save?";
  const int sw = app->screen().Width();
  const int sh = app->screen().Height();
  const int w = std::max(20, std::min(60, sw));
  std::vector<std::string> lines = WrapCells(text, w - 4);
  const int h = std::max(9, std::min(static_cast<int>(lines.size()) + 5, std::max(sh, 9)));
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
      {"~R~eload", cmReloadProfile}, {"~O~verwrite", cmOverwriteProfile}, {"Cancel", cmCancel}};
  int x = std::max(1, (w - 3 * 14 + 2) / 2);
  for (const Choice& c : choices) {
    dialog->Insert(std::make_unique<TButton>(TRect{x, h - 3, 12, 2}, c.title, c.command,
                                             c.command == cmCancel));
    x += 14;
  }
  return app->ExecView(std::move(dialog));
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
