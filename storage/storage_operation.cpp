/*
 * Wires the name space and the context's own reference sink and kept copies into its base.
 */
#include "storage/storage_operation.h"

KIVPStorageOperation::KIVPStorageOperation(KIVPPersistentStorageMgr* storageMgr,
                                           KIVPNameSpaceMgr* nameSpace)
    : references_(storageMgr, nameSpace, this) {
  SetNameSpace(nameSpace);
  SetReferences(&references_);
  SetKeptCopies(&keptCopies_);
}
