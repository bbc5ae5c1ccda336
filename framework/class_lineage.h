// Whether one class derives from another, for framework code that makes an instance of a
// class named by outside data (an identifier's manager class, a record's encoder/decoder)
// and must not make an instance of an unrelated class.
#ifndef KIVP_FRAMEWORK_CLASS_LINEAGE_H
#define KIVP_FRAMEWORK_CLASS_LINEAGE_H

#include "kiv/class.h"

// True when cls is base or derives from it; false when either is null.
inline bool kivpClassDerivesFrom(const KIVClass* cls, const KIVClass* base) {
  if (base == nullptr) return false;
  for (; cls != nullptr; cls = cls->kivParentClass()) {
    if (cls == base) return true;
  }
  return false;
}

#endif
