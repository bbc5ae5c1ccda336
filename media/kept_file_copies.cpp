#include "media/kept_file_copies.h"

#include <atomic>
#include <cstdint>
#include <new>
#include <vector>

#include "framework/operation.h"

namespace {

// The files an operation keeps at most, their bytes in all, and the largest file kept: a group
// file is read whole when kept, which a file this large is not worth.
constexpr size_t kMaxCopies = 4;
constexpr size_t kMaxBytes = 1024 * 1024;
constexpr size_t kMaxFileBytes = kMaxBytes / 4;

// Set once at load by a back end that keeps copies of its own groups (RADOS); read by
// every thread that drops its operation's copies.
std::atomic<void (*)()> alsoDrop{nullptr};

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

KIVPReadingScope::KIVPReadingScope(KIVPKeptCopies* copies) : copies_(copies) {
  if (copies_ != nullptr) ++copies_->reading_;
}

KIVPReadingScope::~KIVPReadingScope() {
  if (copies_ != nullptr && --copies_->reading_ == 0) copies_->DropAll();
}

KIVPWritingScope::KIVPWritingScope(KIVPKeptCopies* copies) : copies_(copies) {
  if (copies_ == nullptr) return;
  ++copies_->writing_;
  copies_->DropAll();
}

KIVPWritingScope::~KIVPWritingScope() {
  if (copies_ != nullptr) --copies_->writing_;
}

bool kivpReadingOnly(const KIVPOperation* operation) {
  const KIVPKeptCopies* copies = operation->KeptCopies();
  return copies != nullptr && copies->ReadingOnly();
}

void KIVPKeptCopies::Drop(size_t index) {
  bytes_ -= copies_[index]->size;
  copies_.erase(copies_.begin() + static_cast<std::ptrdiff_t>(index));
}

void KIVPKeptCopies::DropAll() {
  copies_.clear();
  bytes_ = 0;
  if (void (*drop)() = alsoDrop.load(std::memory_order_acquire)) drop();
}

std::shared_ptr<const KIVPKeptCopy> KIVPKeptCopies::Find(KIVPFileSystem* fileSystem,
                                                         const std::string& path) const {
  for (size_t i = copies_.size(); i-- > 0;) {
    const KIVPKeptCopy& copy = *copies_[i];
    if (copy.fileSystem == fileSystem && copy.path == path) return copies_[i];
  }
  return nullptr;
}

std::shared_ptr<const KIVPKeptCopy> KIVPKeptCopies::Keep(KIVPFileSystem* fileSystem,
                                                         const std::string& path, int handle,
                                                         const struct stat& status) {
  if (status.st_size < 0 || static_cast<uint64_t>(status.st_size) > kMaxFileBytes) {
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
    Forget(status);
    while (!copies_.empty() && (copies_.size() >= kMaxCopies || bytes_ + copy->size > kMaxBytes)) {
      Drop(0);
    }
    copies_.push_back(copy);
    bytes_ += copy->size;
    return copy;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void KIVPKeptCopies::Forget(const struct stat& status) {
  for (size_t i = copies_.size(); i-- > 0;) {
    if (SameFile(copies_[i]->status, status)) Drop(i);
  }
}

void kivpAlsoDropWithKeptCopies(void (*drop)()) { alsoDrop.store(drop, std::memory_order_release); }
