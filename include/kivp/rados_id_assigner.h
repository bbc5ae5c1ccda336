// KIVPRadosIdAssigner hands out new group names from a counter object in the RADOS pool
// that the setting KIVP_RADOS names ("kivp:group-counter", in the setting's namespace),
// so processes on any number of machines sharing that pool never draw the same name.
// Each draw reads the counter and writes the next value in one operation that checks the
// object's version read (compare and swap), and draws again when another process was
// quicker. The names have the form KIVPIdAssigner gives them, "<directory>\p%07x" with the
// persistence directory set on the assigner, else KIVP_PERSIST, else "."; the directory
// need not exist. It is chosen as any assigner is: the application makes one and hands it
// to kivpInitNextAvail.
#ifndef KIVP_RADOS_ID_ASSIGNER_H
#define KIVP_RADOS_ID_ASSIGNER_H

#include "kivp/id_assigner.h"

// An id assigner whose counter is an object of the RADOS pool instead of the id file.
class KIV_EXPORT KIVPRadosIdAssigner : public KIVPIdAssigner {
 public:
  // Draws the next counter value and stores in *id a new identifier naming its group. A
  // value whose name the pool has an object of, or a group file stands at, is passed over.
  // Raises, leaving *id as it was: KIVP_ERR_BAD_ID_STRING when the directory name is longer than
  // 245 characters, KIVP_ERR_DAMAGED_GROUP_FILE when the counter object holds no number, (1,
  // EAGAIN) when other processes kept winning the swap for longer than KIVP_RETRY and KIVP_RETRYI
  // allow, (1, EEXIST) when every value names a group already, and the cluster's failures as
  // KIVPRados raises them.
  void kivpGetSystemAssignedId(Environment* ev, KIVPPersistentId** id) override;
};

KIV_DECLARE_CLASS(KIVPRadosIdAssigner)

#endif
