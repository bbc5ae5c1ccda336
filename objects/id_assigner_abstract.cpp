/*
 * A base assigner that hands out nothing and raises nothing.
 */
#include "kivp/id_assigner_abstract.h"

void KIVPIdAssignerAbstract::kivpGetSystemAssignedId(Environment*, KIVPPersistentId**) {}

KIV_DEFINE_CLASS(KIVPIdAssignerAbstract, KIVObjectNewClass(1, 4), nullptr)
