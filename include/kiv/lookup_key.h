// A key that each thread keeps for looking entries up, so that a look-up in a dictionary
// makes and ends no object. The key is made through kivCreateInstance on the thread's first
// use and ended when the thread ends. The caller sets it and hands it straight to dictFind,
// dictRemove or dictTakeKey, never to dictAdd (which keeps the keys it is given), and holds
// it over nothing that could look up on the same thread.
#ifndef KIV_LOOKUP_KEY_H
#define KIV_LOOKUP_KEY_H

#include "kiv/object.h"
#include "kiv/owned.h"

class KIVClass;

// The calling thread's look-up key of class Key, made from newClass(2, 1) on first use;
// null when memory is out.
template <typename Key>
Key* kivThreadLookupKey(KIVClass* (*newClass)(long, long)) {
  thread_local KIVOwned<Key> key;
  if (key == nullptr) key.reset(kivCreateInstanceOf<Key>(newClass(2, 1)));
  return key.get();
}

#endif
