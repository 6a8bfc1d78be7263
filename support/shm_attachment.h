// The owners of System V shared memory: ShmAttachment, one attachment of a segment to this
// process, detached when the owner ends (the segment itself stays); ShmSegment, a segment this
// process made, removed when the owner ends.
#pragma once

#include <sys/types.h>

class ShmAttachment {
 public:
  ShmAttachment() = default;
  ~ShmAttachment() { (void)Detach(); }
  ShmAttachment(const ShmAttachment&) = delete;
  ShmAttachment& operator=(const ShmAttachment&) = delete;
  ShmAttachment(ShmAttachment&& other) noexcept;
  // Detaches what is held first, then takes over `other`'s attachment.
  ShmAttachment& operator=(ShmAttachment&& other) noexcept;

  // Attaches the segment `id` at an address the system picks, with shmat's `flags` (0 for read
  // and write, SHM_RDONLY for reading); what was held before is detached first. Returns 0, or the
  // errno of shmat (nothing is then held).
  [[nodiscard]] int Attach(int id, int flags);
  // The first byte of the segment in this process, or null when nothing is attached.
  void* Get() const { return address_; }
  // True while attached.
  bool Attached() const { return address_ != nullptr; }
  // Detaches now. Returns 0 (also when nothing was attached), or the errno of shmdt; nothing is
  // held afterwards either way.
  [[nodiscard]] int Detach();

 private:
  void* address_ = nullptr;
};

// ShmSegment: a move-only owner of a segment this process made, removed when the owner ends unless
// someone took it first. The segment is known by its id, never by its key alone, and removed only
// while that id names a segment this process created as this user: once ours is gone, another
// process's segment may come to hold the same key.
class ShmSegment {
 public:
  ShmSegment() = default;
  ~ShmSegment() { Remove(); }
  ShmSegment(const ShmSegment&) = delete;
  ShmSegment& operator=(const ShmSegment&) = delete;
  ShmSegment(ShmSegment&& other) noexcept;
  // Removes what is held first, then takes over `other`'s segment.
  ShmSegment& operator=(ShmSegment&& other) noexcept;

  // Takes charge of the segment now under `key` (what was held before is removed first); holds
  // nothing when there is none.
  void HoldKey(key_t key);
  // True while `key` still names the segment held and this process made it: nobody has taken it
  // and put something else there.
  [[nodiscard]] bool StillUnder(key_t key) const;
  // Removes the segment held when this process made it as this user; holds nothing afterwards.
  void Remove();

 private:
  int id_ = -1;
};
