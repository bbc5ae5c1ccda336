// KIVPIdAssignerAbstract, the source of identifiers naming new groups. The base does
// nothing.
#ifndef KIVP_ID_ASSIGNER_ABSTRACT_H
#define KIVP_ID_ASSIGNER_ABSTRACT_H

#include "kiv/class_records.h"
#include "kiv/environment.h"

class KIVPPersistentId;

// The interface of id assigners, which name new groups.
class KIV_EXPORT KIVPIdAssignerAbstract : public KIVObject {
 public:
  // Stores in *id a new identifier (owned by the caller) naming a group nobody has used
  // before, at offset 0. The base leaves *id as it was.
  virtual void kivpGetSystemAssignedId(Environment* ev, KIVPPersistentId** id);
};

KIV_DECLARE_CLASS(KIVPIdAssignerAbstract)

#endif
