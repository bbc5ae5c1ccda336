// dictKeyInt, an integer key: it equals every integer key of the same value.
#ifndef KIV_DICT_KEY_INT_H
#define KIV_DICT_KEY_INT_H

#include "kiv/dict_key.h"

// A key holding an integer.
class KIV_EXPORT dictKeyInt : public dictKey {
 public:
  // Stores value.
  void dictKeyIntSet(long value) { value_ = value; }
  // The stored value.
  long dictKeyIntGet() const { return value_; }

  unsigned long dictHash(unsigned long tableSize) override;
  // The bucket of an integer key holding value in a table of tableSize buckets.
  static unsigned long dictHashOf(long value, unsigned long tableSize) {
    return static_cast<unsigned long>(value) % tableSize;
  }
  bool dictEquals(dictKey* other) override;

 private:
  long value_ = 0;
};

KIV_DECLARE_CLASS(dictKeyInt)

#endif
