// KIVPKeyedSet, a Dictionary that hands out one of its values without the caller
// managing an iterator. IO groups are keyed sets, and the storage manager keeps its
// per-thread read and write sets in them. Whoever creates one initialises it with
// dictInit(kivpTblSize).
#ifndef KIVP_KEYED_SET_H
#define KIVP_KEYED_SET_H

#include "kiv/class_records.h"
#include "kiv/dictionary.h"
#include "kiv/environment.h"

// A dictionary of the framework's table size.
class KIV_EXPORT KIVPKeyedSet : public Dictionary {
 public:
  // The first value an iteration of the set yields, or null when the set is empty. The
  // set is not changed; nothing is raised.
  virtual KIVObject* kivpGetFirstObject(Environment* ev);
};

KIV_DECLARE_CLASS(KIVPKeyedSet)

#endif
