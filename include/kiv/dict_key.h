// dictKey, the base of the dictionary's key classes. A dictionary asks a key for its
// bucket with dictHash on every store and look-up, and compares keys by value with
// dictEquals, so subclasses decide both.
#ifndef KIV_DICT_KEY_H
#define KIV_DICT_KEY_H

#include <typeinfo>

#include "kiv/class_records.h"
#include "kiv/object.h"

// A dictionary key; subclasses decide hashing and equality.
class KIV_EXPORT dictKey : public KIVObject {
 public:
  // A bucket index below tableSize (tableSize > 0).
  virtual unsigned long dictHash(unsigned long tableSize);
  // Whether this key and other denote the same entry. The base compares identity.
  virtual bool dictEquals(dictKey* other);
};

KIV_DECLARE_CLASS(dictKey)

// other as a key of self's class Key or a subclass of it, or null, for dictEquals. The keys
// of one dictionary are mostly of one class, which is told without a walk of the bases.
template <typename Key>
Key* dictKeyAs(const Key* self, dictKey* other) {
  if (other != nullptr && typeid(*other) == typeid(*self)) return static_cast<Key*>(other);
  return dynamic_cast<Key*>(other);
}

#endif
