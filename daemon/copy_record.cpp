/*
 * Lets processes that share one mapping find each other's file copies without taking a lock.
 * Remember takes a slot from a shared counter and fills it between two stores to the slot's
 * sequence word. Has walks the slots, takes a private copy of a likely one, rechecks the word and
 * only then asks the file system about the copy. With a null table, Has answers false and Remember
 * does nothing.
 */
#include "daemon/copy_record.h"

#include <atomic>
#include <cstring>

namespace {

// FNV-1a of the folder's key.
std::uint64_t KeyHash(const std::string& key) {
  std::uint64_t hash = 14695981039346656037ull;
  // Read as unsigned char: a signed byte of 0x80 or more would spread its sign over the upper bits
  // of the hash.
  for (unsigned char c : key) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

}  // namespace

// Holds the path itself, not a pointer, which would mean nothing in another process.
struct SharedCopyRecord::Entry {
  std::uint32_t sequence;  // even: whole (0: never written); odd: being written
  std::uint64_t folder;
  std::uint64_t device;
  std::uint64_t inode;
  std::int64_t size;
  std::int64_t mtime_sec;
  std::int64_t mtime_nsec;
  std::int64_t ctime_sec;
  std::int64_t ctime_nsec;
  std::uint64_t copy_device;
  std::uint64_t copy_inode;
  char path[kPathMax];
};

struct SharedCopyRecord::Table {
  std::uint32_t next;
  Entry entries[kEntries];
};

namespace {

std::uint32_t LoadWord(const std::uint32_t& value) {
  return std::atomic_ref<std::uint32_t>(const_cast<std::uint32_t&>(value))
      .load(std::memory_order_acquire);
}

void StoreWord(std::uint32_t& value, std::uint32_t to) {
  std::atomic_ref<std::uint32_t>(value).store(to, std::memory_order_release);
}

template <typename E>
bool SameSource(const E& e, std::uint64_t folder, const struct stat& st) {
  return e.folder == folder && e.device == static_cast<std::uint64_t>(st.st_dev) &&
         e.inode == static_cast<std::uint64_t>(st.st_ino) &&
         e.size == static_cast<std::int64_t>(st.st_size) && e.mtime_sec == st.st_mtim.tv_sec &&
         e.mtime_nsec == st.st_mtim.tv_nsec && e.ctime_sec == st.st_ctim.tv_sec &&
         e.ctime_nsec == st.st_ctim.tv_nsec;
}

}  // namespace

int SharedCopyRecord::Map() { return mapping_.Map(sizeof(Table)); }

SharedCopyRecord::Table* SharedCopyRecord::table() const {
  return static_cast<Table*>(mapping_.Get());
}

bool SharedCopyRecord::Has(const std::string& folder, const struct stat& source) const {
  const Table* t = table();
  if (t == nullptr) return false;
  const std::uint64_t key = KeyHash(folder);
  for (const Entry& shared : t->entries) {
    const std::uint32_t before = LoadWord(shared.sequence);
    // A cheap first test on the live slot, which may be changing; the answer counts only once
    // repeated on the private copy.
    if (before == 0 || (before & 1u) != 0 || !SameSource(shared, key, source)) continue;
    Entry e;
    std::memcpy(&e, &shared, sizeof e);
    // Keeps the reads of the copy ahead of the second load of the sequence; otherwise a torn entry
    // could pass as whole.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (LoadWord(shared.sequence) != before) continue;
    if (!SameSource(e, key, source)) continue;
    e.path[kPathMax - 1] = '\0';
    // The copy is still there, the file that was made.
    struct stat copy;
    if (lstat(e.path, &copy) == 0 && S_ISREG(copy.st_mode) &&
        static_cast<std::uint64_t>(copy.st_dev) == e.copy_device &&
        static_cast<std::uint64_t>(copy.st_ino) == e.copy_inode && copy.st_size == source.st_size) {
      return true;
    }
  }
  return false;
}

void SharedCopyRecord::Remember(const std::string& folder, const struct stat& source,
                                const std::string& path) {
  Table* t = table();
  // The terminator must fit too: 1023 characters are kept, 1024 are not.
  if (t == nullptr || path.size() >= kPathMax) return;
  struct stat copy;
  if (lstat(path.c_str(), &copy) != 0 || !S_ISREG(copy.st_mode)) return;
  // The counter is only ever stepped, so calls 0 and 256 both get slot 0.
  const std::uint32_t slot =
      std::atomic_ref<std::uint32_t>(t->next).fetch_add(1, std::memory_order_relaxed) % kEntries;
  Entry& e = t->entries[slot];
  const std::uint32_t sequence = LoadWord(e.sequence);
  // A fresh slot goes 0, 1, 2. One left at 3 by a killed writer stays 3 here and ends at 4, whole
  // again.
  StoreWord(e.sequence, sequence | 1u);
  std::atomic_thread_fence(std::memory_order_release);
  e.folder = KeyHash(folder);
  e.device = static_cast<std::uint64_t>(source.st_dev);
  e.inode = static_cast<std::uint64_t>(source.st_ino);
  e.size = static_cast<std::int64_t>(source.st_size);
  e.mtime_sec = source.st_mtim.tv_sec;
  e.mtime_nsec = source.st_mtim.tv_nsec;
  e.ctime_sec = source.st_ctim.tv_sec;
  e.ctime_nsec = source.st_ctim.tv_nsec;
  e.copy_device = static_cast<std::uint64_t>(copy.st_dev);
  e.copy_inode = static_cast<std::uint64_t>(copy.st_ino);
  std::memcpy(e.path, path.c_str(), path.size() + 1);
  StoreWord(e.sequence, (sequence | 1u) + 1u);
}
