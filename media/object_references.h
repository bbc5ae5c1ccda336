// Internal: what a medium asks of the storage manager when it writes or reads an object
// reference. The media sit below the storage manager; the storage manager implements
// these (storage/storage_manager_references.cpp), making itself first if needed.
#ifndef KIVP_MEDIA_OBJECT_REFERENCES_H
#define KIVP_MEDIA_OBJECT_REFERENCES_H

#include <cstdint>
#include <string_view>

#include "kiv/environment.h"

class KIVObject;
class KIVPPersistentId;
class KIVPPersistentObject;

// A reference to object is being written: object joins the current store's write set
// (kivpAddObjectToWriteSet), so that it is stored in the same store. What that raises
// stays in ev; (1, ENOMEM) when the storage manager cannot be made.
void kivpReferenceWritten(Environment* ev, KIVObject* object);

// A reference to id was read: the object it names, brought into memory
// (kivpRestoreObject), its own identifier added to the current read set so that the
// restore reads it too. Null with what was raised left in ev.
KIVPPersistentObject* kivpReferenceRead(Environment* ev, KIVPPersistentId* id);

// A reference to the object at groupOffset of the group named groupName was read: when a
// restore runs on the thread and that object is in memory, the object, its own identifier
// added to the read set, as kivpReferenceRead of an identifier naming it would do. Null
// otherwise, having changed nothing; the caller then goes on with kivpReferenceRead, unless
// an exception is pending.
KIVPPersistentObject* kivpReferenceReadInMemory(Environment* ev, std::string_view groupName,
                                                int32_t groupOffset);

#endif
