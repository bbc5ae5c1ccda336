// Internal to storage/: the storage manager's side of object references in media
// (media/object_references.h), one sink per outermost operation.
#ifndef KIVP_STORAGE_STORAGE_REFERENCES_H
#define KIVP_STORAGE_STORAGE_REFERENCES_H

#include "media/object_references.h"

class KIVPNameSpaceMgr;
class KIVPPersistentStorageMgr;

class KIVPStorageReferences final : public KIVPReferenceSink {
 public:
  // Hands references to storageMgr and looks objects up in nameSpace, neither null.
  KIVPStorageReferences(KIVPPersistentStorageMgr* storageMgr, KIVPNameSpaceMgr* nameSpace)
      : storageMgr_(storageMgr), nameSpace_(nameSpace) {}

  void kivpReferenceWritten(Environment* ev, KIVObject* object) override;
  KIVPPersistentObject* kivpReferenceRead(Environment* ev, KIVPPersistentId* id) override;
  KIVPPersistentObject* kivpReferenceReadInMemory(Environment* ev, std::string_view groupName,
                                                  int32_t groupOffset) override;

 private:
  KIVPPersistentStorageMgr* const storageMgr_;
  KIVPNameSpaceMgr* const nameSpace_;
};

#endif
