// What a class does with a record that an older version of it wrote: the group managers
// call kivpUpgradeRecord once a record is read into its object, with the major version
// the record's header holds. A class without an upgrade, or a record of its own version
// or a newer one, is left as it was read.
#ifndef KIVP_FRAMEWORK_RECORD_UPGRADES_H
#define KIVP_FRAMEWORK_RECORD_UPGRADES_H

#include <cstdint>

#include "framework/back_end_api.h"
#include "kiv/environment.h"

class KIVClass;
class KIVObject;

// Brings object, read from a record of the older major version storedMajor, up to its
// class's version; raises in ev what fails.
using KIVPRecordUpgrade = void (*)(Environment* ev, KIVObject* object, int32_t storedMajor,
                                   const void* data);

// Sets (or, with a null upgrade, removes) the upgrade of the class cls itself (not its
// subclasses); data is handed to it and must outlive it. Thread-safe.
KIVP_BACK_END_API void kivpSetRecordUpgrade(const KIVClass* cls, KIVPRecordUpgrade upgrade,
                                            const void* data);

// Calls the upgrade of object's class when storedMajor is below the class's major
// version. Thread-safe.
KIVP_BACK_END_API void kivpUpgradeRecord(Environment* ev, KIVObject* object, int32_t storedMajor);

#endif
