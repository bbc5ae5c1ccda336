// The framework entry and the library's exported data. Loading the library registers its
// 20 classes; the storage manager and the name space manager are made on first use, by
// kivpInitPersistenceFW, which every persistent object and text group manager calls.
// An application reaches the storage manager through kivpStorageManager, which makes
// sure of that first use whatever the application did before.
#ifndef KIVP_FRAMEWORK_ENTRY_H
#define KIVP_FRAMEWORK_ENTRY_H

#include <cstdint>

#include "kiv/environment.h"
#include "kiv/export.h"
#include "kiv/id.h"

class KIVPPersistentStorageMgr;
class KIVPNameSpaceMgr;

// The single storage manager and name space manager; null until made. Applications
// call kivpStorageManager instead of reading kivpPersistentStorageMgr, which is null in
// a process that has made no persistent object yet:
extern KIV_EXPORT KIVPPersistentStorageMgr* kivpPersistentStorageMgr;
extern KIV_EXPORT KIVPNameSpaceMgr* kivpNameSpaceMgr;

// Class identifiers and their strings:
extern KIV_EXPORT const char* kivpPersistentObjIdString;  // "KIVPPersistentObject"
extern KIV_EXPORT kivId kivpPersistentObjId;
extern KIV_EXPORT const char* kivpPersistentStgMgrIdString;  // "KIVPPersistentStorageMgr"
extern KIV_EXPORT kivId kivpPersistentStgMgrId;
extern KIV_EXPORT const char* kivpNameSpaceMgrIdString;  // "KIVPNameSpaceMgr"
extern KIV_EXPORT kivId kivpNameSpaceMgrId;

// The bucket count of keyed sets, IO groups and the group table.
extern KIV_EXPORT const int32_t kivpTblSize;

// Makes sure both managers exist and hands them out. Returns 0, or 18 when a manager
// cannot be made. Runs its first part once, whichever threads call it first; later calls
// hand out what the exported references hold. Raises nothing.
KIV_EXPORT short kivpInitPersistenceFW(KIVPPersistentStorageMgr** psm, KIVPNameSpaceMgr** nsm);

// The storage manager, with the framework initialised: the one call an application
// needs before its first store, restore, existence test or deletion, whatever it has
// made before. Returns the single storage manager (the one kivpPersistentStorageMgr
// holds from then on), or null with KIVP_ERR_MANAGER_NOT_CREATED pending in ev when a manager
// cannot be made; a later call tries again. Thread-safe.
KIV_EXPORT KIVPPersistentStorageMgr* kivpStorageManager(Environment* ev);

// Makes sure every class of the library exists.
KIV_EXPORT void KIVInitkivp();

// The module entry: flag 0 on load (registers the classes), 1 on unload. Returns 1 for
// success, 0 for failure or an unknown flag. Called by the loader.
KIV_EXPORT long kivpModuleEntry(void* moduleHandle, long flag);

#endif
