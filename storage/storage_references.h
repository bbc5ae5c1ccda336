// Internal to storage/: the storage manager's side of object references in media
// (media/object_references.h), one sink per outermost operation.
#ifndef KIVP_STORAGE_STORAGE_REFERENCES_H
#define KIVP_STORAGE_STORAGE_REFERENCES_H

#include "media/object_references.h"

class KIVPNameSpaceMgr;
class KIVPPersistentStorageMgr;
class KIVPStorageOperation;

class KIVPStorageReferences final : public KIVPReferenceSink {
 public:
  // Hands references to storageMgr (not null) and looks objects up in nameSpace, for
  // operation, or for the operation running on the calling thread when operation is null.
  KIVPStorageReferences(KIVPPersistentStorageMgr* storageMgr, KIVPNameSpaceMgr* nameSpace,
                        KIVPStorageOperation* operation = nullptr)
      : storageMgr_(storageMgr), nameSpace_(nameSpace), operation_(operation) {}

  void kivpReferenceWritten(Environment* ev, KIVObject* object) override;
  KIVPPersistentObject* kivpReferenceRead(Environment* ev, KIVPPersistentId* id) override;
  KIVPPersistentObject* kivpReferenceReadInMemory(Environment* ev, std::string_view groupName,
                                                  int32_t groupOffset) override;

 private:
  KIVPStorageOperation* Operation();

  KIVPPersistentStorageMgr* const storageMgr_;
  KIVPNameSpaceMgr* const nameSpace_;
  KIVPStorageOperation* const operation_;
};

#endif
