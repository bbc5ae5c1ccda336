/*
 * Keeps equally sized elements back to back in one byte vector, so an element's offset is its
 * number times the element size and the count follows from the byte length. Adding or deleting may
 * move elements, so earlier pointers do not outlast either.
 */
#include "kiv/buf.h"

#include <cstring>
#include <new>

void KIVBuf::kivBufInit(long initialCount, long elementSize) {
  elementSize_ = elementSize > 0 ? elementSize : 1;
  bytes_.clear();
  // A reservation that no buffer could hold is skipped, not computed with overflow.
  auto count = static_cast<size_t>(initialCount > 0 ? initialCount : 0);
  auto size = static_cast<size_t>(elementSize_);
  if (count == 0 || count > bytes_.max_size() / size) return;
  try {
    bytes_.reserve(count * size);
  } catch (const std::bad_alloc&) {
    // reservation is only a hint
  }
}

long KIVBuf::kivBufCount() const { return static_cast<long>(bytes_.size()) / elementSize_; }

void* KIVBuf::kivBufElement(long n) {
  if (n < 0 || n >= kivBufCount()) return nullptr;
  return bytes_.data() + n * elementSize_;
}

// The argument is ignored: the element goes at the end, its bytes zeroed even where deleted data
// lay.
void* KIVBuf::kivBufNewElement(long) {
  try {
    bytes_.resize(bytes_.size() + static_cast<size_t>(elementSize_), 0);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return bytes_.data() + bytes_.size() - static_cast<size_t>(elementSize_);
}

void KIVBuf::kivBufDeleteElement(long n) {
  if (n < 0 || n >= kivBufCount()) return;
  auto first = bytes_.begin() + n * elementSize_;
  bytes_.erase(first, first + elementSize_);
}

KIV_DEFINE_CLASS(KIVBuf, KIVObjectNewClass(1, 4), nullptr)
