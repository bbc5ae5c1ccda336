#include "unprivileged_user.h"

#include <grp.h>
#include <unistd.h>

namespace {

// nobody and nogroup on Debian: fixed numbers, since a forked child of a process with
// threads should not load the name service.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

}  // namespace

bool BecomeUnprivilegedIn(const std::string& directory) {
  if (geteuid() == 0 &&
      (setgroups(0, nullptr) != 0 || setgid(kNoGroup) != 0 || setuid(kNobody) != 0)) {
    return false;
  }
  return geteuid() != 0 && access(directory.c_str(), R_OK | X_OK) == 0;
}
