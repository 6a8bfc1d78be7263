#include "support/effective_ids.h"

#include <errno.h>
#include <grp.h>
#include <unistd.h>

namespace {

// Sets the groups, group and user in that order, with root's effective id taken first when the
// process does not hold it. Returns 0 or the errno of the step that failed.
int SetIds(uid_t uid, gid_t gid, const std::vector<gid_t>& groups) {
  if (geteuid() != 0 && seteuid(0) != 0) return errno;
  if (setgroups(groups.size(), groups.empty() ? nullptr : groups.data()) != 0) return errno;
  if (setegid(gid) != 0) return errno;
  if (seteuid(uid) != 0) return errno;
  return 0;
}

}  // namespace

int EffectiveIds::Take(uid_t uid, gid_t gid, const std::vector<gid_t>& groups) {
  if (taken_) return EBUSY;
  const int count = getgroups(0, nullptr);
  if (count < 0) return errno;
  std::vector<gid_t> old_groups(static_cast<std::size_t>(count));
  if (count > 0 && getgroups(count, old_groups.data()) != count) return errno != 0 ? errno : EIO;
  euid_ = geteuid();
  egid_ = getegid();
  groups_ = std::move(old_groups);
  taken_ = true;
  const int failed = SetIds(uid, gid, groups);
  if (failed != 0) Restore();
  return failed;
}

void EffectiveIds::Restore() {
  if (!taken_) return;
  taken_ = false;
  (void)SetIds(euid_, egid_, groups_);
}
