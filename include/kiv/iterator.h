// Iterator over a Dictionary's values: after iterStart, each iterNext yields the next
// value once, then null after the last. The dictionary must not change meanwhile.
#ifndef KIV_ITERATOR_H
#define KIV_ITERATOR_H

#include <cstddef>

#include "kiv/dictionary.h"

// An iterator over the values of one dictionary.
class KIV_EXPORT Iterator : public KIVObject {
 public:
  // Starts over at the first value of dictionary (not owned).
  void iterStart(Dictionary* dictionary);
  // The next value, or null after the last one.
  KIVObject* iterNext();

 private:
  Dictionary* dictionary_ = nullptr;
  size_t bucket_ = 0;
  size_t entry_ = 0;
};

KIV_DECLARE_CLASS(Iterator)

#endif
