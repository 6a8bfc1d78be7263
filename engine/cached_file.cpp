#include "engine/cached_file.h"

#include <cstring>

#include "engine/host_memory.h"

namespace {

struct PageDescriptor {
  std::uint32_t start;  // a multiple of kCachePageSize; bit 0 is the dirty flag
  CachedFile* owner;    // null for a free page
  std::uint8_t* data;
  std::uint32_t valid;  // bytes of the page that hold the file's data
  PageDescriptor* next;
  PageDescriptor* previous;
};

// The cache block: the list ends, the descriptors, then the pages.
struct PageCache {
  PageDescriptor* head;  // most recently used
  PageDescriptor* tail;  // least recently used; free pages gather here
  PageDescriptor descriptors[kCachePageCount];
};

PageCache* g_cache = nullptr;

constexpr std::uint32_t kDirty = 1;
constexpr std::uint32_t kForWriting = 1;

std::uint32_t PageStart(const PageDescriptor* d) { return d->start & ~kDirty; }
bool IsDirty(const PageDescriptor* d) { return (d->start & kDirty) != 0; }

bool CreateCache() {
  if (g_cache != nullptr) return true;
  std::uint32_t bytes = sizeof(PageCache) + kCachePageCount * kCachePageSize;
  auto* block = static_cast<std::uint8_t*>(HostAllocInternal(bytes));
  if (block == nullptr) return false;
  std::memset(block, 0, bytes);
  auto* cache = reinterpret_cast<PageCache*>(block);
  std::uint8_t* pages = block + sizeof(PageCache);
  for (std::uint32_t i = 0; i < kCachePageCount; ++i) {
    PageDescriptor& d = cache->descriptors[i];
    d.data = pages + i * kCachePageSize;
    d.previous = i > 0 ? &cache->descriptors[i - 1] : nullptr;
    d.next = i + 1 < kCachePageCount ? &cache->descriptors[i + 1] : nullptr;
  }
  cache->head = &cache->descriptors[0];
  cache->tail = &cache->descriptors[kCachePageCount - 1];
  g_cache = cache;
  return true;
}

void Unlink(PageDescriptor* d) {
  if (d->previous != nullptr) {
    d->previous->next = d->next;
  } else {
    g_cache->head = d->next;
  }
  if (d->next != nullptr) {
    d->next->previous = d->previous;
  } else {
    g_cache->tail = d->previous;
  }
  d->next = d->previous = nullptr;
}

void MoveToHead(PageDescriptor* d) {
  if (g_cache->head == d) return;
  Unlink(d);
  d->next = g_cache->head;
  if (g_cache->head != nullptr) g_cache->head->previous = d;
  g_cache->head = d;
  if (g_cache->tail == nullptr) g_cache->tail = d;
}

void MoveToTail(PageDescriptor* d) {
  if (g_cache->tail == d) return;
  Unlink(d);
  d->previous = g_cache->tail;
  if (g_cache->tail != nullptr) g_cache->tail->next = d;
  g_cache->tail = d;
  if (g_cache->head == nullptr) g_cache->head = d;
}

void Release(PageDescriptor* d) {
  d->owner = nullptr;
  d->start = 0;
  d->valid = 0;
  MoveToTail(d);
}

bool Valid(const CachedFile* file) {
  return file != nullptr && file != CachedNoFile() && file->tag == kCachedFileTag &&
         HostFileValid(file->host);
}

// Writes the dirty page `d` back to its owner: the bytes below the owner's size.
bool WriteBack(PageDescriptor* d) {
  CachedFile* owner = d->owner;
  std::uint32_t start = PageStart(d);
  if (owner->open == 0) return false;
  std::uint32_t count = owner->size - start < kCachePageSize ? owner->size - start : kCachePageSize;
  if (HostFileSeek(owner->host, static_cast<std::int32_t>(start), nullptr, kHostSeekSet) != start) {
    return false;
  }
  std::uint32_t written = 0;
  return HostFileWrite(owner->host, d->data, count, &written, nullptr) == 1 && written == count;
}

// The bytes of `file`'s page that starts at `offset` (a page start; bit 0 set: wanted for writing),
// with their valid count.
std::uint8_t* GetPage(CachedFile* file, std::uint32_t offset, std::uint32_t* valid) {
  if (g_cache == nullptr) return nullptr;
  const bool for_writing = (offset & kForWriting) != 0;
  const std::uint32_t start = offset & ~(kCachePageSize - 1);
  PageDescriptor* found = nullptr;
  bool hit = false;
  for (PageDescriptor* d = g_cache->head; d != nullptr; d = d->next) {
    if (d->owner == nullptr) {
      found = d;
      break;
    }
    if (d->owner == file && PageStart(d) == start) {
      found = d;
      hit = true;
      break;
    }
  }
  if (found == nullptr) found = g_cache->tail;
  MoveToHead(found);

  if (!hit) {
    if (found->owner != nullptr && IsDirty(found) && PageStart(found) < found->owner->size) {
      if (!WriteBack(found)) return nullptr;
    }
    found->owner = file;
    found->start = start;
    found->valid = 0;
    if (file->open == 0) {
      if (!for_writing) {
        Release(found);
        return nullptr;
      }
    } else if (start < file->size) {
      // Only pages that hold data of the file are read: the host file is never positioned past
      // its end (which would extend it).
      std::uint32_t got = 0;
      bool read_ok = HostFileSeek(file->host, static_cast<std::int32_t>(start), nullptr,
                                  kHostSeekSet) == start &&
                     HostFileRead(file->host, found->data, kCachePageSize, &got, nullptr) == 1;
      if (!read_ok && !for_writing) {
        Release(found);
        return nullptr;
      }
      found->valid = read_ok ? got : 0;
    }
    // What the host did not fill reads as zero bytes, never as another file's data.
    std::memset(found->data + found->valid, 0, kCachePageSize - found->valid);
  }
  if (for_writing) {
    found->start |= kDirty;
    found->valid = kCachePageSize;
  }
  *valid = found->valid;
  return found->data;
}

// Writes back the dirty pages of `file` that lie below its size; releases them when asked, and
// always releases pages at or beyond the size. True when every write-back succeeded.
bool FlushFile(CachedFile* file, bool release) {
  if (g_cache == nullptr) return true;
  bool ok = true;
  PageDescriptor* d = g_cache->head;
  while (d != nullptr && d->owner != nullptr) {
    PageDescriptor* next = d->next;
    if (d->owner == file) {
      bool below_size = PageStart(d) < file->size;
      if (below_size && IsDirty(d)) {
        if (ok && WriteBack(d)) {
          d->start &= ~kDirty;
        } else {
          ok = false;
        }
      }
      if (release || !below_size) Release(d);
    }
    d = next;
  }
  return ok;
}

CachedFile* NewCachedFile(HostFileHandle host) {
  auto* file = static_cast<CachedFile*>(HostAllocInternal(sizeof(CachedFile)));
  if (file == nullptr) return CachedNoFile();
  std::memset(file, 0, sizeof *file);
  file->host = host;
  file->open = 1;
  file->size = HostFileSize(host, nullptr);
  file->tag = kCachedFileTag;
  return file;
}

}  // namespace

CachedFile* CachedFileOpen(const char* name, std::uint32_t access, std::uint32_t share,
                           void* security, std::uint32_t disposition, std::uint32_t attributes,
                           void* template_file) {
  if (!CreateCache()) return CachedNoFile();
  HostFileHandle host = HostFileOpen(name, access | kHostAccessRead, share, security, disposition,
                                     attributes, template_file);
  if (!HostFileValid(host)) return CachedNoFile();
  CachedFile* file = NewCachedFile(host);
  if (file == CachedNoFile()) HostFileClose(host);
  return file;
}

CachedFile* CachedFileOpenImage(const void* data, std::uint32_t size) {
  if (!CreateCache()) return CachedNoFile();
  HostFileHandle host = HostFileOpenImage(data, size);
  if (!HostFileValid(host)) return CachedNoFile();
  CachedFile* file = NewCachedFile(host);
  if (file == CachedNoFile()) HostFileClose(host);
  return file;
}

std::int32_t CachedFileClose(CachedFile* file) {
  if (!Valid(file)) return 0;
  bool ok = FlushFile(file, true);
  if (file->size_changed != 0) {
    ok = HostFileSeek(file->host, static_cast<std::int32_t>(file->size), nullptr, kHostSeekSet) ==
             file->size &&
         ok;
    ok = HostFileSetEnd(file->host) == 1 && ok;
  }
  ok = HostFileClose(file->host) == 1 && ok;
  file->open = 0;
  file->tag = 0;
  file->host = nullptr;
  HostFreeInternal(file);
  return ok ? 1 : 0;
}

std::int32_t CachedFileRead(CachedFile* file, void* buffer, std::uint32_t count,
                            std::uint32_t* bytes_read, void* /*ignored*/) {
  if (bytes_read != nullptr) *bytes_read = 0;
  if (!Valid(file) || (buffer == nullptr && count != 0)) return 0;
  if (file->position >= file->size) return 1;
  if (count > file->size - file->position) count = file->size - file->position;
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::uint32_t done = 0;
  while (done < count) {
    std::uint32_t valid = 0;
    std::uint8_t* page = GetPage(file, file->position & ~(kCachePageSize - 1), &valid);
    if (page == nullptr) return 0;
    std::uint32_t offset = file->position % kCachePageSize;
    if (offset >= valid) break;
    std::uint32_t piece = valid - offset < count - done ? valid - offset : count - done;
    std::memcpy(out + done, page + offset, piece);
    file->position += piece;
    done += piece;
    if (bytes_read != nullptr) *bytes_read = done;
  }
  return 1;
}

std::int32_t CachedFileWrite(CachedFile* file, const void* data, std::uint32_t count,
                             std::uint32_t* bytes_written, void* /*ignored*/) {
  if (bytes_written != nullptr) *bytes_written = 0;
  if (!Valid(file) || (data == nullptr && count != 0)) return 0;
  // A write that would carry the position past 4 GB - 1 is refused whole.
  if (count > 0xFFFFFFFFu - file->position) return 0;
  const auto* in = static_cast<const std::uint8_t*>(data);
  std::uint32_t done = 0;
  while (done < count) {
    std::uint32_t valid = 0;
    std::uint8_t* page =
        GetPage(file, (file->position & ~(kCachePageSize - 1)) | kForWriting, &valid);
    if (page == nullptr) return 0;
    std::uint32_t offset = file->position % kCachePageSize;
    std::uint32_t piece =
        kCachePageSize - offset < count - done ? kCachePageSize - offset : count - done;
    std::memcpy(page + offset, in + done, piece);
    file->position += piece;
    done += piece;
    if (bytes_written != nullptr) *bytes_written = done;
    if (file->position > file->size) {
      file->size = file->position;
      file->size_changed = 1;
    }
  }
  // The first write on a handle goes to the host at once, so that a file that cannot be written
  // is known at the first write and not only at close.
  if (file->first_write_flushed == 0) {
    file->first_write_flushed = 1;
    if (!FlushFile(file, false)) {
      if (bytes_written != nullptr) *bytes_written = 0;
      return 0;
    }
  }
  return 1;
}

std::uint32_t CachedFileSeek(CachedFile* file, std::int32_t distance, std::int32_t* /*ignored*/,
                             std::uint32_t method) {
  if (!Valid(file)) return kCachedFileFailed;
  std::int64_t target = 0;
  switch (method) {
    case 0:
      if (distance < 0) return kCachedFileFailed;
      target = distance;
      break;
    case 1:
      target = static_cast<std::int64_t>(file->position) + distance;
      break;
    case 2:
      target = static_cast<std::int64_t>(file->size) + distance;
      break;
    default:
      return kCachedFileFailed;
  }
  // 0xFFFFFFFF is the failure value, so it cannot be a position either.
  if (target < 0 || target >= 0xFFFFFFFFll) return kCachedFileFailed;
  file->position = static_cast<std::uint32_t>(target);
  return file->position;
}

namespace {

// After the size went down to `file->size`, the cached bytes past it belong to no file any more:
// they are cleared, so that a later extension reads zero bytes there.
void ClearPastSize(CachedFile* file) {
  if (g_cache == nullptr) return;
  for (PageDescriptor* d = g_cache->head; d != nullptr && d->owner != nullptr; d = d->next) {
    if (d->owner != file) continue;
    std::uint32_t start = PageStart(d);
    if (start < file->size && file->size - start < kCachePageSize) {
      std::uint32_t keep = file->size - start;
      std::memset(d->data + keep, 0, kCachePageSize - keep);
      if (d->valid > keep && !IsDirty(d)) d->valid = keep;
    }
  }
}

}  // namespace

std::int32_t CachedFileSetEnd(CachedFile* file) {
  if (!Valid(file)) return 0;
  file->size = file->position;
  ClearPastSize(file);
  bool ok = FlushFile(file, false);
  ok = HostFileSeek(file->host, static_cast<std::int32_t>(file->size), nullptr, kHostSeekSet) ==
           file->size &&
       ok;
  ok = HostFileSetEnd(file->host) == 1 && ok;
  return ok ? 1 : 0;
}

std::uint32_t CachedFileSize(CachedFile* file) {
  if (!Valid(file)) return kCachedFileFailed;
  return file->size;
}

std::int32_t CachedFileFlush(CachedFile* file) {
  if (!Valid(file)) return 0;
  return FlushFile(file, false) ? 1 : 0;
}

std::int32_t CachedFileDelete(const char* name) { return HostFileDelete(name); }

void FreePageCache() {
  HostFreeInternal(g_cache);
  g_cache = nullptr;
}
