/*
 * Installs a set of files into a locked folder so that a killed run can be brought to a settled
 * end. Begin makes a staging folder with the subfolders new and old, the Stage methods fill new,
 * and Commit hard-links replaced files into old, writes a record and renames the new files into
 * place. The record is the turning point: before it a failure only drops the staging folder, after
 * it the renames are finished or undone. RecoverBaseFolder drives the same roll and finish steps
 * from a record found on disk. It must run before Begin, because it clears staging folders by
 * prefix, whoever made them.
 */
#include "updater/base_transaction.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "support/atomic_file.h"
#include "support/fd_io.h"
#include "upkeep/folders.h"

namespace {

constexpr const char* kRecordMagic = "TZCOMMIT1";
constexpr const char* kForward = "forward";
constexpr const char* kBack = "back";
constexpr mode_t kNewBaseMode = 0644;
// Temporary files of the atomic writer and the copies, left by a killed run.
constexpr const char* kLeftoverPrefixes[] = {".tzcommit.", ".tzcopy.", ".tzini."};

// One file of the commit; had_old tells RollBack whether to restore the linked old file or delete
// the newcomer.
struct CommitEntry {
  bool had_old = false;
  std::string name;
};

// The stage is a bare folder name, and the entries keep the staging order, which is also the order
// of the renames.
struct CommitRecord {
  std::string state;
  std::string stage;
  std::vector<CommitEntry> entries;
};

// Magic, state and stage take a line each, then each file has one, such as "1 a.tzb" for a
// replaced file and "0 b.tzb" for a new one.
std::string RecordText(const CommitRecord& record) {
  std::string text = std::string(kRecordMagic) + "\n" + record.state + "\n" + record.stage + "\n";
  for (const CommitEntry& e : record.entries) {
    text += (e.had_old ? "1 " : "0 ") + e.name + "\n";
  }
  return text;
}

// Refuses the whole record at the first line out of form. Stage and file names must be plain, so
// that renames and deletions driven by the record stay within the base folder and its staging
// folder. On false, *record may be partly filled.
bool ParseRecord(const std::string& text, CommitRecord* record) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kRecordMagic) return false;
  if (!std::getline(in, record->state) || (record->state != kForward && record->state != kBack)) {
    return false;
  }
  if (!std::getline(in, record->stage) || record->stage.rfind(kStagePrefix, 0) != 0 ||
      !IsPlainFileName(record->stage)) {
    return false;
  }
  while (std::getline(in, line)) {
    // The shortest entry has three characters: the flag, a space and a name of one letter. Later
    // spaces belong to the name.
    if (line.size() < 3 || (line[0] != '0' && line[0] != '1') || line[1] != ' ') return false;
    CommitEntry e{.had_old = line[0] == '1', .name = line.substr(2)};
    if (!IsPlainFileName(e.name)) return false;
    record->entries.push_back(std::move(e));
  }
  return true;
}

// Writes the record whole under its name in the base folder (replacing one that is there).
bool WriteRecord(int base_fd, const CommitRecord& record) {
  AtomicFileWriter writer;
  const std::string text = RecordText(record);
  return writer.Begin(base_fd, ".tzcommit.") == kAtomicFileOk &&
         writer.Write(text.data(), text.size()) == kAtomicFileOk &&
         writer.Commit(kCommitRecordName, AtomicCommit::kReplace, 0600) == kAtomicFileOk;
}

bool SyncFolder(int fd) { return fsync(fd) == 0; }

UniqueFd OpenFolderAt(int parent, const std::string& name) {
  // With O_NOFOLLOW a symbolic link under this name fails to open, so a tree removal cannot be led
  // into another folder.
  return UniqueFd(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool ExistsAt(int folder, const std::string& name) {
  struct stat st;
  // The name itself is looked at, so a symbolic link without a target still counts as present.
  return fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Moves every staged file of the record into the base folder (those already moved are gone from
// the staging folder). True when all are in place and the folder is synced.
bool RollForward(int base_fd, int new_fd, const CommitRecord& record) {
  for (const CommitEntry& e : record.entries) {
    if (!ExistsAt(new_fd, e.name)) continue;
    if (renameat(new_fd, e.name.c_str(), base_fd, e.name.c_str()) != 0) return false;
  }
  // The renames must be on disk before the caller removes the record; otherwise a power loss could
  // leave a mixed set with nothing to tell of it.
  return SyncFolder(base_fd);
}

// Puts back every replaced file and removes the files that had none before.
bool RollBack(int base_fd, int old_fd, const CommitRecord& record) {
  bool ok = true;
  for (const CommitEntry& e : record.entries) {
    if (e.had_old) {
      // A link missing from old was put back by an earlier try. If the file was never replaced,
      // both names lead to the same inode: the rename then succeeds without doing anything, and
      // the spare link goes with the staging folder.
      if (ExistsAt(old_fd, e.name) &&
          renameat(old_fd, e.name.c_str(), base_fd, e.name.c_str()) != 0) {
        ok = false;
      }
    } else if (unlinkat(base_fd, e.name.c_str(), 0) != 0 && errno != ENOENT) {
      ok = false;
    }
  }
  return ok && SyncFolder(base_fd);
}

// Removes the record and then the staging folder; the record goes first, so that a run killed
// between the two finds only a stale staging folder.
bool FinishRecord(int base_fd, const std::string& stage) {
  if (unlinkat(base_fd, kCommitRecordName, 0) != 0 && errno != ENOENT) return false;
  (void)SyncFolder(base_fd);
  // The outcome is settled once the record is gone, so failures from here on are ignored;
  // RemoveLeftovers finds the folder by its prefix in a later run.
  UniqueFd stage_fd = OpenFolderAt(base_fd, stage);
  if (stage_fd.Valid()) {
    (void)RemoveTreeAt(stage_fd.Get());
    stage_fd.Reset();
    (void)unlinkat(base_fd, stage.c_str(), AT_REMOVEDIR);
  }
  return true;
}

// Appends to *text block by block, a short block marking the end; a record of exactly 4096 bytes
// takes a second read that yields 0. More than 1048576 bytes are refused, which bounds the memory
// a damaged record can take.
bool ReadRecordFile(int base_fd, std::string* text) {
  UniqueFd fd(openat(base_fd, kCommitRecordName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.Valid()) return false;
  char buffer[4096];
  for (;;) {
    const long got = ReadFull(fd.Get(), buffer, sizeof buffer);
    if (got < 0) return false;
    text->append(buffer, static_cast<std::size_t>(got));
    if (text->size() > (1u << 20)) return false;
    if (got < static_cast<long>(sizeof buffer)) return true;
  }
}

// Deletes by prefix, so the record must be dealt with first and no transaction may be staging
// here. The record itself is spared: the prefix ".tzcommit." ends in a dot that its name lacks.
void RemoveLeftovers(int base_fd) {
  // closedir also closes the descriptor given to fdopendir, so the caller's is duplicated. The
  // copy shares its read position, hence the rewinddir.
  const int copy = fcntl(base_fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return;
  DIR* dir = fdopendir(copy);
  if (dir == nullptr) {
    close(copy);
    return;
  }
  rewinddir(dir);
  // Names are gathered first and deleted after closedir, so that the listing does not change while
  // it is read.
  std::vector<std::string> stages;
  std::vector<std::string> files;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.rfind(kStagePrefix, 0) == 0) stages.push_back(name);
    for (const char* prefix : kLeftoverPrefixes) {
      if (name.rfind(prefix, 0) == 0) files.push_back(name);
    }
  }
  closedir(dir);
  for (const std::string& name : files) {
    struct stat st;
    if (fstatat(base_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode)) {
      (void)unlinkat(base_fd, name.c_str(), 0);
    }
  }
  for (const std::string& name : stages) {
    UniqueFd fd = OpenFolderAt(base_fd, name);
    if (!fd.Valid()) continue;
    (void)RemoveTreeAt(fd.Get());
    fd.Reset();
    (void)unlinkat(base_fd, name.c_str(), AT_REMOVEDIR);
  }
}

// Makes a folder with a fresh name "<prefix>XXXXXX" in `parent`, mode 0700.
int MakeFreshFolder(int parent, const std::string& prefix, std::string* name) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // Only a name already taken leads to another draw; other errors of mkdirat end the search at
  // once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return EIO;
    std::string candidate = prefix;
    // There are 62 letters besides the closing zero, so a byte of 63 gives index 1, "B".
    for (unsigned char r : random) candidate += kLetters[r % (sizeof kLetters - 1)];
    if (mkdirat(parent, candidate.c_str(), 0700) == 0) {
      *name = candidate;
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

}  // namespace

// A newline would split an entry of the commit record in two, and a zero byte would cut the name
// short in system calls.
bool IsPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\n') == std::string::npos && name.find('\0') == std::string::npos;
}

int BaseFolderLock::Lock(const std::string& folder, int wait_ms) {
  Unlock();
  fd_.Reset(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd_.Valid()) {
    error_ = errno;
    return kLockFailed;
  }
  const int rc = lock_.Acquire(fd_.Get(), kBaseLockName, LockMode::kExclusive, wait_ms);
  if (rc != kLockOk) {
    // The error is saved and only the folder closed; calling Unlock here would set error_ back to
    // 0.
    error_ = lock_.Error();
    fd_.Reset();
    return rc;
  }
  path_ = folder;
  return kLockOk;
}

void BaseFolderLock::Unlock() {
  lock_.Release();
  fd_.Reset();
  error_ = 0;
}

// May be repeated after kBaseTxUnfinished, since both directions pass over files that were already
// moved.
int RecoverBaseFolder(int base_fd) {
  if (ExistsAt(base_fd, kCommitRecordName)) {
    std::string text;
    CommitRecord record;
    // Returns before RemoveLeftovers, because the staging folder may still hold the files that the
    // record was about.
    if (!ReadRecordFile(base_fd, &text) || !ParseRecord(text, &record)) return kBaseTxRecordBad;
    UniqueFd stage_fd = OpenFolderAt(base_fd, record.stage);
    UniqueFd new_fd = stage_fd.Valid() ? OpenFolderAt(stage_fd.Get(), "new") : UniqueFd();
    UniqueFd old_fd = stage_fd.Valid() ? OpenFolderAt(stage_fd.Get(), "old") : UniqueFd();
    bool done;
    if (record.state == kForward) {
      // Without the staging folder every file was already moved.
      done = !new_fd.Valid() ? SyncFolder(base_fd) : RollForward(base_fd, new_fd.Get(), record);
    } else {
      // Undoing needs the links in old; when that folder cannot be opened, the record is kept.
      done = old_fd.Valid() && RollBack(base_fd, old_fd.Get(), record);
    }
    if (!done || !FinishRecord(base_fd, record.stage)) return kBaseTxUnfinished;
  }
  RemoveLeftovers(base_fd);
  return kBaseTxOk;
}

BaseTransaction::~BaseTransaction() { Abandon(); }

int BaseTransaction::Begin(int base_fd, const std::string& base_path) {
  // Drops the staging of an earlier Begin while base_fd_ and stage_name_ still point to it. The
  // new base_fd is borrowed and is not closed here.
  Abandon();
  error_ = 0;
  base_fd_ = base_fd;
  base_path_ = base_path;
  if (MakeFreshFolder(base_fd, kStagePrefix, &stage_name_) != 0) return Failed(kBaseTxStageFailed);
  stage_fd_ = OpenFolderAt(base_fd, stage_name_);
  if (!stage_fd_.Valid() || mkdirat(stage_fd_.Get(), "new", 0700) != 0 ||
      mkdirat(stage_fd_.Get(), "old", 0700) != 0) {
    return AbandonFailed(kBaseTxStageFailed);
  }
  new_fd_ = OpenFolderAt(stage_fd_.Get(), "new");
  old_fd_ = OpenFolderAt(stage_fd_.Get(), "old");
  if (!new_fd_.Valid() || !old_fd_.Valid()) {
    return AbandonFailed(kBaseTxStageFailed);
  }
  return kBaseTxOk;
}

int BaseTransaction::StageBytes(const std::string& name, std::string_view bytes) {
  if (!IsPlainFileName(name)) return kBaseTxBadName;
  if (!new_fd_.Valid()) return Failed(kBaseTxStageFailed);
  // Removing an earlier file of this name lets O_EXCL succeed and moves the name to the end of the
  // order.
  Unstage(name);
  UniqueFd out(openat(new_fd_.Get(), name.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.Valid()) return Failed(kBaseTxStageFailed);
  names_.push_back(name);
  if (WriteAll(out.Get(), bytes.data(), bytes.size()) != 0) return Failed(kBaseTxStageFailed);
  // The installed file's mode and owner stay; a new base is readable by the scanners' users.
  struct stat old;
  if (fstatat(base_fd_, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode)) {
    // Ordinary users generally may not give files away, so a refused fchown counts only for root.
    // The mode follows the owner because a change of owner can clear the setuid and setgid bits.
    if (fchown(out.Get(), old.st_uid, old.st_gid) != 0 && geteuid() == 0) {
      return Failed(kBaseTxStageFailed);
    }
    if (fchmod(out.Get(), old.st_mode & 07777) != 0) return Failed(kBaseTxStageFailed);
  } else if (fchmod(out.Get(), kNewBaseMode) != 0) {
    return Failed(kBaseTxStageFailed);
  }
  // The data is made durable for all staged files at once, by the commit.
  if (out.Close() != 0) return Failed(kBaseTxStageFailed);
  return kBaseTxOk;
}

int BaseTransaction::StageCopy(const std::string& source, const std::string& name,
                               bool* source_missing) {
  if (source_missing != nullptr) *source_missing = false;
  if (!IsPlainFileName(name)) return kBaseTxBadName;
  // O_NONBLOCK keeps the open from hanging on a FIFO, and fstat then lets only regular files
  // through. A folder, device or symbolic link is reported as missing, just like an absent file.
  UniqueFd in(open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  struct stat st;
  if (!in.Valid() || fstat(in.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    if (source_missing != nullptr) *source_missing = true;
    return Failed(kBaseTxStageFailed);
  }
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(st.st_size));
  const long got = ReadFull(in.Get(), bytes.data(), bytes.size());
  if (got < 0) return Failed(kBaseTxStageFailed);
  // A source that shrank since fstat is staged at the length read; one that grew is cut at the
  // size seen then.
  bytes.resize(static_cast<std::size_t>(got));
  return StageBytes(name, bytes);
}

void BaseTransaction::Unstage(const std::string& name) {
  auto it = std::find(names_.begin(), names_.end(), name);
  if (it == names_.end()) return;
  names_.erase(it);
  if (new_fd_.Valid()) (void)unlinkat(new_fd_.Get(), name.c_str(), 0);
}

std::string BaseTransaction::StagedPath(const std::string& name) const {
  // Both "/b" and "/b/" give "/b/<stage>/new/k.tzb" for the name "k.tzb".
  std::string path = base_path_;
  if (path.empty() || path.back() != '/') path += '/';
  return path + stage_name_ + "/new/" + name;
}

bool BaseTransaction::IsStaged(const std::string& name) const {
  return std::find(names_.begin(), names_.end(), name) != names_.end();
}

int BaseTransaction::Commit() {
  if (!new_fd_.Valid()) return Failed(kBaseTxCommitFailed);
  CommitRecord record{.state = kForward, .stage = stage_name_, .entries = {}};
  for (const std::string& name : names_) {
    CommitEntry e{.had_old = false, .name = name};
    struct stat st;
    if (fstatat(base_fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (!S_ISREG(st.st_mode)) {
        return AbandonFailed(kBaseTxCommitFailed);
      }
      // The link keeps the old inode alive once a rename takes its name, without copying data.
      // Hard links need a single file system, which holds as the staging folder lies inside the
      // base folder.
      if (linkat(base_fd_, name.c_str(), old_fd_.Get(), name.c_str(), 0) != 0) {
        return AbandonFailed(kBaseTxCommitFailed);
      }
      e.had_old = true;
    }
    record.entries.push_back(std::move(e));
  }
  // The staged files and the links aside are durable before the record says to use them: one
  // sync of the file system costs less than one per file.
  if (syncfs(base_fd_) != 0 || !SyncFolder(new_fd_.Get()) || !SyncFolder(old_fd_.Get()) ||
      !SyncFolder(stage_fd_.Get()) || !WriteRecord(base_fd_, record)) {
    return AbandonFailed(kBaseTxCommitFailed);
  }
  int result = kBaseTxOk;
  if (!RollForward(base_fd_, new_fd_.Get(), record)) {
    error_ = errno;
    // Undo: the record first says so, so that a run killed while undoing finishes the undoing.
    record.state = kBack;
    if (WriteRecord(base_fd_, record) && RollBack(base_fd_, old_fd_.Get(), record)) {
      result = kBaseTxCommitFailed;
    } else {
      record.state = kForward;
      if (!WriteRecord(base_fd_, record) || !RollForward(base_fd_, new_fd_.Get(), record)) {
        // The record stays: the next run ends the commit one way or the other.
        new_fd_.Reset();
        old_fd_.Reset();
        stage_fd_.Reset();
        names_.clear();
        return kBaseTxUnfinished;
      }
    }
  }
  new_fd_.Reset();
  old_fd_.Reset();
  stage_fd_.Reset();
  if (!FinishRecord(base_fd_, stage_name_)) {
    names_.clear();
    // A completed commit stays a success even if its record could not be removed: the next
    // recovery finds nothing left to move. An undone commit is reported as unfinished, since its
    // record still asks for the undoing.
    return result == kBaseTxOk ? kBaseTxOk : kBaseTxUnfinished;
  }
  stage_name_.clear();
  names_.clear();
  return result;
}

int BaseTransaction::Failed(int code) {
  // Keeps the first error, so that later failures do not hide the cause.
  if (error_ == 0) error_ = errno;
  return code;
}

int BaseTransaction::AbandonFailed(int code) {
  // errno is saved first, because the system calls in Abandon may overwrite it.
  Failed(code);
  Abandon();
  return code;
}

void BaseTransaction::Abandon() {
  new_fd_.Reset();
  old_fd_.Reset();
  // An unfinished commit has already closed this handle, so the destructor leaves the folder that
  // the next recovery needs.
  if (stage_fd_.Valid()) {
    (void)RemoveTreeAt(stage_fd_.Get());
    stage_fd_.Reset();
    (void)unlinkat(base_fd_, stage_name_.c_str(), AT_REMOVEDIR);
  }
  stage_name_.clear();
  names_.clear();
}
