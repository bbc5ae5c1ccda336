#include "kivp/framework_entry.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <string_view>

#include "framework/framework_mutex.h"
#include "framework/framework_services.h"
#include "kivp/ascii_group_mgr.h"
#include "kivp/attr_encoder_decoder.h"
#include "kivp/binary_file_media.h"
#include "kivp/binary_group_mgr.h"
#include "kivp/dict_key_char_pjw.h"
#include "kivp/encoder_decoder_abstract.h"
#include "kivp/errors.h"
#include "kivp/id_assigner.h"
#include "kivp/id_assigner_abstract.h"
#include "kivp/io_group.h"
#include "kivp/io_group_mgr_abstract.h"
#include "kivp/keyed_set.h"
#include "kivp/m_persistent_object.h"
#include "kivp/media_interface_abstract.h"
#include "kivp/name_space_mgr.h"
#include "kivp/object_set.h"
#include "kivp/persistent_id.h"
#include "kivp/persistent_object.h"
#include "kivp/storage_manager.h"
#include "kivp/system_services.h"
#include "kivp/text_file_media.h"
#include "storage/storage_references.h"

namespace {

using ClassCreator = KIVClass* (*)(long major, long minor);

// Parents and metaclasses come before the classes that need them; KIVPFileMediaAbstract
// is made as the parent of KIVPAsciiMediaInterface. The back ends' libraries make their
// own classes when they are loaded.
constexpr ClassCreator kClassCreators[] = {
    M_KIVPPersistentObjectNewClass,
    KIVPPersistentIdNewClass,
    dictKeyCharPjwNewClass,
    KIVPKeyedSetNewClass,
    KIVPPersistentObjectNewClass,
    KIVPIdAssignerAbstractNewClass,
    KIVPIdAssignerNewClass,
    KIVPIOGroupNewClass,
    KIVPObjectSetNewClass,
    KIVPIOGroupMgrAbstractNewClass,
    KIVPAsciiNewClass,
    KIVPBinaryNewClass,
    KIVPPersistentStorageMgrNewClass,
    KIVPNameSpaceMgrNewClass,
    KIVPEncoderDecoderAbstractNewClass,
    KIVPAttrEncoderDecoderNewClass,
    KIVPMediaInterfaceAbstractNewClass,
    KIVPAsciiMediaInterfaceNewClass,
    KIVPBinaryFileMediaNewClass,
};

// The class creation routine. Its two arguments are not used. True when every class
// exists afterwards.
bool CreateClasses(long, long) {
  bool all = true;
  for (ClassCreator creator : kClassCreators) {
    if (creator(2, 1) == nullptr) all = false;
  }
  return all;
}

// managersLock serialises the making of the managers; managersReady is set once both
// exist and cleared when the storage manager ends (under the framework mutex).
std::mutex managersLock;
std::atomic<bool> managersReady{false};

// Makes the name space manager and then the storage manager, whose kivInit finds the
// same name space manager. 0, or 18 when a manager cannot be made.
short MakeManagers() {
  kivpSysDepInit();
  auto* nameSpaceMgr = kivCreateInstanceOf<KIVPNameSpaceMgr>(KIVPNameSpaceMgrNewClass(2, 1));
  {
    KIVPFrameworkLock hold;
    kivpNameSpaceMgr = nameSpaceMgr;
  }
  auto* storageMgr =
      kivCreateInstanceOf<KIVPPersistentStorageMgr>(KIVPPersistentStorageMgrNewClass(2, 1));
  {
    KIVPFrameworkLock hold;
    kivpPersistentStorageMgr = storageMgr;
  }
  if (nameSpaceMgr == nullptr || storageMgr == nullptr) return KIVP_ERR_MANAGER_NOT_CREATED;
  KIVPAttrEncoderDecoderNewClass(0, 0);
  return 0;
}

// The layers below reach the managers only through these (framework/framework_services.h).
void StartFramework() { kivpInitPersistenceFW(nullptr, nullptr); }

KIVPNameSpaceMgr* FrameworkNameSpace() {
  KIVPFrameworkLock hold;
  return kivpNameSpaceMgr;
}

// Hands each reference to the managers, made first when they are not made yet.
class FrameworkReferences final : public KIVPReferenceSink {
 public:
  void kivpReferenceWritten(Environment* ev, KIVObject* object) override {
    if (auto sink = Managers(ev)) sink->kivpReferenceWritten(ev, object);
  }
  KIVPPersistentObject* kivpReferenceRead(Environment* ev, KIVPPersistentId* id) override {
    auto sink = Managers(ev);
    return sink ? sink->kivpReferenceRead(ev, id) : nullptr;
  }
  KIVPPersistentObject* kivpReferenceReadInMemory(Environment* ev, std::string_view groupName,
                                                  int32_t groupOffset) override {
    auto sink = Managers(ev);
    return sink ? sink->kivpReferenceReadInMemory(ev, groupName, groupOffset) : nullptr;
  }

 private:
  // The storage manager's sink over the managers; nothing, with (1, ENOMEM) raised, when
  // they cannot be made.
  static std::optional<KIVPStorageReferences> Managers(Environment* ev) {
    KIVPPersistentStorageMgr* storageMgr = nullptr;
    KIVPNameSpaceMgr* nameSpaceMgr = nullptr;
    if (kivpInitPersistenceFW(&storageMgr, &nameSpaceMgr) != 0 || storageMgr == nullptr) {
      kivpRaiseException(ev, KIVP_SYSTEM_ERROR, ENOMEM);
      return std::nullopt;
    }
    return std::optional<KIVPStorageReferences>(std::in_place, storageMgr, nameSpaceMgr);
  }
};

KIVPReferenceSink* FrameworkReferenceSink() {
  static FrameworkReferences sink;
  return &sink;
}

// The storage manager ended (framework/framework_state.h): the next start makes new managers.
void ManagersEnded() { managersReady.store(false, std::memory_order_release); }

const KIVPFrameworkServices kServices{&StartFramework, &FrameworkNameSpace, &FrameworkReferenceSink,
                                      &ManagersEnded};

void LoadModule() __attribute__((constructor));
void LoadModule() {
  kivpInstallFrameworkServices(&kServices);
  kivpModuleEntry(nullptr, 0);
}

void UnloadModule() __attribute__((destructor));
void UnloadModule() { kivpModuleEntry(nullptr, 1); }

}  // namespace

short kivpInitPersistenceFW(KIVPPersistentStorageMgr** psm, KIVPNameSpaceMgr** nsm) {
  short result = 0;
  if (!managersReady.load(std::memory_order_acquire)) {
    // Whoever waits here for another thread to make the managers must not hold the
    // framework mutex, which the making needs.
    KIVPFrameworkRelease giveUp;
    std::lock_guard<std::mutex> hold(managersLock);
    if (!managersReady.load(std::memory_order_acquire)) {
      result = MakeManagers();
      // A failed attempt is not the end: the next call tries again to make what is missing.
      if (result == 0) managersReady.store(true, std::memory_order_release);
    }
  }
  KIVPFrameworkLock hold;
  if (psm != nullptr) *psm = kivpPersistentStorageMgr;
  if (nsm != nullptr) *nsm = kivpNameSpaceMgr;
  return result;
}

KIVPPersistentStorageMgr* kivpStorageManager(Environment* ev) {
  KIVPPersistentStorageMgr* storageMgr = nullptr;
  if (kivpInitPersistenceFW(&storageMgr, nullptr) != 0 || storageMgr == nullptr) {
    kivpRaiseException(ev, KIVP_FRAMEWORK_ERROR, KIVP_ERR_MANAGER_NOT_CREATED);
    return nullptr;
  }
  return storageMgr;
}

void KIVInitkivp() { CreateClasses(0, 0); }

long kivpModuleEntry(void*, long flag) {
  switch (flag) {
    case 0:
      // The standard library's runtime support is brought up by the loader on this
      // platform; what is left is registering the classes.
      return CreateClasses(0, 0) ? 1 : 0;
    case 1:
      std::cout.flush();
      std::clog.flush();
      std::fflush(nullptr);
      return 1;
    default:
      return 0;
  }
}
