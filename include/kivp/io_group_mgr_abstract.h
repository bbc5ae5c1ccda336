// KIVPIOGroupMgrAbstract, the operations through which the storage manager moves a whole
// IO group between memory and one medium. Every body does nothing and answers null, false
// or zero; concrete managers (KIVPAscii, KIVPBinary) override them all. The storage
// manager makes a fresh manager for every operation and destroys it afterwards.
#ifndef KIVP_IO_GROUP_MGR_ABSTRACT_H
#define KIVP_IO_GROUP_MGR_ABSTRACT_H

#include <cstdint>
#include <vector>

#include "kiv/class_records.h"
#include "kiv/environment.h"
#include "kivp/operation_link.h"

class KIVPPersistentId;
class KIVPPersistentObject;
class KIVPMediaInterfaceAbstract;

// The interface of group managers, which write and read whole groups.
class KIV_EXPORT KIVPIOGroupMgrAbstract : public KIVObject {
 public:
  // Makes the named medium current, open for reading and writing (created if missing),
  // at its start; a medium current before is remembered and closed.
  virtual void kivpNewMediaInterface(Environment* ev, const char* mediumName);
  // The current media interface (the manager keeps it), or null.
  virtual KIVPMediaInterfaceAbstract* kivpGetMediaInterface(Environment* ev);
  // Closes the current medium and returns to the one before, if any.
  virtual void kivpFreeMediaInterface(Environment* ev);
  // Creates the media interface of the manager's encoding.
  virtual KIVPMediaInterfaceAbstract* kivpInstantiateMediaInterface(Environment* ev);
  // Writes the IO group of object to the current medium. True: the group was handled as
  // a whole; false: only this object is to be counted as written.
  virtual bool kivpWriteGroup(Environment* ev, KIVPPersistentObject* object);
  // Makes every object listed in the current medium known in memory and returns the one
  // with id's group offset, or null.
  virtual KIVPPersistentObject* kivpReadGroup(Environment* ev, KIVPPersistentId* id);
  // Reads the stored state of an object known in memory into it.
  virtual void kivpReadObjectData(Environment* ev, KIVPPersistentObject* object);
  // Whether the named medium exists (no current medium needed).
  virtual bool kivpGroupExists(Environment* ev, const char* mediumName);
  // Whether the current medium lists a live object with id's group offset.
  virtual bool kivpObjectInGroup(Environment* ev, KIVPPersistentId* id);
  // Whether a medium whose header names formatName can be read by this manager.
  virtual bool kivpMediaFormatOk(Environment* ev, const char* formatName);
  // Marks the object with id's group offset as deleted in the current medium.
  virtual void kivpDeleteObjectFromGroup(Environment* ev, KIVPPersistentId* id);
  // The group offsets of the live objects the current medium lists, in its order. The
  // base, for managers that cannot list a medium, raises KIVP_ERR_NO_GROUP_MANAGER and leaves it
  // empty.
  virtual void kivpListLiveOffsets(Environment* ev, std::vector<int32_t>* offsets);

  // The operation the manager works for (kivp/operation_link.h), handed over by the
  // storage manager, and handed on to every medium the manager makes.
  KIVPOperation* kivpOperation() { return operation_.Get(); }
  // Hands over operation, which the caller keeps alive while this object uses it.
  void kivpUseOperation(KIVPOperation* operation) { operation_.Use(operation); }

 private:
  KIVPOperationLink operation_;
};

KIV_DECLARE_CLASS(KIVPIOGroupMgrAbstract)

#endif
