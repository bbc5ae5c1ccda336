// KIVPOperationLink: which outermost operation (a store, a restore, an existence test, a
// deletion) a group manager or medium works for. The storage manager hands its operation to
// every group manager it makes, and a group manager to every medium it makes; an object used
// with none handed to it makes one of its own at its first use, reading the settings then.
// The operation is internal to the library; extensions only pass it on.
#ifndef KIVP_OPERATION_LINK_H
#define KIVP_OPERATION_LINK_H

#include <memory>

#include "kiv/export.h"

class KIVPOperation;

// Which operation an object works for: the one handed over, or one of its own.
class KIV_EXPORT KIVPOperationLink {
 public:
  // The operation handed over, or the object's own one.
  KIVPOperation* Get();
  // Hands over operation, which the caller keeps alive while the object uses it.
  void Use(KIVPOperation* operation) { operation_ = operation; }

 private:
  KIVPOperation* operation_ = nullptr;
  std::shared_ptr<KIVPOperation> own_;
};

#endif
