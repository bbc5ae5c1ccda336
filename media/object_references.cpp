/*
 * Picks where object references go: the operation's own sink first, then the framework's.
 */
#include "media/object_references.h"

#include "framework/framework_services.h"
#include "framework/operation.h"

KIVPReferenceSink* kivpReferenceSink(KIVPOperation* operation) {
  KIVPReferenceSink* sink = operation->References();
  return sink != nullptr ? sink : kivpFrameworkReferences();
}
