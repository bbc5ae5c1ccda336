/*
 * Creates and destroys runtime objects through their class objects, with empty default hooks that
 * subclasses can override.
 */
#include "kiv/object.h"

#include <new>

#include "kiv/class.h"

void KIVObject::kivInit() {}
void KIVObject::kivUninit() {}
void KIVObject::kivDumpSelfInt(long) {}

KIVObject* kivCreateInstance(KIVClass* cls) {
  if (cls == nullptr) return nullptr;
  try {
    return cls->kivNewInstance();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void kivDestroyObject(KIVObject* object) {
  if (object == nullptr) return;
  object->kivUninit();
  // The class is told before the delete, while the pointer is still valid.
  if (KIVClass* cls = kivClassOf(object)) cls->kivInstanceDestroyed(object);
  delete object;
}
