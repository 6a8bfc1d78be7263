// EffectiveIds: a scoped change of the process's effective user, group and supplementary groups,
// undone when the owner ends. Only the effective ids change (the file-system ids follow them); the
// real and saved ids stay as they are, so that a process whose saved user id is root can take on
// another user's rights for a while and come back. Whatever ids and groups were in force before
// are put back whole, the groups included.
#pragma once

#include <sys/types.h>

#include <vector>

class EffectiveIds {
 public:
  EffectiveIds() = default;
  ~EffectiveIds() { Restore(); }
  EffectiveIds(const EffectiveIds&) = delete;
  EffectiveIds& operator=(const EffectiveIds&) = delete;

  // Takes on `groups`, the group `gid` and the user `uid`, in that order (with root's effective
  // id first when the process does not hold it, for only root may set groups), remembering what
  // was in force. Returns 0, or the errno of the step that failed; what was taken is then given
  // back. A second Take before Restore gives EBUSY.
  [[nodiscard]] int Take(uid_t uid, gid_t gid, const std::vector<gid_t>& groups);
  // Puts back the ids and groups in force before Take; does nothing when nothing was taken.
  void Restore();
  // True between a successful Take and Restore.
  [[nodiscard]] bool Taken() const { return taken_; }

 private:
  bool taken_ = false;
  uid_t euid_ = 0;
  gid_t egid_ = 0;
  std::vector<gid_t> groups_;
};
