/*
 * Hashes and compares keys by integer value; a key of another kind is never equal.
 */
#include "kiv/dict_key_int.h"

unsigned long dictKeyInt::dictHash(unsigned long tableSize) {
  return dictHashOf(value_, tableSize);
}

bool dictKeyInt::dictEquals(dictKey* other) {
  auto* theirs = dictKeyAs(this, other);
  return theirs != nullptr && theirs->value_ == value_;
}

KIV_DEFINE_CLASS(dictKeyInt, dictKeyNewClass(2, 1), nullptr)
