// KIVUTId, the runtime utility identifier: an abstract identity that can be copied,
// compared and hashed. KIVUTStringId adds a string form.
#ifndef KIV_UT_ID_H
#define KIV_UT_ID_H

#include "kiv/class_records.h"
#include "kiv/environment.h"
#include "kiv/object.h"

// An identifier that can be copied, compared and hashed.
class KIV_EXPORT KIVUTId : public KIVObject {
 public:
  // Makes this identifier equal to other.
  virtual void kivutSetIdId(Environment* ev, KIVUTId* other);
  // Whether the two identifiers are equal.
  virtual bool kivutEqualsId(Environment* ev, KIVUTId* other);
  // Negative, zero or positive as this identifier orders before, with or after other.
  virtual long kivutCompareId(Environment* ev, KIVUTId* other);
  // A hash of the identifier; equal identifiers hash alike.
  virtual unsigned long kivutHashId(Environment* ev);
};

KIV_DECLARE_CLASS(KIVUTId)

#endif
