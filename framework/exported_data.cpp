// The library's exported data: the references to the two managers, the class identifiers
// the layers above name and the bucket count of keyed sets. They are defined here, at the
// bottom of the framework, so that every layer that reads or sets them finds them below
// itself; the storage manager and the framework entry set the references.
#include "kivp/framework_entry.h"

// Written under the framework mutex.
KIVPPersistentStorageMgr* kivpPersistentStorageMgr = nullptr;
KIVPNameSpaceMgr* kivpNameSpaceMgr = nullptr;

const char* kivpPersistentObjIdString = "KIVPPersistentObject";
kivId kivpPersistentObjId = &kivpPersistentObjIdString;
const char* kivpPersistentStgMgrIdString = "KIVPPersistentStorageMgr";
kivId kivpPersistentStgMgrId = &kivpPersistentStgMgrIdString;
const char* kivpNameSpaceMgrIdString = "KIVPNameSpaceMgr";
kivId kivpNameSpaceMgrId = &kivpNameSpaceMgrIdString;
const int32_t kivpTblSize = 517;
