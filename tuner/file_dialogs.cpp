/*
 * Lets the user pick a file or a folder in a modal dialog. Both dialogs use the same list view,
 * which posts a command when an entry is chosen; the dialog answers by moving to a folder, reading
 * its entries and refilling the list and the name line. The entries and the list's texts are kept
 * in the same order, so a list index also finds the entry. Valid decides whether a choice is
 * accepted, and the Run functions read the result from the dialog that ExecView hands back.
 */
#include "tuner/file_dialogs.h"

#include <dirent.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "support/paths.h"
#include "support/text_helpers.h"
#include "tuner/tuner_state.h"
#include "tuner/tv/text_cells.h"

namespace {

constexpr int kColumns = 2;
const TPalette kFileListPalette = {0x1a, 0x1a, 0x1b, 0x1c, 0x1d};

bool HasWildcard(const std::string& text) { return text.find_first_of("*?[") != std::string::npos; }

std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// A list of texts in columns (or one column), with a focused entry and a scroll bar that follows
// it; Enter or a click on the focused entry sends `command`. Several columns scroll by a column,
// one column by a line; the last page is always full when the list is long enough.
class TNameList : public TView {
 public:
  TNameList(TRect bounds, int columns, int command, TScrollBar* scroll_bar)
      : TView(bounds), columns_(columns), command_(command), scroll_bar_(scroll_bar) {
    selectable_ = true;
  }
  void SetItems(std::vector<std::string> items, int focus) {
    items_ = std::move(items);
    // The inner max keeps the upper bound at 0 for an empty list, since clamp needs a range that
    // is not reversed.
    focused_ = std::clamp(focus, 0, std::max(0, static_cast<int>(items_.size()) - 1));
    top_ = 0;
    Show();
  }
  int focused_item() const { return items_.empty() ? -1 : focused_; }
  const TPalette& Palette() const override { return kFileListPalette; }
  std::function<void(int)> on_focus;

  void Draw(Screen& screen) override {
    std::uint8_t normal = GetColor(focused() ? 1 : 2);
    Fill(screen, U' ', normal);
    int rows = bounds().h;
    int width = bounds().w / columns_;
    for (int i = top_; i < static_cast<int>(items_.size()) && i < top_ + rows * columns_; ++i) {
      int slot = i - top_;
      int x = (slot / rows) * width;
      int y = slot % rows;
      bool lit = i == focused_;
      std::string text = items_[static_cast<std::size_t>(i)];
      // The tilde marks the hot letter in texts such as "~F~iles", so it is blanked in the drawn
      // copy; the item itself keeps it.
      std::replace(text.begin(), text.end(), '~', ' ');
      WriteText(screen, x + 1, y, SliceCells(text, 0, std::max(0, width - 1)),
                lit && focused() ? GetColor(3) : normal);
      if (lit && focused()) ShowCursor(screen, x + 1, y);
    }
  }
  void HandleEvent(TEvent& event) override {
    int count = static_cast<int>(items_.size());
    if (event.what == evBroadcast && event.command == cmScrollBarChanged &&
        event.info == scroll_bar_ && scroll_bar_ != nullptr && count > 0) {
      focused_ = std::clamp(scroll_bar_->value(), 0, count - 1);
      Show();
      event.what = evNothing;
      return;
    }
    if (event.what == evMouseDown) {
      int rows = bounds().h;
      int width = bounds().w / columns_;
      // The reverse of Draw's layout, which fills a column before the next: with 10 rows and
      // columns 15 cells wide, a click 16 cells right and 3 down is entry top_ + 13.
      int item = top_ + ((event.x - AbsX()) / std::max(1, width)) * rows + (event.y - AbsY());
      if (item >= 0 && item < count) {
        // Tested before focused_ changes, so a first click only moves the focus and a second one
        // on the same entry sends the command.
        if (item == focused_) PutEvent(CommandEvent(command_));
        focused_ = item;
        Show();
      }
      event.what = evNothing;
      return;
    }
    // An empty list leaves its keys alone, as the clamp below would get an upper bound of -1.
    if (event.what != evKeyDown || !focused() || phase() != Phase::kFocused || count == 0) return;
    int rows = bounds().h;
    int item = focused_;
    switch (event.key) {
      case kbUp:
        item--;
        break;
      case kbDown:
        item++;
        break;
      case kbLeft:
        item -= rows;
        break;
      case kbRight:
        item += rows;
        break;
      case kbHome:
        item = 0;
        break;
      case kbEnd:
        item = count - 1;
        break;
      case kbPgUp:
        item -= rows * columns_;
        break;
      case kbPgDn:
        item += rows * columns_;
        break;
      case kbEnter:
        event.what = evNothing;
        PutEvent(CommandEvent(command_));
        return;
      default:
        return;
    }
    focused_ = std::clamp(item, 0, count - 1);
    Show();
    event.what = evNothing;
  }

 private:
  // Brings focused_ into the shown page, then reports it to the scroll bar and to on_focus.
  // Changes to focused_ or items_ have to end here, or top_ could be left pointing past the list.
  void Show() {
    int rows = std::max(1, bounds().h);
    int page = rows * columns_;
    int count = static_cast<int>(items_.size());
    // The step the list scrolls by: a column of entries, or one line.
    int step = columns_ > 1 ? rows : 1;
    if (focused_ < top_) top_ = focused_ - focused_ % step;
    // Scrolls just far enough, in whole steps. With 10 rows and two columns, entry 25 gives (25 -
    // 20 + 10) / 10 * 10 = 10, which shows 10 to 29; with one column, entry 12 gives 3, which
    // shows 3 to 12.
    if (focused_ >= top_ + page) top_ = (focused_ - page + step) / step * step;
    // No empty rows below the last entry while entries above are hidden.
    int last_top = std::max(0, (count - page + step - 1) / step * step);
    // For 25 entries in two columns of 10 the last top is (25 - 20 + 9) / 10 * 10 = 10; a list
    // shorter than a page gives 0.
    top_ = std::clamp(top_, 0, last_top);
    if (scroll_bar_ != nullptr) scroll_bar_->SetParams(focused_, 0, std::max(0, count - 1));
    if (on_focus && !items_.empty()) on_focus(focused_);
  }
  std::vector<std::string> items_;
  int columns_;
  int command_;
  TScrollBar* scroll_bar_;
  int focused_ = 0;
  int top_ = 0;
};

// The name line steers the dialog: a wildcard or a folder in it moves the list, and only a file
// name is accepted as the choice. folder_ ends in '/' throughout, because Reread joins it directly
// to the wildcard.
class TFileDialogs : public TDialog {
 public:
  TFileDialogs(TRect bounds, const std::string& title, const std::string& label,
               const std::string& wildcard, int options, int history, std::string folder)
      : TDialog(bounds, title), wildcard_(wildcard), folder_(std::move(folder)) {
    line_ = Insert(std::make_unique<TInputLine>(TRect{3, 3, 41, 1}, 4095, history));
    Insert(
        std::make_unique<TLabel>(TRect{2, 2, static_cast<int>(label.size()) + 2, 1}, label, line_));
    auto* bar = Insert(std::make_unique<TScrollBar>(TRect{3, 16, 31, 1}));
    list_ = Insert(std::make_unique<TNameList>(TRect{3, 6, 31, 10}, kColumns, cmChangeDir, bar));
    Insert(std::make_unique<TLabel>(TRect{2, 5, 7, 1}, "~F~iles", list_));
    path_ = Insert(std::make_unique<TStaticText>(TRect{3, 17, 45, 1}, ""));
    int y = 6;
    if ((options & kFileOpenButton) != 0) {
      Insert(std::make_unique<TButton>(TRect{35, y, 12, 2}, "~O~pen", cmFileOpen, true));
      y += 3;
    }
    if ((options & kFileSaveButton) != 0) {
      // The flag that Open passes as true goes to Save only when there is no Open button, so the
      // two never both have it.
      Insert(std::make_unique<TButton>(TRect{35, y, 12, 2}, "~S~ave", cmFileOpen,
                                       (options & kFileOpenButton) == 0));
      y += 3;
    }
    Insert(std::make_unique<TButton>(TRect{35, y, 12, 2}, "Ca~n~cel", cmCancel));
    list_->on_focus = [this](int item) {
      const FileEntry& e = entries_[static_cast<std::size_t>(item)];
      line_->SetText(e.directory ? e.name + "/" + wildcard_ : e.name);
    };
    Reread();
    line_->SetText(wildcard_);
    line_->Select();
  }
  const std::string& chosen() const { return chosen_; }

  void HandleEvent(TEvent& event) override {
    if (event.what == evCommand && event.command == cmChangeDir) {
      int item = list_->focused_item();
      event.what = evNothing;
      if (item < 0) return;
      const FileEntry& e = entries_[static_cast<std::size_t>(item)];
      if (e.directory) {
        // `e` refers into entries_, which Reread replaces, so the new folder is built from it
        // first.
        folder_ = WithSlash(CleanAbsoluteIn(folder_, e.name));
        Reread();
        line_->SetText(wildcard_);
      } else {
        line_->SetText(e.name);
        EndModal(cmFileOpen);
      }
      return;
    }
    TDialog::HandleEvent(event);
    if (event.what == evCommand && event.command == cmFileOpen) {
      EndModal(cmFileOpen);
      event.what = evNothing;
    }
  }

  // For cmFileOpen, true needs a path that is no folder and whose parent folder exists. Wildcards
  // and folders only move the list and return false, so that the dialog goes on.
  bool Valid(int command) override {
    if (command != cmFileOpen) return true;
    std::string name = TrimBlanks(line_->text());
    if (name.empty()) return false;
    if (name.size() > kMaxPickedName) {
      MessageBoxText("The name is too long: at most 511 characters.");
      return false;
    }
    std::string path = CleanAbsoluteIn(folder_, name);
    if (HasWildcard(name)) {
      std::size_t slash = path.rfind('/');
      std::string folder = WithSlash(path.substr(0, slash));
      if (!IsFolder(folder)) {
        MessageBox("Invalid drive or directory", mfError | mfOKButton);
        return false;
      }
      folder_ = folder;
      wildcard_ = path.substr(slash + 1);
      Reread();
      line_->SetText(wildcard_);
      return false;
    }
    if (IsFolder(path)) {
      folder_ = WithSlash(path);
      Reread();
      line_->SetText(wildcard_);
      return false;
    }
    // Only the parent has to exist, since a file to be saved may be new: "/home/new.txt" checks
    // "/home/".
    std::string parent = path.substr(0, path.rfind('/') + 1);
    if (!IsFolder(parent.empty() ? "/" : parent)) {
      MessageBoxPrintf(1, "Cannot create file %s in %s", name.c_str(), folder_.c_str());
      return false;
    }
    chosen_ = path;
    return true;
  }

 private:
  void Reread() {
    entries_ = ReadFileEntries(folder_, wildcard_);
    std::vector<std::string> names;
    // The backslash marks folders on screen only; entries_ keeps the bare name that paths are
    // built from.
    for (const FileEntry& e : entries_) names.push_back(e.directory ? e.name + "\\" : e.name);
    // on_focus is taken off while the list is filled, because SetItems would call it for entry 0
    // and overwrite the name line, which the callers set themselves afterwards.
    auto keep = list_->on_focus;
    list_->on_focus = nullptr;
    list_->SetItems(names, 0);
    list_->on_focus = keep;
    path_->SetText(folder_ + wildcard_);
  }
  std::string wildcard_;
  std::string folder_;
  std::string chosen_;
  std::vector<FileEntry> entries_;
  TInputLine* line_ = nullptr;
  TNameList* list_ = nullptr;
  TStaticText* path_ = nullptr;
};

// The folder tree's entries for `folder`: the path from the root, then the sub-folders.
struct TreeEntry {
  std::string text;
  std::string folder;
};

// For "/usr/lib" the path part gives "/", "usr" and "lib", and *current is 2, the folder itself.
// It is set before the sub-folders are added, so it never points at one of them.
std::vector<TreeEntry> TreeEntries(const std::string& folder, int* current) {
  std::vector<TreeEntry> entries;
  entries.push_back({"/", "/"});
  std::string path;
  int depth = 0;
  std::size_t start = 1;
  while (start < folder.size()) {
    std::size_t end = folder.find('/', start);
    if (end == std::string::npos) end = folder.size();
    if (end > start) {
      path += "/" + folder.substr(start, end - start);
      ++depth;
      entries.push_back({std::string(static_cast<std::size_t>(depth * 2 - 2), ' ') +
                             "\u2514\u2500\u252C" + folder.substr(start, end - start),
                         path});
    }
    start = end + 1;
  }
  *current = static_cast<int>(entries.size()) - 1;
  std::vector<std::string> subs;
  // A folder that cannot be opened still yields its path entries, with no sub-folders below.
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* d = readdir(dir)) {
      std::string name = d->d_name;
      if (name == "." || name == "..") continue;
      if (IsFolder(WithSlash(folder) + name)) subs.push_back(name);
    }
    closedir(dir);
  }
  std::sort(subs.begin(), subs.end());
  std::string indent(static_cast<std::size_t>(depth * 2), ' ');
  for (std::size_t i = 0; i < subs.size(); ++i) {
    const char* mark = i + 1 == subs.size() ? "\u2514\u2500" : "\u251C\u2500";
    entries.push_back({indent + mark + subs[i], WithSlash(folder) + subs[i]});
  }
  return entries;
}

class TChDirDialogs : public TDialog {
 public:
  TChDirDialogs(TRect bounds, const std::string& title, int history, const std::string& folder)
      : TDialog(bounds, title) {
    line_ = Insert(std::make_unique<TInputLine>(TRect{3, 3, 40, 1}, 261, history));
    Insert(std::make_unique<TLabel>(TRect{2, 2, 17, 1}, "Directory ~n~ame", line_));
    auto* bar = Insert(std::make_unique<TScrollBar>(TRect{32, 6, 1, 10}));
    // The tree gets no on_focus, so moving through it leaves the typed line alone until a command
    // calls ChangeTo.
    tree_ = Insert(std::make_unique<TNameList>(TRect{3, 6, 29, 10}, 1, cmChangeDir, bar));
    Insert(std::make_unique<TLabel>(TRect{2, 5, 19, 1}, "Directory ~t~ree", tree_));
    Insert(std::make_unique<TButton>(TRect{35, 6, 12, 2}, "O~K~", cmOK, true));
    Insert(std::make_unique<TButton>(TRect{35, 9, 12, 2}, "Ca~n~cel", cmCancel));
    Insert(std::make_unique<TButton>(TRect{35, 12, 12, 2}, "~R~evert", cmRevert));
    start_ = folder;
    ChangeTo(folder);
    line_->Select();
  }
  std::string text() const { return TrimBlanks(line_->text()); }
  const std::string& folder() const { return folder_; }

  void HandleEvent(TEvent& event) override {
    if (event.what == evCommand && (event.command == cmChangeDir || event.command == cmRevert)) {
      int item = tree_->focused_item();
      // A copy, since ChangeTo replaces the entries it may come from. With nothing focused the
      // start folder is used.
      std::string to = event.command == cmRevert || item < 0
                           ? start_
                           : entries_[static_cast<std::size_t>(item)].folder;
      ChangeTo(to);
      event.what = evNothing;
      return;
    }
    TDialog::HandleEvent(event);
  }
  bool Valid(int command) override {
    if (command != cmOK) return true;
    // An empty line is not accepted; the posted command fills it again from the focused tree
    // entry.
    if (text().empty()) {
      PutEvent(CommandEvent(cmChangeDir));
      return false;
    }
    if (text().size() > kMaxPickedName) {
      MessageBoxText("The name is too long: at most 511 characters.");
      return false;
    }
    return true;
  }

 private:
  void ChangeTo(const std::string& folder) {
    folder_ = folder;
    // Drops the closing slash but keeps the root as "/".
    if (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
    int current = 0;
    entries_ = TreeEntries(folder_, &current);
    std::vector<std::string> texts;
    for (const TreeEntry& e : entries_) texts.push_back(e.text);
    tree_->SetItems(texts, current);
    line_->SetText(folder_);
  }
  std::string start_;
  std::string folder_;
  std::vector<TreeEntry> entries_;
  TInputLine* line_ = nullptr;
  TNameList* tree_ = nullptr;
};

}  // namespace

std::vector<FileEntry> ReadFileEntries(const std::string& folder, const std::string& wildcard) {
  std::vector<FileEntry> files;
  std::vector<FileEntry> folders;
  glob_t found{};
  // `folder` must end in '/', as the wildcard and the entry names are joined to it directly.
  std::string pattern = folder + (wildcard.empty() ? "*" : wildcard);
  // GLOB_PERIOD lets "*" match names with a leading dot. Folders that match are dropped by the
  // S_ISREG test; they come from the second pass, which lists them whatever the wildcard.
  if (glob(pattern.c_str(), GLOB_PERIOD, nullptr, &found) == 0) {
    for (std::size_t i = 0; i < found.gl_pathc; ++i) {
      struct stat st;
      std::string path = found.gl_pathv[i];
      if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        files.push_back({path.substr(path.rfind('/') + 1), false});
    }
  }
  globfree(&found);
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* d = readdir(dir)) {
      std::string name = d->d_name;
      if (name != "." && name != ".." && IsFolder(folder + name)) folders.push_back({name, true});
    }
    closedir(dir);
  }
  auto by_name = [](const FileEntry& a, const FileEntry& b) { return a.name < b.name; };
  // The two lists are sorted apart and then joined, which keeps files ahead of folders. The order
  // is by byte, with "Z" before "a".
  std::sort(files.begin(), files.end(), by_name);
  std::sort(folders.begin(), folders.end(), by_name);
  files.insert(files.end(), folders.begin(), folders.end());
  if (folder != "/") files.push_back({"..", true});
  return files;
}

bool RunFileDialog(TProgram& app, const std::string& wildcard, const std::string& title,
                   const std::string& label, int options, int history, const std::string& folder,
                   std::string* chosen) {
  int w = 51;
  int h = 19;
  int x = std::max(0, (app.screen().Width() - w) / 2);
  auto dialog = std::make_unique<TFileDialogs>(TRect{x, 1, w, h}, title, label, wildcard, options,
                                               history, WithSlash(folder));
  TGroup* kept = nullptr;
  int result = app.ExecView(std::move(dialog), &kept);
  // ExecView hands the dialog back through `kept`; `owner` frees it on either return, so the
  // result has to be copied out before that.
  std::unique_ptr<TGroup> owner(kept);
  if (result != cmFileOpen) return false;
  *chosen = static_cast<TFileDialogs*>(kept)->chosen();
  // chosen_ is set only where Valid accepts a path, so an empty one counts as no choice.
  return !chosen->empty();
}

bool RunFolderDialog(TProgram& app, const std::string& title, int history,
                     const std::string& folder, std::string* chosen) {
  int w = 50;
  int h = 18;
  int x = std::max(0, (app.screen().Width() - w) / 2);
  auto dialog = std::make_unique<TChDirDialogs>(TRect{x, 2, w, h}, title, history, folder);
  TGroup* kept = nullptr;
  int result = app.ExecView(std::move(dialog), &kept);
  std::unique_ptr<TGroup> owner(kept);
  if (result != cmOK) return false;
  // The typed text is taken against the folder last shown, so a relative name counts from there.
  // After any result but cmOK, *chosen is left as it was.
  auto* raw = static_cast<TChDirDialogs*>(kept);
  *chosen = CleanAbsoluteIn(WithSlash(raw->folder()), raw->text());
  return true;
}
