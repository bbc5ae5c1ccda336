// A persistent object's registered persistent pointers and the choice and making of its
// encoder/decoder.
#include <cerrno>

#include "framework/class_lineage.h"
#include "framework/framework_mutex.h"
#include "framework/raise.h"
#include "kiv/memory.h"
#include "kivp/encoder_decoder_abstract.h"
#include "kivp/errors.h"
#include "kivp/framework_entry.h"
#include "kivp/m_persistent_object.h"
#include "kivp/object_set.h"
#include "kivp/persistent_object.h"

namespace {

constexpr char kDefaultEncoderDecoderName[] = "KIVPAttrEncoderDecoder";

}  // namespace

// The storage manager follows every registered pointer as a persistent object, so other
// objects are refused here rather than misread there. A null entry is kept: the storage
// manager skips it.
void KIVPPersistentObject::kivpRegisterPersistentPointer(Environment* ev, KIVObject* child) {
  KIVClass* persistentClass = kivLookupClass(kivClassMgr(), kivpPersistentObjId, 0, 0);
  if (child != nullptr && !kivIsOfClass(child, persistentClass)) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_NOT_PERSISTENT_OBJECT);
    return;
  }
  KIVPFrameworkLock hold;
  Details* held = details(ev);
  if (held == nullptr) return;
  if (held->pointers == nullptr) {
    held->pointers = kivCreateInstanceOf<KIVPObjectSet>(KIVPObjectSetNewClass(2, 1));
    if (held->pointers == nullptr) {
      kivpRaiseOutOfMemory(ev);
      return;
    }
  }
  held->pointers->kivpAddToSet(ev, child);
}

void KIVPPersistentObject::kivpUnRegisterPersistentPointer(Environment* ev, KIVObject* child) {
  KIVPFrameworkLock hold;
  KIVPObjectSet* pointers = details_ != nullptr ? details_->pointers : nullptr;
  int32_t index = pointers != nullptr ? pointers->kivpFindByAddress(ev, child) : -1;
  if (index < 0) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_POINTER_NOT_REGISTERED);
    return;
  }
  pointers->kivpSetDeleteNth(ev, index);
}

int32_t KIVPPersistentObject::kivpPersistentPointerCount(Environment* ev) {
  KIVPFrameworkLock hold;
  KIVPObjectSet* pointers = details_ != nullptr ? details_->pointers : nullptr;
  return pointers != nullptr ? pointers->kivpGetSetSize(ev) : 0;
}

KIVObject* KIVPPersistentObject::kivpGetNthPersistentPointer(Environment* ev, uint32_t n) {
  KIVPFrameworkLock hold;
  KIVPObjectSet* pointers = details_ != nullptr ? details_->pointers : nullptr;
  if (pointers == nullptr) return nullptr;
  int32_t count = pointers->kivpGetSetSize(ev);
  if (count <= 0 || n >= static_cast<uint32_t>(count)) return nullptr;
  return pointers->kivpSetGetNth(ev, static_cast<int32_t>(n));
}

void KIVPPersistentObject::kivpSetEncoderDecoderName(Environment* ev, const char* name) {
  KIVPFrameworkLock hold;
  if (name == nullptr) {
    if (details_ != nullptr) details_->encoderDecoderName.reset();
    return;
  }
  Details* held = details(ev);
  if (held == nullptr) return;
  kivpGuarded(ev, [&] {
    kivpExpectFrameworkMutexHeld();
    held->encoderDecoderName = name;
  });
}

const char* KIVPPersistentObject::kivpGetEncoderDecoderName(Environment* ev) {
  KIVPFrameworkLock hold;
  if (details_ != nullptr && details_->encoderDecoderName) {
    return details_->encoderDecoderName->c_str();
  }
  // The class object this object is an instance of, not a parent's: class-level names are
  // not inherited.
  if (auto* classObject = dynamic_cast<M_KIVPPersistentObject*>(kivClassOf(this))) {
    if (const char* name = classObject->kivpGetClassLevelEncoderDecoderName(ev)) return name;
  }
  return kDefaultEncoderDecoderName;
}

KIVPEncoderDecoderAbstract* KIVPPersistentObject::kivpGetEncoderDecoder(Environment* ev) {
  KIVPFrameworkLock hold;
  Details* held = details(ev);
  if (held == nullptr) return nullptr;
  if (held->encoderDecoder != nullptr) return held->encoderDecoder;
  // This class's own rule: an override of kivpGetEncoderDecoderName changes the name
  // recorded for the object, not the class made here.
  kivId classId = kivMakeId(KIVPPersistentObject::kivpGetEncoderDecoderName(ev));
  if (classId == nullptr) {
    kivpRaiseOutOfMemory(ev);
    return nullptr;
  }
  KIVClass* found = kivLookupClass(kivClassMgr(), classId, 0, 0);
  kivMemFree(const_cast<const char**>(classId));
  // The name may come from a stored record: only an encoder/decoder class is made.
  if (!kivpClassDerivesFrom(found, KIVPEncoderDecoderAbstractNewClass(2, 1))) return nullptr;
  held->encoderDecoder = kivCreateInstanceOf<KIVPEncoderDecoderAbstract>(found);
  return held->encoderDecoder;
}

void KIVPPersistentObject::kivpFreeEncoderDecoder(Environment*) {
  KIVPFrameworkLock hold;
  if (details_ == nullptr) return;
  kivDestroyObject(details_->encoderDecoder);
  details_->encoderDecoder = nullptr;
}
