// What the storage manager tells the framework when it ends.
#ifndef KIVP_FRAMEWORK_FRAMEWORK_STATE_H
#define KIVP_FRAMEWORK_FRAMEWORK_STATE_H

#include "kivp/thread_annotations.h"

class KIVPPersistentStorageMgr;
class KIVPNameSpaceMgr;

// The managers given are being destroyed: the exported references to them are cleared,
// so that they do not dangle, and the next kivpInitPersistenceFW makes new managers.
// Called with the framework mutex held.
void kivpForgetManagers(KIVPPersistentStorageMgr* storageMgr,
                        KIVPNameSpaceMgr* nameSpaceMgr) KIVP_REQUIRES_FRAMEWORK_MUTEX;

#endif
