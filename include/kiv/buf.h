// KIVBuf, a growable buffer of fixed-size elements numbered 0 to count - 1.
#ifndef KIV_BUF_H
#define KIV_BUF_H

#include <vector>

#include "kiv/class_records.h"
#include "kiv/object.h"

// A growable buffer of fixed-size elements.
class KIV_EXPORT KIVBuf : public KIVObject {
 public:
  // Empties the buffer and makes its elements elementSize bytes long, with room for
  // initialCount elements reserved.
  void kivBufInit(long initialCount, long elementSize);
  // The number of elements.
  long kivBufCount() const;
  // The address of element n, valid until the next change; null when n is out of range.
  void* kivBufElement(long n);
  // Appends a zero-filled element and returns its address (the argument is unused and
  // kept for callers that pass a position hint). Null when out of memory.
  void* kivBufNewElement(long hint);
  // Deletes element n; the elements after it move down without gaps. Out of range: no-op.
  void kivBufDeleteElement(long n);

 private:
  std::vector<unsigned char> bytes_;
  long elementSize_ = 1;
};

KIV_DECLARE_CLASS(KIVBuf)

#endif
