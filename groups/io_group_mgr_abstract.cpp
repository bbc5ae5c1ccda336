/*
 * Gives the group manager base class bodies that touch neither a medium nor the environment, so a
 * call that reaches them returns at once and raises nothing. Listing live offsets is the
 * exception: it raises an error.
 */
#include "kivp/io_group_mgr_abstract.h"

#include "kivp/errors.h"

// Every operation is left to the concrete managers; the base answers null, false or zero.

void KIVPIOGroupMgrAbstract::kivpNewMediaInterface(Environment*, const char*) {}

KIVPMediaInterfaceAbstract* KIVPIOGroupMgrAbstract::kivpGetMediaInterface(Environment*) {
  return nullptr;
}

void KIVPIOGroupMgrAbstract::kivpFreeMediaInterface(Environment*) {}

KIVPMediaInterfaceAbstract* KIVPIOGroupMgrAbstract::kivpInstantiateMediaInterface(Environment*) {
  return nullptr;
}

bool KIVPIOGroupMgrAbstract::kivpWriteGroup(Environment*, KIVPPersistentObject*) { return false; }

KIVPPersistentObject* KIVPIOGroupMgrAbstract::kivpReadGroup(Environment*, KIVPPersistentId*) {
  return nullptr;
}

void KIVPIOGroupMgrAbstract::kivpReadObjectData(Environment*, KIVPPersistentObject*) {}

bool KIVPIOGroupMgrAbstract::kivpGroupExists(Environment*, const char*) { return false; }

bool KIVPIOGroupMgrAbstract::kivpObjectInGroup(Environment*, KIVPPersistentId*) { return false; }

bool KIVPIOGroupMgrAbstract::kivpMediaFormatOk(Environment*, const char*) { return false; }

void KIVPIOGroupMgrAbstract::kivpDeleteObjectFromGroup(Environment*, KIVPPersistentId*) {}

// An empty list alone would read as a group without live objects, so the caller must check the
// environment. A null offsets is accepted; otherwise its old contents are cleared before the error
// is raised.
void KIVPIOGroupMgrAbstract::kivpListLiveOffsets(Environment* ev, std::vector<int32_t>* offsets) {
  if (offsets != nullptr) offsets->clear();
  kivpRaiseException(ev, KIVP_FRAMEWORK_ERROR, KIVP_ERR_NO_GROUP_MANAGER);
}

KIV_DEFINE_CLASS(KIVPIOGroupMgrAbstract, KIVObjectNewClass(1, 4), nullptr)
