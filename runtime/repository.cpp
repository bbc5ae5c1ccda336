/*
 * Answers lookups by class name from the interface registry, leaving the Environment unused.
 */
#include "kiv/repository.h"

#include "runtime/interface_registry.h"

KIV_DEFINE_CLASS(Repository, KIVObjectNewClass(1, 4), nullptr)

InterfaceDef* Repository::kivLookupId(Environment*, const char* className) {
  return KIVInterfaceRegistry::instance().find(className);
}
