// Repository: finds the interface definition of a class by the class's name. A
// Repository object is a view of the process-wide set of registered interfaces
// (kiv/interface_registration.h); make as many as needed with
// kivCreateInstance(RepositoryNewClass(2, 1)) and end them with kivDestroyObject. Safe to
// use from any thread.
#ifndef KIV_REPOSITORY_H
#define KIV_REPOSITORY_H

#include "kiv/class_records.h"
#include "kiv/environment.h"
#include "kiv/export.h"
#include "kiv/interface_def.h"
#include "kiv/object.h"

// A view of the registered interfaces, by class name.
class KIV_EXPORT Repository : public KIVObject {
 public:
  Repository() = default;

  // The interface definition registered for the bare class name, or null when none is
  // (or the name is null). The definition is borrowed and lives until the process ends.
  virtual InterfaceDef* kivLookupId(Environment* ev, const char* className);
};

KIV_DECLARE_CLASS(Repository)

#endif
