/*
 * Keeps object pointers in the order they were added, in a growing buffer, without owning the
 * objects. A missing buffer counts as an empty set, so a failure to create it surfaces as an
 * out-of-memory exception on the first add. Both searches run upwards from index 0, so the lowest
 * match wins when an object was added twice. Identifier matching goes through kivpObjEqualsID,
 * which a derived class can replace.
 */
#include "kivp/object_set.h"

#include <cerrno>

#include "framework/raise.h"
#include "kiv/print.h"
#include "kivp/errors.h"
#include "kivp/persistent_object.h"

namespace {

// An element holds a pointer and the mark word, so it takes sizeof(Element) bytes on this
// platform rather than the 8 of a 32-bit layout.
constexpr long kElementSize = sizeof(KIVPObjectSet::Element);
constexpr long kInitialElements = 10;

}  // namespace

// Null can mean a position without an element or a stored null member; only kivpGetSetSize tells
// them apart.
KIVObject* KIVPObjectSet::kivpSetGetNth(Environment*, int32_t n) {
  if (buffer_ == nullptr) return nullptr;
  auto* element = static_cast<Element*>(buffer_->kivBufElement(n));
  return element != nullptr ? element->object : nullptr;
}

KIVObject* KIVPObjectSet::kivpFindByID(Environment* ev, KIVPPersistentId* id) {
  int32_t count = kivpGetSetSize(ev);
  for (int32_t n = 0; n < count; ++n) {
    KIVObject* object = kivpSetGetNth(ev, n);
    if (kivpObjEqualsID(ev, object, id)) return object;
  }
  return nullptr;
}

// Compares addresses only, so passing null finds the first null member.
int32_t KIVPObjectSet::kivpFindByAddress(Environment* ev, KIVObject* object) {
  int32_t count = kivpGetSetSize(ev);
  for (int32_t n = 0; n < count; ++n) {
    if (kivpSetGetNth(ev, n) == object) return n;
  }
  return -1;
}

void KIVPObjectSet::kivpAddToSet(Environment* ev, KIVObject* object) {
  void* slot = buffer_ != nullptr ? buffer_->kivBufNewElement(0) : nullptr;
  if (slot == nullptr) {
    // Dropping the member silently would lose it from every later store and restore.
    kivpRaiseOutOfMemory(ev);
    return;
  }
  auto* element = static_cast<Element*>(slot);
  element->object = object;
  element->mark = 0;
}

// Later members move down by one, so an index obtained before the call may no longer name the same
// member.
void KIVPObjectSet::kivpSetDeleteNth(Environment*, int32_t n) {
  if (buffer_ != nullptr) buffer_->kivBufDeleteElement(n);
}

int32_t KIVPObjectSet::kivpGetSetSize(Environment*) {
  return buffer_ != nullptr ? static_cast<int32_t>(buffer_->kivBufCount()) : 0;
}

// A null member or one that is not persistent fails the cast and simply does not match, so the
// searches can pass members on unchecked.
bool KIVPObjectSet::kivpObjEqualsID(Environment* ev, KIVObject* object, KIVPPersistentId* id) {
  auto* persistent = dynamic_cast<KIVPPersistentObject*>(object);
  return persistent != nullptr && persistent->kivpEquals(ev, id);
}

void KIVPObjectSet::kivInit() {
  KIVObject::kivInit();
  buffer_ = kivCreateInstanceOf<KIVBuf>(KIVBufNewClass(2, 1));
  if (buffer_ != nullptr) buffer_->kivBufInit(kInitialElements, kElementSize);
}

void KIVPObjectSet::kivUninit() {
  // The members are not the set's; only the buffer goes.
  kivDestroyObject(buffer_);
  // Set to null so that a later call sees an empty set and not a destroyed buffer.
  buffer_ = nullptr;
  KIVObject::kivUninit();
}

void KIVPObjectSet::kivDumpSelfInt(long level) {
  KIVLocalEnvironment ev;
  int32_t count = kivpGetSetSize(ev);
  kivPrintIndent(level);
  kivPrint("OBJECT SET DUMP : \n");
  kivPrint("number of elements: %d\n\n", count);
  for (int32_t n = 0; n < count; ++n) {
    // buffer_ needs no check here: without a buffer the count is 0 and the loop does not run.
    auto* element = static_cast<Element*>(buffer_->kivBufElement(n));
    kivPrint("------------------\n");
    kivPrint("mark: %x\n", element->mark);
    // Members print at level 0 whatever level was passed; that level indents only the header.
    if (element->object != nullptr) element->object->kivDumpSelfInt(0);
  }
  kivPrint("------------------\n");
}

KIV_DEFINE_CLASS(KIVPObjectSet, KIVObjectNewClass(1, 4), nullptr)
