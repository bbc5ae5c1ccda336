#include "media/kept_file_copies.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>
#include <vector>

namespace {

// The files a thread keeps at most, their bytes in all, and the largest file kept: a group
// file is read whole when kept, which a file this large is not worth.
constexpr size_t kMaxCopies = 4;
constexpr size_t kMaxBytes = 1024 * 1024;
constexpr size_t kMaxFileBytes = kMaxBytes / 4;

// How long ago a file's last change must lie for a later change to show in its status: a
// change stamps the file with the file system's clock, which may run a clock tick behind
// and, on a file system that keeps whole seconds, is that coarse.
constexpr int64_t kSettleNanoseconds = 20'000'000;
constexpr int64_t kSettleNanosecondsWholeSeconds = 2'000'000'000;

struct ThreadCopies {
  int reading = 0;                                          // reading operations open
  int writing = 0;                                          // writing operations open
  std::vector<std::shared_ptr<const KIVPKeptCopy>> copies;  // the oldest first
  size_t bytes = 0;
};

thread_local ThreadCopies thread;

std::atomic<void (*)()> alsoDrop{nullptr};

int64_t Nanoseconds(const struct timespec& time) {
  return static_cast<int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether named shows the file exactly as it was when kept was taken.
bool Unchanged(const struct stat& kept, const struct stat& named) {
  return SameFile(kept, named) && S_ISREG(named.st_mode) && kept.st_size == named.st_size &&
         Nanoseconds(kept.st_mtim) == Nanoseconds(named.st_mtim) &&
         Nanoseconds(kept.st_ctim) == Nanoseconds(named.st_ctim);
}

bool Settled(const struct stat& status) {
  struct timespec now = {};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
  bool wholeSeconds = status.st_mtim.tv_nsec == 0 && status.st_ctim.tv_nsec == 0;
  int64_t settle = wholeSeconds ? kSettleNanosecondsWholeSeconds : kSettleNanoseconds;
  int64_t changed = std::max(Nanoseconds(status.st_mtim), Nanoseconds(status.st_ctim));
  return Nanoseconds(now) - changed >= settle;
}

void Drop(size_t index) {
  thread.bytes -= thread.copies[index]->size;
  thread.copies.erase(thread.copies.begin() + static_cast<std::ptrdiff_t>(index));
}

void DropAll() {
  thread.copies.clear();
  thread.bytes = 0;
  if (void (*drop)() = alsoDrop.load(std::memory_order_acquire)) drop();
}

}  // namespace

KIVPReadingScope::KIVPReadingScope() { ++thread.reading; }

KIVPReadingScope::~KIVPReadingScope() {
  if (--thread.reading == 0) DropAll();
}

KIVPWritingScope::KIVPWritingScope() {
  ++thread.writing;
  DropAll();
}

KIVPWritingScope::~KIVPWritingScope() { --thread.writing; }

bool kivpReadingOnly() { return thread.reading > 0 && thread.writing == 0; }

std::shared_ptr<const KIVPKeptCopy> kivpFindKeptCopy(KIVPFileSystem* fileSystem,
                                                     const std::string& path) {
  for (size_t i = thread.copies.size(); i-- > 0;) {
    const KIVPKeptCopy& copy = *thread.copies[i];
    if (copy.fileSystem != fileSystem || copy.path != path) continue;
    struct stat named = {};
    if (fileSystem->PathStatus(path.c_str(), true, &named) == 0 && Unchanged(copy.status, named)) {
      return thread.copies[i];
    }
    Drop(i);
    return nullptr;
  }
  return nullptr;
}

std::shared_ptr<const KIVPKeptCopy> kivpKeepCopy(KIVPFileSystem* fileSystem,
                                                 const std::string& path, int handle,
                                                 const struct stat& status) {
  if (status.st_size < 0 || static_cast<uint64_t>(status.st_size) > kMaxFileBytes ||
      !Settled(status)) {
    return nullptr;
  }
  try {
    auto copy = std::make_shared<KIVPKeptCopy>();
    copy->fileSystem = fileSystem;
    copy->path = path;
    copy->status = status;
    copy->size = static_cast<size_t>(status.st_size);
    copy->bytes = std::make_unique_for_overwrite<char[]>(copy->size);
    size_t got = 0;
    // A failed or short read keeps nothing: the medium then reads the file as it would.
    if (fileSystem->ReadAt(handle, copy->bytes.get(), copy->size, 0, &got) != 0 ||
        got != copy->size) {
      return nullptr;
    }
    kivpForgetKeptCopy(status);
    while (!thread.copies.empty() &&
           (thread.copies.size() >= kMaxCopies || thread.bytes + copy->size > kMaxBytes)) {
      Drop(0);
    }
    thread.copies.push_back(copy);
    thread.bytes += copy->size;
    return copy;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void kivpForgetKeptCopy(const struct stat& status) {
  for (size_t i = thread.copies.size(); i-- > 0;) {
    if (SameFile(thread.copies[i]->status, status)) Drop(i);
  }
}

void kivpAlsoDropWithKeptCopies(void (*drop)()) { alsoDrop.store(drop, std::memory_order_release); }
