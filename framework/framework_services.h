// Internal: what the module entry hands the layers below it when the library loads, so
// that none of them calls up into it: where a persistent object made by an application,
// or a group manager or medium used outside the storage manager's operations, finds the
// framework's name space and the sink of its object references.
//
// Installed once, from the library's load, before any class is made; read by any thread
// afterwards (an atomic pointer).
#ifndef KIVP_FRAMEWORK_FRAMEWORK_SERVICES_H
#define KIVP_FRAMEWORK_FRAMEWORK_SERVICES_H

#include "framework/back_end_api.h"

class KIVPNameSpaceMgr;
class KIVPReferenceSink;

struct KIVPFrameworkServices {
  // Makes the framework's managers when they are not made yet (a failure is tried again
  // at the next call).
  void (*start)() = nullptr;
  // The name space made, or null; read under the framework mutex, which it may be called
  // with held.
  KIVPNameSpaceMgr* (*nameSpace)() = nullptr;
  // The sink of the references a medium writes or reads outside the storage manager's
  // operations; never null.
  KIVPReferenceSink* (*references)() = nullptr;
  // The managers were destroyed (kivpForgetManagers): the next start makes new ones.
  // Called with the framework mutex held.
  void (*managersEnded)() = nullptr;
};

// Installs services, which must live as long as the library.
void kivpInstallFrameworkServices(const KIVPFrameworkServices* services);

// The installed answers; nothing done, or null, when nothing is installed.
KIVP_BACK_END_API void kivpFrameworkStart();
KIVP_BACK_END_API KIVPNameSpaceMgr* kivpFrameworkNameSpace();
KIVPReferenceSink* kivpFrameworkReferences();

#endif
