// KIVPIdAssigner hands out new group names from the counter in the id file
// "kivplast.id" of the persistence directory (KIVP_PERSIST, "." when unset or empty).
// The file is opened shared with nobody, so processes sharing a directory take turns.
#ifndef KIVP_ID_ASSIGNER_H
#define KIVP_ID_ASSIGNER_H

#include "kivp/id_assigner_abstract.h"

class KIV_EXPORT KIVPIdAssigner : public KIVPIdAssignerAbstract {
 public:
  // Takes the next counter value and stores in *id a new identifier naming the group
  // "<directory>\p%07x" of it. Raises (2, 11) when the directory does not exist and
  // (1, errno) when the id file cannot be created, opened, read or written.
  void kivpGetSystemAssignedId(Environment* ev, KIVPPersistentId** id) override;
};

KIV_DECLARE_CLASS(KIVPIdAssigner)

#endif
