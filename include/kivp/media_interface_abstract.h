// KIVPMediaInterfaceAbstract, the most general medium: it can only be opened and closed.
#ifndef KIVP_MEDIA_INTERFACE_ABSTRACT_H
#define KIVP_MEDIA_INTERFACE_ABSTRACT_H

#include "kiv/class_records.h"
#include "kiv/environment.h"
#include "kivp/operation_link.h"

// A medium that can be opened and closed; media that read and write derive from it.
class KIV_EXPORT KIVPMediaInterfaceAbstract : public KIVObject {
 public:
  // Makes the medium named at initialisation available, positioned at its start.
  virtual void kivpOpen(Environment* ev);
  // Releases the medium.
  virtual void kivpClose(Environment* ev);

  // The operation the medium works for (kivp/operation_link.h), and how its group manager
  // hands it over.
  KIVPOperation* kivpOperation() { return operation_.Get(); }
  // Hands over operation, which the caller keeps alive while this object uses it.
  void kivpUseOperation(KIVPOperation* operation) { operation_.Use(operation); }

 private:
  KIVPOperationLink operation_;
};

KIV_DECLARE_CLASS(KIVPMediaInterfaceAbstract)

#endif
