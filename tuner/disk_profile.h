// The profile files the editor read or wrote, as they were on disk when it last did so:
// a save over a file that another program (another editor) changed since is told first. And the
// texts of loads and searches that a person must see once the screen is up.
#pragma once

#include <cstdio>
#include <string>

// The answers of the changed-on-disk box.
constexpr int cmReloadProfile = 4301;
constexpr int cmOverwriteProfile = 4302;

// Remembers the state on disk now (which file, and its text) of `path` (absolute), a file the
// editor has just read or written. Every file remembered stays so for the run.
void RememberProfileOnDisk(const std::string& path);

// True when `path` was remembered and its text is no longer what it was then: written, replaced
// by another text or removed since by someone else. A new time stamp, mode or inode with the
// same text is no change. False for a path never remembered.
[[nodiscard]] bool ProfileChangedOnDisk(const std::string& path);

// Asks what to do with the profile `path` that changed on disk since it was loaded: returns
// cmReloadProfile, cmOverwriteProfile or cmCancel (also for Esc and Enter: the focus starts on
// Cancel).
[[nodiscard]] int AskChangedOnDisk(const std::string& path);

// Why root may not write the profile `path` (absolute): a link on the way to it that lies in a
// folder another user may change (the user could point it anywhere), or a last link that leads
// nowhere (a new file would be made where the link's owner chose). Empty when nothing stands in
// the way, and always for a user other than root, whom the system itself keeps to their files.
[[nodiscard]] std::string RootWriteProblem(const std::string& path);

// Whether root writes `path` (absolute) into a folder another user may change: the name is then
// replaced, never written through (a link put there in the meantime is not followed).
[[nodiscard]] bool RootWritesInUsersFolder(const std::string& path);

// The first folder on the way to the folder `path` (absolute, its missing end left out) that
// someone other than root may change (add, remove or rename names in it, a user's name on the way
// included); empty when there is none, or when something on the way is no folder (making the
// folder then fails with its own message). Root makes no files there for itself.
[[nodiscard]] std::string FolderOthersMayChange(const std::string& path);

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
