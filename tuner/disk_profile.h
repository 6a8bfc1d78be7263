// The profile file the editor edits, as it was on disk when the editor last loaded or saved it:
// a save over a file that another program (another editor) changed since is told first. And the
// texts of loads and searches that a person must see once the screen is up.
#pragma once

#include <cstdio>
#include <string>

// The answers of the changed-on-disk box.
constexpr int cmReloadProfile = 4301;
constexpr int cmOverwriteProfile = 4302;

// Remembers `path` (absolute) as the file being edited, with its state on disk now.
void RememberProfileOnDisk(const std::string& path);

// True when `path` is the file remembered and it is no longer as it was then: written, replaced or
// removed since by someone else. False for any other path.
[[nodiscard]] bool ProfileChangedOnDisk(const std::string& path);

// Asks what to do with the profile `path` that changed on disk since it was loaded: returns
// cmReloadProfile, cmOverwriteProfile or cmCancel (also for Esc).
[[nodiscard]] int AskChangedOnDisk(const std::string& path);

// Why a profile read ended with `rc` (a ReadProfile result) is not shown: empty for a read (0, 16)
// and for a profile that is not there (4); else a message naming `path` and the reason.
[[nodiscard]] std::string ProfileLoadProblem(int rc, const std::string& path);

// Collects the configuration search's notices (the files it passes over and why) for a box, so
// that nothing is written to the terminal under the screen.
class SearchNotices {
 public:
  SearchNotices();
  ~SearchNotices();
  SearchNotices(const SearchNotices&) = delete;
  SearchNotices& operator=(const SearchNotices&) = delete;
  // The stream to hand to the search; null when it cannot be made (nothing is then collected).
  [[nodiscard]] std::FILE* stream() const { return stream_; }
  // The notices collected so far, and the collection starts anew.
  [[nodiscard]] std::string Take();

 private:
  std::FILE* stream_ = nullptr;
  char* text_ = nullptr;
  std::size_t size_ = 0;
};
