#include "rados/rados_kept_groups.h"

#include <new>
#include <vector>

#include "media/kept_file_copies.h"

namespace {

// The groups a thread keeps at most, their bytes in all, and the largest object kept.
constexpr size_t kMaxCopies = 4;
constexpr size_t kMaxBytes = 1024 * 1024;
constexpr size_t kMaxObjectBytes = kMaxBytes / 4;

struct Kept {
  KIVPRadosSetting setting;
  KIVPRadosRead read;
};

// Touched by the owning thread only: no lock.
struct ThreadGroups {
  std::vector<Kept> kept;  // the oldest first
  size_t bytes = 0;
};

thread_local ThreadGroups thread;

void Keep(const KIVPRadosSetting& setting, const KIVPRadosRead& read) {
  if (read.bytes.size() > kMaxObjectBytes) return;
  try {
    while (!thread.kept.empty() &&
           (thread.kept.size() >= kMaxCopies || thread.bytes + read.bytes.size() > kMaxBytes)) {
      thread.bytes -= thread.kept.front().read.bytes.size();
      thread.kept.erase(thread.kept.begin());
    }
    thread.kept.push_back(Kept{setting, read});
    thread.bytes += read.bytes.size();
  } catch (const std::bad_alloc&) {
    // Nothing kept: the next use reads the cluster again.
  }
}

}  // namespace

KIVPRadosRead kivpReadGroupForReader(const KIVPOperation* operation, KIVPRadosPool* pool,
                                     const std::string& group) {
  if (!kivpReadingOnly(operation)) return kivpReadGroupObject(pool, group);
  for (const Kept& kept : thread.kept) {
    if (kept.read.group == group && kivpSamePool(kept.setting, pool->kivpSetting())) {
      return kept.read;
    }
  }
  KIVPRadosRead read = kivpReadGroupObject(pool, group);
  if (read.result == 0) Keep(pool->kivpSetting(), read);
  return read;
}

void kivpDropKeptGroups() {
  thread.kept.clear();
  thread.bytes = 0;
}
