// KIVPObjectSet, a small indexed collection of object references, each with a mark word,
// over a KIVBuf. It admits duplicates and nulls and does not own its members. It takes
// no lock: its owner uses it under the framework mutex.
#ifndef KIVP_OBJECT_SET_H
#define KIVP_OBJECT_SET_H

#include <cstdint>

#include "kiv/buf.h"
#include "kiv/class_records.h"
#include "kiv/environment.h"

class KIVPPersistentId;

// An ordered set of objects, each with a mark.
class KIV_EXPORT KIVPObjectSet : public KIVObject {
 public:
  // The object of element n; null when n is out of range.
  virtual KIVObject* kivpSetGetNth(Environment* ev, int32_t n);
  // The first member, in index order, for which kivpObjEqualsID holds; null if none.
  virtual KIVObject* kivpFindByID(Environment* ev, KIVPPersistentId* id);
  // The index of the first element that is this very object; -1 if none.
  virtual int32_t kivpFindByAddress(Environment* ev, KIVObject* object);
  // Adds an element holding object, mark 0. Raises (1, ENOMEM) when memory is out.
  virtual void kivpAddToSet(Environment* ev, KIVObject* object);
  // Deletes element n; the rest keep their order without gaps.
  virtual void kivpSetDeleteNth(Environment* ev, int32_t n);
  // The number of elements.
  virtual int32_t kivpGetSetSize(Environment* ev);
  // Whether object (a persistent object) has id's id string (its kivpEquals); false for
  // anything that is not a persistent object.
  virtual bool kivpObjEqualsID(Environment* ev, KIVObject* object, KIVPPersistentId* id);

  void kivInit() override;
  void kivUninit() override;
  void kivDumpSelfInt(long level) override;

  // One element: an object (not owned) and its mark.
  struct Element {
    KIVObject* object;  // the member
    uint32_t mark;      // 0 when added
  };

 private:
  KIVBuf* buffer_ = nullptr;  // owned
};

KIV_DECLARE_CLASS(KIVPObjectSet)

#endif
