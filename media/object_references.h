// Internal: what a medium asks for when it writes or reads an object reference. The media
// sit below the storage manager: they hand references to the sink of the operation they
// work for (framework/operation.h), which the storage manager puts there.
#ifndef KIVP_MEDIA_OBJECT_REFERENCES_H
#define KIVP_MEDIA_OBJECT_REFERENCES_H

#include <cstdint>
#include <string_view>

#include "kiv/environment.h"

class KIVObject;
class KIVPOperation;
class KIVPPersistentId;
class KIVPPersistentObject;

class KIVPReferenceSink {
 public:
  // A reference to object is being written: object joins the current store's write set
  // (kivpAddObjectToWriteSet), so that it is stored in the same store. What that raises
  // stays in ev; (1, ENOMEM) when the storage manager cannot be made.
  virtual void kivpReferenceWritten(Environment* ev, KIVObject* object) = 0;

  // A reference to id was read: the object it names, brought into memory
  // (kivpRestoreObject), its own identifier added to the current read set so that the
  // restore reads it too. Null with what was raised left in ev.
  virtual KIVPPersistentObject* kivpReferenceRead(Environment* ev, KIVPPersistentId* id) = 0;

  // A reference to the object at groupOffset of the group named groupName was read: when a
  // restore runs on the thread and that object is in memory, the object, its own identifier
  // added to the read set, as kivpReferenceRead of an identifier naming it would do. Null
  // otherwise, having changed nothing; the caller then goes on with kivpReferenceRead,
  // unless an exception is pending.
  virtual KIVPPersistentObject* kivpReferenceReadInMemory(Environment* ev,
                                                          std::string_view groupName,
                                                          int32_t groupOffset) = 0;

 protected:
  ~KIVPReferenceSink() = default;
};

// The sink of operation; for an operation without one, the framework's
// (framework/framework_services.h).
KIVPReferenceSink* kivpReferenceSink(KIVPOperation* operation);

#endif
