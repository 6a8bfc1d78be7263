// ShmAttachment: a move-only owner of one attachment of a System V shared memory segment to this
// process, detached when the owner ends (the segment itself stays; removing it is its maker's
// business).
#pragma once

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
