#include "kivp/m_persistent_object.h"

#include <cerrno>

#include "framework/framework_mutex.h"
#include "framework/raise.h"
#include "kivp/errors.h"
#include "kivp/name_space_mgr.h"

void M_KIVPPersistentObject::kivInit() {
  KIVClass::kivInit();
  // The storage manager's class, above this layer, is made with every other class when
  // the library loads.
  KIVPNameSpaceMgrNewClass(0, 0);
  KIVPFrameworkLock hold;
  classLevelName_.reset();
}

void M_KIVPPersistentObject::kivpSetClassLevelEncoderDecoderName(Environment* ev,
                                                                 const char* name) {
  kivpGuarded(ev, [&] {
    KIVPFrameworkLock hold;
    if (name != nullptr) {
      classLevelName_ = name;
    } else {
      classLevelName_.reset();
    }
  });
}

// Read under the mutex (it is re-entrant) so that a read never meets a change half made.
const char* M_KIVPPersistentObject::kivpGetClassLevelEncoderDecoderName(Environment*) {
  KIVPFrameworkLock hold;
  return classLevelName_ ? classLevelName_->c_str() : nullptr;
}

KIV_DEFINE_CLASS(M_KIVPPersistentObject, KIVClassNewClass(1, 4), nullptr)
