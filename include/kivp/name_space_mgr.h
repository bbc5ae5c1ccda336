// KIVPNameSpaceMgr, the process-wide registry of the IO groups in memory, by group name
// exactly as written in identifiers (unexpanded). An object is found from its identifier
// in two steps: group name, then offset. One instance (metaclass KIVMSingleInstance),
// reachable through kivpNameSpaceMgr. The group table is guarded by the framework mutex.
#ifndef KIVP_NAME_SPACE_MGR_H
#define KIVP_NAME_SPACE_MGR_H

#include <cstdint>
#include <string>
#include <string_view>

#include "kiv/class_records.h"
#include "kiv/dictionary.h"
#include "kiv/environment.h"
#include "kivp/thread_annotations.h"

class KIVPPersistentId;
class KIVPPersistentObject;
class KIVPIOGroup;

// The name space manager: every IO group in memory, by group name.
class KIV_EXPORT KIVPNameSpaceMgr : public KIVObject {
 public:
  // The object in memory whose group name and group offset are id's, or null. The
  // manager class name of id plays no part.
  virtual KIVPPersistentObject* kivpFindPersistentObjectById(Environment* ev, KIVPPersistentId* id);
  // The registered group whose name is id's group name, or null.
  virtual KIVPIOGroup* kivpFindGroupById(Environment* ev, KIVPPersistentId* id);
  // The object in memory at groupOffset of the registered group named groupName, or null:
  // what kivpFindPersistentObjectById answers for an identifier of that group and offset.
  virtual KIVPPersistentObject* kivpFindPersistentObject(Environment* ev,
                                                         std::string_view groupName,
                                                         int32_t groupOffset);
  // Registers group under its name; raises KIVP_ERR_GROUP_ALREADY_REGISTERED when a group of that
  // name is registered already (which stays registered), (1, ENOMEM) when memory is out.
  virtual void kivpRegisterGroup(Environment* ev, KIVPIOGroup* group);
  // Removes the entry for group's name, if any; raises nothing.
  virtual void kivpUnRegisterGroup(Environment* ev, KIVPIOGroup* group);

  void kivInit() override;
  void kivUninit() override;
  void kivDumpSelfInt(long level) override;

 private:
  KIVPIOGroup* FindGroup(Environment* ev, std::string_view name);
  void ForgetLastFound() KIVP_REQUIRES_FRAMEWORK_MUTEX;

  // Owned; the groups in it are not.
  Dictionary* groupTable_ KIVP_GUARDED_BY_FRAMEWORK_MUTEX
      KIVP_PT_GUARDED_BY(kivpFrameworkMutexCapability) = nullptr;
  // The group the last look-up found and the name it was found by: look-ups come in runs
  // for one group, and the table answers the same while no group is registered or removed.
  KIVPIOGroup* lastFound_ KIVP_GUARDED_BY_FRAMEWORK_MUTEX = nullptr;
  std::string lastFoundName_ KIVP_GUARDED_BY_FRAMEWORK_MUTEX;
};

KIV_DECLARE_CLASS(KIVPNameSpaceMgr)

#endif
