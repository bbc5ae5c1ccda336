/*
 * Compares a file's dead bytes, taken as its size less its live bytes, with a fraction of that
 * size.
 */
#include "groups/compaction_policy.h"

#include <algorithm>

int64_t kivpDeadBytes(int64_t fileSize, int64_t liveBytes) {
  return std::max<int64_t>(fileSize - liveBytes, 0);
}

bool kivpCompactionDue(int64_t fileSize, int64_t liveBytes, double fraction) {
  // Written as a negation so that NaN, for which every comparison is false, also returns here.
  if (!(fraction > 0)) return false;
  return static_cast<double>(kivpDeadBytes(fileSize, liveBytes)) >
         fraction * static_cast<double>(fileSize);
}
